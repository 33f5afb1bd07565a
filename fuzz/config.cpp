// The configuration loader on any file content: a broken file gives the defaults, never a
// fault, and what is loaded can be saved and loaded back to the same settings.

#include "config/manager.hpp"
#include "fuzz_setup.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using zelto::fuzz::require;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path dir = fs::path(std::getenv("HOME")) / "config";
    fs::create_directories(dir);
    zelto::config::ConfigPaths paths{dir / "config.json", dir / "template.json"};
    {
        std::ofstream file(paths.user_file, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto loaded = zelto::config::ConfigManager::load_without_creating(paths);
    loaded.set_locale(loaded.get_locale()); // every setter writes the whole file
    auto reloaded = zelto::config::ConfigManager::load_without_creating(paths);
    require(reloaded.data.to_dict() == loaded.data.to_dict(),
            "the saved settings read back differ");
    fs::remove_all(dir);
    return 0;
}
