/*
 * Sets up step 2, the update repository: the "VRAK" section is parsed out of the distribution's
 * repo file into a RepoSource. Its base URL is rewritten to the update path, and a signing key is
 * chosen, either the section's own or the distribution's key found on disk. The repository file is
 * then generated and written with write_system_file. setup_vrak_repo runs these in order and first
 * asks dnf whether an update repository is already enabled, in which case nothing is written.
 */
#include "services/deployment/repository.hpp"

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "runtime/task_set.hpp"

#include <algorithm>
#include <sstream>

namespace zelto::services::deployment {

namespace fs = std::filesystem;
using i18n::_;

namespace {

std::string value_after_equals(std::string_view line) {
    return std::string(platform::trim(line.substr(line.find('=') + 1)));
}

} // namespace

std::optional<RepoSource> parse_vrak_repo(std::string_view text) {
    RepoSource source;
    std::string section;
    std::istringstream in{std::string(text)};
    // Lines before the first section header, and lines in any other section, are ignored. A
    // repeated key inside [VRAK] keeps its last value.
    for (std::string raw; std::getline(in, raw);) {
        std::string_view line = platform::trim(raw);
        // A header is any trimmed line in brackets. The name inside is compared as it is, so "[
        // VRAK ]" does not match.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        if (section != "VRAK") continue;
        // Keys match only with no space before '=', as "baseurl=" and "gpgkey=".
        if (line.starts_with("baseurl=")) source.base_url = value_after_equals(line);
        if (line.starts_with("gpgkey=")) source.gpg_key = value_after_equals(line);
    }
    if (source.base_url.empty()) {
        service_logger()->warn("未能从 Tarnix.repo 找到 VRAK 仓库配置");
        return std::nullopt;
    }
    return source;
}

std::optional<RepoSource> read_vrak_repo(const fs::path& path) {
    std::error_code ec;
    // Errors while checking existence count as "missing".
    if (!fs::exists(path, ec)) {
        service_logger()->warn("未找到 Tarnix.repo");
        return std::nullopt;
    }
    try {
        // Read errors are caught and logged, so the caller only ever sees nothing.
        return parse_vrak_repo(platform::read_file(path));
    } catch (const std::exception& e) {
        service_logger()->warn("读取 Tarnix.repo 失败: {}", e.what());
        return std::nullopt;
    }
}

std::string update_repo_url(std::string base_url) {
    if (base_url.find("/VRAK/main/") != std::string::npos)
        return platform::replace_all(std::move(base_url), "/VRAK/main/", "/VRAK/update/main/");
    return platform::replace_all(std::move(base_url), "/VRAK/", "/VRAK/update/");
}

std::optional<std::string> distribution_gpg_key(const fs::path& root) {
    std::vector<std::string> keys;
    std::error_code ec;
    const fs::path dir = platform::below_root(root, GPG_KEY_DIR);
    // A directory that cannot be opened, or an error while iterating, ends the scan with whatever
    // was collected, possibly nothing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code entry_ec;
        if (name.starts_with("RPM-GPG-KEY") && it->is_regular_file(entry_ec))
            keys.push_back(std::move(name));
    }
    if (keys.empty()) return std::nullopt;
    // Sorting makes the choice independent of directory order.
    std::sort(keys.begin(), keys.end());
    auto own = std::find_if(keys.begin(), keys.end(), [](const std::string& name) {
        // Case-insensitive search for the distribution's word. With "RPM-GPG-KEY-EPEL" and
        // "RPM-GPG-KEY-Tarnix", the second is chosen.
        return platform::to_lower(name).find(DISTRIBUTION_KEY_WORD) != std::string::npos;
    });
    const std::string& chosen = own != keys.end() ? *own : keys.front();
    return "file://" + (fs::path(GPG_KEY_DIR) / chosen).string();
}

std::string update_repo_file(const RepoSource& source) {
    std::string text = "[update-VRAK]\nname=update-VRAK\n";
    text += "baseurl=" + update_repo_url(source.base_url) + "\n";
    text += "metadata_expire=1h\nenabled=1\n";
    // GPG checking is on exactly when a key is known, and the gpgkey line is written only then.
    text += std::string("gpgcheck=") + (source.gpg_key ? "1" : "0") + "\n";
    if (source.gpg_key) text += "gpgkey=" + *source.gpg_key + "\n";
    return text;
}

asio::awaitable<bool> setup_vrak_repo(const DeploymentEnvironment& env, Progress& progress) {
    try {
        auto repolist = co_await env.runner.run(command_of("dnf", "repolist", "-v", "--enabled"));
        // Any enabled repository whose verbose listing holds "/VRAK/update/" counts as already
        // configured.
        if (output_line(repolist.out).find("/VRAK/update/") != std::string::npos) {
            progress.log(_("✓ update-VRAK 软件源已存在，跳过配置"));
            co_return true;
        }
        auto source = read_vrak_repo(env.path(DISTRIBUTION_REPO_FILE));
        if (!source) {
            service_logger()->warn("无法读取 VRAK 仓库配置，跳过 update-VRAK 配置");
            progress.log(_("✗ 无法读取 VRAK 仓库配置，跳过 update-VRAK 配置"));
            // A missing or unparsable source repository skips this step without failing the
            // deployment.
            co_return true;
        }
        if (source->gpg_key) {
            progress.log(_("  使用 VRAK 的 GPG 密钥"));
        } else if (auto key = distribution_gpg_key(env.root)) {
            // Packages installed as root are checked against the distribution's own key
            // rather than taken unsigned.
            source->gpg_key = std::move(key);
            progress.log(_("  使用发行版的 GPG 密钥: {key}", {{"key", *source->gpg_key}}));
        } else {
            service_logger()->warn("VRAK 未配置 GPG 密钥，已关闭 GPG 校验");
            progress.log(_("  ⚠ VRAK 未配置 GPG 密钥，已关闭 GPG 校验"));
        }
        try {
            // Only a failed write fails the step.
            write_system_file(env, env.path(UPDATE_REPO_FILE), update_repo_file(*source),
                              REPO_FILE_MODE);
        } catch (const std::exception& e) {
            progress.log(_("✗ 写入 VRAK repo 文件失败: {error}", {{"error", e.what()}}));
            co_return false;
        }
        progress.log(_("✓ update-VRAK 软件源配置完成"));
        co_return true;
    } catch (const std::exception& e) {
        // Cancellation propagates; any other unexpected error, including dnf failing to run, fails
        // the step.
        if (cancelled()) throw;
        progress.log(_("✗ 配置 VRAK 软件源失败: {error}", {{"error", e.what()}}));
        co_return false;
    }
}

} // namespace zelto::services::deployment
