#include "ui/input_history.hpp"

#include "platform/files.hpp"

#include <nlohmann/json.hpp>
#include <sstream>

namespace zelto::ui {

namespace {

// Big enough for a full history of long lines; a larger file is not ours to read.
constexpr std::size_t MAX_FILE_BYTES = 16 * 1024 * 1024;

struct StoredHistory {
    std::vector<std::string> entries;
    bool damaged = false; // lines that hold no entry were skipped
};

// One JSON string per line, so that a line break inside an entry stays inside it. Only the end
// of a huge file is read; its first line there may be cut and is not counted as damage.
StoredHistory read_history(const std::filesystem::path& path) {
    bool cut = false;
    const std::string text = platform::read_file_tail(path, MAX_FILE_BYTES, &cut);
    StoredHistory stored;
    std::istringstream lines(text);
    std::string line;
    if (cut) std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_string())
            stored.entries.push_back(value.get<std::string>());
        else
            stored.damaged = true;
    }
    if (stored.entries.size() > InputHistory::MAX_ENTRIES)
        stored.entries.erase(stored.entries.begin(),
                             stored.entries.end() - InputHistory::MAX_ENTRIES);
    return stored;
}

} // namespace

InputHistory::InputHistory(std::vector<std::string> entries)
    : entries_(std::move(entries)) {
    if (entries_.size() > MAX_ENTRIES)
        entries_.erase(entries_.begin(),
                       entries_.begin() + static_cast<long>(entries_.size() - MAX_ENTRIES));
}

bool InputHistory::add(const std::string& line) {
    end_walk();
    if (line.empty() || line.front() == ' ') return false;
    if (!entries_.empty() && entries_.back() == line) return false;
    entries_.push_back(line);
    if (entries_.size() > MAX_ENTRIES) entries_.erase(entries_.begin());
    return true;
}

std::optional<std::string> InputHistory::older(const std::string& current) {
    if (entries_.empty()) return std::nullopt;
    if (!position_) {
        draft_ = current;
        position_ = entries_.size();
    }
    if (*position_ == 0) return std::nullopt;
    --*position_;
    return entries_[*position_];
}

std::optional<std::string> InputHistory::newer() {
    if (!position_) return std::nullopt;
    ++*position_;
    if (*position_ >= entries_.size()) {
        position_.reset();
        return draft_;
    }
    return entries_[*position_];
}

std::filesystem::path history_path(const std::optional<std::string>& xdg_state_home,
                                   const std::filesystem::path& home) {
    // The XDG rule: only an absolute path counts.
    if (xdg_state_home && !xdg_state_home->empty() && xdg_state_home->front() == '/')
        return std::filesystem::path(*xdg_state_home) / "zelto" / "history";
    return home / ".local" / "state" / "zelto" / "history";
}

std::vector<std::string> load_history(const std::filesystem::path& path) {
    try {
        return read_history(path).entries;
    } catch (const std::exception&) {
        return {};
    }
}

void append_history(const std::filesystem::path& path, const std::string& line) {
    platform::FileLock lock(path);
    std::error_code ec;
    StoredHistory stored;
    if (std::filesystem::exists(path, ec)) stored = read_history(path);
    if (stored.damaged) platform::keep_broken_copy(path);
    InputHistory history(std::move(stored.entries));
    history.add(line);
    save_history(path, history.entries());
}

void save_history(const std::filesystem::path& path, const std::vector<std::string>& entries) {
    std::string text;
    for (const auto& entry : entries)
        text += nlohmann::json(entry).dump(-1, ' ', false,
                                           nlohmann::json::error_handler_t::replace) +
                "\n";
    platform::write_file_atomic(path, text, 0600);
}

} // namespace zelto::ui
