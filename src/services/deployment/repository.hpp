#pragma once

// The distribution's update repository for extra packages: read the "VRAK" section of the
// distribution's repository file, derive the update URL, and write the update repository.

#include "services/deployment/context.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::services::deployment {

inline constexpr std::string_view DISTRIBUTION_REPO_FILE = "/etc/yum.repos.d/Tarnix.repo";
inline constexpr std::string_view UPDATE_REPO_FILE = "/etc/yum.repos.d/Tarnix-VRAK-update.repo";

// Signing keys that rpm knows, and the word that names the distribution's own among them.
inline constexpr std::string_view GPG_KEY_DIR = "/etc/pki/rpm-gpg";
inline constexpr std::string_view DISTRIBUTION_KEY_WORD = "tarnix";
inline constexpr mode_t REPO_FILE_MODE = 0644;

struct RepoSource {
    std::string base_url;
    std::optional<std::string> gpg_key;
};

// The "VRAK" section of a repository file's text; nothing without a base URL in it.
std::optional<RepoSource> parse_vrak_repo(std::string_view text);

// The same, read from `path`; a missing or unreadable file gives nothing (with a warning).
std::optional<RepoSource> read_vrak_repo(const std::filesystem::path& path);

// "/VRAK/main/" becomes "/VRAK/update/main/"; without it, "/VRAK/" becomes "/VRAK/update/".
std::string update_repo_url(std::string base_url);

// The distribution's own signing key below `root` as a "file://" URL of the real system: an
// "RPM-GPG-KEY*" file whose name holds the distribution's name, else the first such file;
// nothing when there is none.
std::optional<std::string> distribution_gpg_key(const std::filesystem::path& root);

// The text of the update repository file.
std::string update_repo_file(const RepoSource& source);

// Step 2: adds the update repository unless dnf already knows it. Fails only when the
// repository file cannot be written or something unexpected happens.
asio::awaitable<bool> setup_vrak_repo(const DeploymentEnvironment& env, Progress& progress);

} // namespace zelto::services::deployment
