// The configuration loader on any file content: a broken file gives the defaults, never a
// fault, and what is loaded survives a save and a load unchanged.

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
    const zelto::config::ConfigPaths paths{dir / "config.json", dir / "template.json"};
    {
        std::ofstream file(paths.user_file, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto loaded = zelto::config::ConfigManager::load_without_creating(paths);

    // What a save writes reads back as the same settings (in memory: a real save syncs the
    // disk, which would be all the fuzzer measures).
    const auto saved = loaded.data.to_dict();
    const auto reread = zelto::config::Json::parse(zelto::config::dump_config(saved));
    require(zelto::config::ConfigModel::from_dict(reread).to_dict() == saved,
            "the saved settings read back differ");
    return 0;
}
