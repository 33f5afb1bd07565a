#pragma once

// The directory the user's command lines run in. A line that is only `cd` with at most one
// argument changes it for the lines after it, as in a shell; every other line runs in it.

#include "i18n/manager.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelto::services {

struct WorkingDirectory {
    std::filesystem::path current;
    // Where "cd -" goes back to; empty until the first change.
    std::filesystem::path previous;
    // Where "cd" and "~" lead.
    std::filesystem::path home;
};

// The words of `line` when it is a plain `cd` (the word "cd", then blanks and words in
// which no shell operator, substitution or redirection appears); quotes around a word and
// backslashes before a character are taken off. nullopt for any other line: "cd /tmp && ls"
// is for the shell.
inline std::optional<std::vector<std::string>> plain_cd_arguments(std::string_view line) {
    constexpr std::string_view BLANKS = " \t";
    const std::size_t start = line.find_first_not_of(BLANKS);
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    if (!line.starts_with("cd") || (line.size() > 2 && BLANKS.find(line[2]) == std::string_view::npos))
        return std::nullopt;
    if (line.find_first_of(";&|()<>`$\n\r*?[") != std::string_view::npos) return std::nullopt;
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = '\0';
    for (std::size_t i = 2; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote)
                quote = '\0';
            else if (c == '\\' && quote == '"' && i + 1 < line.size())
                word += line[++i];
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (BLANKS.find(c) != std::string_view::npos) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote) return std::nullopt; // unbalanced: let the shell say what is wrong
    if (in_word) words.push_back(std::move(word));
    return words;
}

// `path` with the home directory at its start written "~".
inline std::string shortened_path(const std::filesystem::path& path,
                                  const std::filesystem::path& home) {
    const std::string text = path.string();
    std::string root = home.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty() || root == "/") return text;
    if (text == root) return "~";
    if (text.starts_with(root + "/")) return "~" + text.substr(root.size());
    return text;
}

// What a `cd` with `words` did: whether it went somewhere, else the error line to show.
struct DirectoryChange {
    bool changed = false;
    std::string error;
};

// "cd" alone and "cd ~" lead home, "cd -" back to the previous directory, "~/x" below home,
// any other path from the current directory (or from the root when it is absolute). The
// directory must exist; the path kept is the one typed, ".." taken off as written (not
// with links resolved), as a shell does.
inline DirectoryChange change_directory(WorkingDirectory& directory,
                                        const std::vector<std::string>& words) {
    namespace fs = std::filesystem;
    using i18n::_;
    if (words.size() > 1) return {false, _("cd: too many arguments")};
    const std::string argument = words.empty() ? std::string("~") : words.front();
    fs::path target;
    if (argument == "-") {
        if (directory.previous.empty()) return {false, _("cd: no previous directory")};
        target = directory.previous;
    } else if (argument == "~") {
        target = directory.home;
    } else if (argument.starts_with("~/")) {
        target = directory.home / argument.substr(2);
    } else {
        target = directory.current / argument; // an absolute argument replaces the base
    }
    target = target.lexically_normal();
    if (target.has_filename() == false && target != target.root_path())
        target = target.parent_path();
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (!fs::exists(status))
        return {false, _("cd: no such directory: {path}", {{"path", argument}})};
    if (!fs::is_directory(status))
        return {false, _("cd: not a directory: {path}", {{"path", argument}})};
    if (target != directory.current) {
        directory.previous = directory.current;
        directory.current = target;
    }
    return {true, {}};
}

} // namespace zelto::services
