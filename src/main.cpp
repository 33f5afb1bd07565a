/*
 * Passes the process arguments to the command-line app and returns its exit code.
 */
#include "cli/app.hpp"

int main(int argc, char** argv) {
    return zelto::cli::main(argc, argv);
}
