#pragma once

// Where the installer package keeps its scripts and the server's configuration template, and
// the one change the deployment makes to that template.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelto::services::deployment {

// The template is not TOML.
class TomlFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class DeploymentResourceManager {
public:
    // `root`: the system root the candidate paths are taken below.
    explicit DeploymentResourceManager(std::filesystem::path root = "/");

    static const std::vector<std::filesystem::path> CANDIDATE_INSTALLER_BASE_PATHS;

    // True, remembering the base path, as soon as a candidate has its resources, its
    // "deploy" script and the configuration template.
    bool check_installer_available();

    // The resolved base path, or the first candidate while none is resolved.
    std::filesystem::path installer_base_path() const;
    std::filesystem::path resource_path() const { return installer_base_path() / "resources"; }
    std::filesystem::path config_template() const { return resource_path() / "config.toml"; }
    std::filesystem::path deploy_script() const { return installer_base_path() / "deploy"; }
    std::filesystem::path env_check_script() const;
    std::filesystem::path install_dependency_script() const;
    std::filesystem::path init_config_script() const;

    // Throws std::runtime_error "无法读取模板文件: {path}".
    static std::string get_template_content(const std::filesystem::path& path);

    // The template with fastapi.domain set to the local host, serialised again. Throws
    // TomlFormatError for text that is not TOML.
    static std::string update_toml_values(const std::string& content);

private:
    std::filesystem::path root_;
    std::optional<std::filesystem::path> resolved_;
};

} // namespace zelto::services::deployment
