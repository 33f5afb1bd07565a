#include "services/input_kind.hpp"

#include "platform/text.hpp"
#include "services/command_processor.hpp"

namespace zelto::services {

namespace {

constexpr std::string_view BLANKS = " \t\v\f";

ClassifiedInput rest_as(InputKind kind, std::string_view rest) {
    const std::string_view text = platform::trim(rest);
    if (text.empty()) return {InputKind::empty, {}};
    return {kind, std::string(text)};
}

} // namespace

ClassifiedInput classify_input(std::string_view text, std::string_view search_path) {
    const std::string_view line = platform::trim(text);
    if (line.empty()) return {InputKind::empty, {}};
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return {InputKind::question, std::string(text)};
    if (line.front() == '?') return rest_as(InputKind::question, line.substr(1));
    if (line.front() == '!') return rest_as(InputKind::command, line.substr(1));
    const std::string_view word = line.substr(0, line.find_first_of(BLANKS));
    if (find_executable(word, search_path)) return {InputKind::command, std::string(text)};
    return {InputKind::question, std::string(text)};
}

} // namespace zelto::services
