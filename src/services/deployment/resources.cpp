/*
 * Finds the installer package below a configurable system root and derives every script and
 * template path from the base directory found. check_installer_available must run first for the
 * paths to follow a resolved base; until then they fall back to the first candidate. The static
 * helpers read the server's configuration template and rewrite it, turning parse and update
 * failures into distinct exceptions.
 */
#include "services/deployment/resources.hpp"

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/toml.hpp"
#include "services/deployment/context.hpp"

#include <sstream>

namespace zelto::services::deployment {

namespace fs = std::filesystem;
using i18n::_;

// A single candidate, taken below root_ when it is checked.
const std::vector<fs::path> DeploymentResourceManager::CANDIDATE_INSTALLER_BASE_PATHS{
    "/usr/lib/zelto-assistant/scripts"};

DeploymentResourceManager::DeploymentResourceManager(fs::path root)
    : root_(std::move(root)) {}

bool DeploymentResourceManager::check_installer_available() {
    for (const auto& candidate : CANDIDATE_INSTALLER_BASE_PATHS) {
        const fs::path base = platform::below_root(root_, candidate);
        std::error_code ec;
        // A candidate qualifies only if it is a directory holding "resources", "deploy" and
        // "resources/config.toml". The first such candidate wins.
        if (fs::is_directory(base, ec) && fs::exists(base / "resources", ec) &&
            fs::exists(base / "deploy", ec) && fs::exists(base / "resources" / "config.toml", ec)) {
            // resolved_ is only ever set, never cleared, so a later failed check keeps an earlier
            // result.
            resolved_ = base;
            return true;
        }
    }
    return false;
}

fs::path DeploymentResourceManager::installer_base_path() const {
    return resolved_ ? *resolved_
                     : platform::below_root(root_, CANDIDATE_INSTALLER_BASE_PATHS.front());
}

fs::path DeploymentResourceManager::env_check_script() const {
    return installer_base_path() / "1-check-env" / "check_env.sh";
}
fs::path DeploymentResourceManager::install_dependency_script() const {
    return installer_base_path() / "2-install-dependency" / "install_TarnixOmbrel.sh";
}
fs::path DeploymentResourceManager::init_config_script() const {
    return installer_base_path() / "3-install-server" / "init_config.sh";
}

std::string DeploymentResourceManager::get_template_content(const fs::path& path) {
    try {
        return platform::read_file(path);
    } catch (const std::exception& e) {
        service_logger()->error("读取模板文件失败 {}: {}", path.string(), e.what());
        // The original error goes only to the log; the thrown message names just the path.
        throw std::runtime_error(_("无法读取模板文件: {path}", {{"path", path.string()}}));
    }
}

std::string DeploymentResourceManager::update_toml_values(const std::string& content) {
    toml::table document;
    try {
        // A parse failure becomes TomlFormatError; any failure after parsing becomes
        // std::runtime_error.
        document = toml::parse(content);
    } catch (const toml::parse_error& e) {
        service_logger()->error("解析 TOML 内容时出错: {}", e.what());
        throw TomlFormatError(
            _("TOML 格式错误: {error}", {{"error", std::string(e.description())}}));
    }
    try {
        // Without a [fastapi] table the document is left as it is, only re-serialised, with no
        // domain added.
        if (auto* fastapi = document["fastapi"].as_table())
            fastapi->insert_or_assign("domain", std::string(LOCAL_DEPLOYMENT_HOST));
        std::ostringstream out;
        // Serialisation drops the template's original formatting and ends the text with a newline.
        out << document << '\n';
        return out.str();
    } catch (const std::exception& e) {
        service_logger()->error("更新 TOML 配置时发生错误: {}", e.what());
        throw std::runtime_error(_("更新 TOML 配置失败: {error}", {{"error", e.what()}}));
    }
}

} // namespace zelto::services::deployment
