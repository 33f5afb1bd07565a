#pragma once

// Earlier input lines, walked through with Up and Down as a shell does: Up shows older lines,
// Down newer ones and, past the newest, the line that was being typed. Kept in a file of its
// own, readable by the user only.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelto::ui {

class InputHistory {
public:
    static constexpr std::size_t MAX_ENTRIES = 1000;

    InputHistory() = default;
    explicit InputHistory(std::vector<std::string> entries);

    // Records a submitted line and ends any walk. Not recorded: empty lines, lines that start
    // with a blank (as in shells, to keep one out of the history), and a repeat of the newest.
    // True when recorded.
    bool add(const std::string& line);

    // The line to show after Up, given what the input holds now; none at the oldest.
    std::optional<std::string> older(const std::string& current);
    // The line to show after Down; none when no walk is under way.
    std::optional<std::string> newer();
    void end_walk() { position_.reset(); }

    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
    // Index into entries_ while walking; entries_.size() stands for the draft.
    std::optional<std::size_t> position_;
    std::string draft_;
};

// $XDG_STATE_HOME/zelto/history, or ~/.local/state/zelto/history.
std::filesystem::path history_path(const std::optional<std::string>& xdg_state_home,
                                   const std::filesystem::path& home);

// The newest entries stored at `path` (at most InputHistory::MAX_ENTRIES, read from the end of
// a file of any size); none when it is missing or unreadable. Lines that hold no entry are
// skipped.
std::vector<std::string> load_history(const std::filesystem::path& path);

// Replaces the file with `entries`, mode 0600. Throws std::filesystem::filesystem_error, or
// platform::LinkRefused for a link that is not the user's own.
void save_history(const std::filesystem::path& path, const std::vector<std::string>& entries);

// Adds `line` as the newest entry while other processes may do the same: under a lock beside
// the file it is read again, the line added (unless it repeats the newest entry), the newest
// entries kept and the file replaced. Before lines that hold no entry are dropped, the file is
// kept as "<file>.broken-YYYYMMDD-HHMMSS". Throws as save_history().
void append_history(const std::filesystem::path& path, const std::string& line);

} // namespace zelto::ui
