/*
 * Reads piped standard input into a bounded head-and-tail buffer and turns it into the message
 * sent to the model. read_piped_input fills the HeadTail that compose_question renders with
 * backend::marked_text. The rendered text goes under the trimmed question in a fenced block headed
 * by the total byte count.
 */
#include "services/ask_question.hpp"

#include "backend/cut_text.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"

#include <array>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace zelto::services {

using i18n::_;

platform::HeadTail read_piped_input(int fd) {
    platform::HeadTailBuffer buffer(PIPED_HEAD_BYTES, PIPED_TAIL_BYTES);
    std::array<char, 64 * 1024> block{};
    for (;;) {
        // A zero-byte read is end of input. EINTR means a signal interrupted the call before any
        // data arrived, so the read is retried rather than reported.
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read standard input");
        }
        buffer.append(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
    return buffer.result();
}

std::string compose_question(const std::string& words,
                             const std::optional<platform::HeadTail>& piped) {
    const std::string question(platform::trim(words));
    const std::string text = piped ? backend::marked_text(*piped) : std::string();
    if (platform::trim(text).empty()) return question;
    if (question.empty()) return text;
    const std::string fence = platform::code_fence_for(text);
    std::string message = question + "\n\n";
    message += _("Standard input ({bytes} bytes):", {{"bytes", std::to_string(piped->total())}});
    message += "\n" + fence + "\n" + text;
    // Text is non-empty here, so back() is valid. The added newline keeps the closing fence on a
    // line of its own.
    if (text.back() != '\n') message += '\n';
    return message + fence + "\n";
}

} // namespace zelto::services
