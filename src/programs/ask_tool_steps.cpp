/*
 * Records the framework's waiting tool steps and later asks the user about them on /dev/tty. The
 * two handlers only store the event in one slot, replacing any earlier step, and take() hands it
 * out once. answer_waiting_step then opens the terminal and either asks a yes/no question or
 * prompts for each missing parameter, building the JSON the server receives; without a terminal,
 * refusal writes a notice to `errors` and returns the negative answer. Text from the event's
 * content is trimmed and sanitized before it is shown.
 */
#include "programs/ask_tool_steps.hpp"

#include "app/chat/mcp_widgets.hpp"
#include "i18n/manager.hpp"
#include "platform/fd.hpp"
#include "platform/text.hpp"
#include "ui/sanitize.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>

namespace zelto::programs {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;
using i18n::_;

namespace {

std::string content_text(const WaitingStep& step, const char* key) {
    const auto& content = step.event.get_content();
    const auto value = content.find(key);
    // A missing key or a non-string value gives an empty text, which the callers leave out.
    if (value == content.end() || !value->is_string()) return {};
    return ui::sanitize_for_terminal(platform::trim(value->get_ref<const std::string&>()));
}

// The controlling terminal, read a line at a time while the loop goes on.
class TtyLines {
public:
    // The stream takes the descriptor over and closes it when destroyed.
    TtyLines(asio::any_io_executor executor, int fd)
        : stream_(std::move(executor), fd) {}

    void say(const std::string& text) {
        try {
            // Writes go straight to the descriptor, outside the asynchronous read.
            platform::write_all(stream_.native_handle(), text, "/dev/tty");
        } catch (const std::filesystem::filesystem_error&) {
            // A prompt that cannot be shown still gets its default answer.
        }
    }

    // The next line without its end; nothing at the end of input.
    asio::awaitable<std::optional<std::string>> line(const std::string& prompt) {
        say(prompt);
        boost::system::error_code error;
        // The read may take bytes past the line break; they stay in buffer_ for the next call.
        // With "yes\nno" buffered, length is 4, the line is "yes" and "no" remains.
        const std::size_t length = co_await asio::async_read_until(
            stream_, asio::dynamic_buffer(buffer_), '\n',
            asio::redirect_error(asio::use_awaitable, error));
        // Any error, the end of input among them, gives nothing, which callers treat as a refusal.
        if (error) co_return std::nullopt;
        std::string text = buffer_.substr(0, length - 1);
        buffer_.erase(0, length);
        co_return std::string(platform::trim(text));
    }

private:
    asio::posix::stream_descriptor stream_;
    std::string buffer_;
};

bool is_yes(const std::string& answer) {
    const std::string word = platform::to_lower(answer);
    // Case does not matter; any other answer, an empty one included, means no.
    return word == "y" || word == "yes" || word == "是";
}

asio::awaitable<Json> ask_confirmation(TtyLines& terminal, const WaitingStep& step) {
    const std::string tool = ui::display_name(step.event.get_step_name());
    std::string text = "\n" + _("The tool {tool} asks to run ({risk}).",
                                {{"tool", tool}, {"risk", app::risk_look(step.event).display}}) +
                       "\n";
    if (const std::string reason = content_text(step, "reason"); !reason.empty())
        text += _("Reason: {reason}", {{"reason", reason}}) + "\n";
    terminal.say(text);
    const auto answer = co_await terminal.line(_("Run it? [y/N] "));
    // No line at all counts as no.
    co_return Json{{"confirm", answer && is_yes(*answer)}};
}

asio::awaitable<Json> ask_parameters(TtyLines& terminal, const WaitingStep& step) {
    const std::string tool = ui::display_name(step.event.get_step_name());
    std::string text = "\n" + _("The tool {tool} needs parameters.", {{"tool", tool}}) + "\n";
    if (const std::string message = content_text(step, "message"); !message.empty())
        text += message + "\n";
    terminal.say(text);
    Json values = Json::object();
    for (const std::string& name : app::missing_parameters(step.event)) {
        const auto value = co_await terminal.line(ui::display_name(name) + ": ");
        // Values given before the end of input are discarded too.
        if (!value) co_return Json::object(); // end of input: nothing is given
        // An empty answer leaves that parameter out of the result.
        if (!value->empty()) values[name] = *value;
    }
    co_return values;
}

Json refusal(const WaitingStep& step, std::ostream& errors) {
    const std::string tool = ui::display_name(step.event.get_step_name());
    if (step.kind == WaitingStep::Kind::confirmation) {
        errors << _("No terminal to ask on: the tool {tool} was not allowed to run.",
                    {{"tool", tool}})
               << std::endl;
        return Json{{"confirm", false}};
    }
    errors << _("No terminal to ask on: no parameters were given to the tool {tool}.",
                {{"tool", tool}})
           << std::endl;
    return Json::object();
}

} // namespace

asio::awaitable<void>
AskToolSteps::handle_waiting_for_start(backend::tessal::TessalStreamEvent event) {
    waiting_.emplace(WaitingStep{WaitingStep::Kind::confirmation, std::move(event)});
    co_return;
}

asio::awaitable<void>
AskToolSteps::handle_waiting_for_param(backend::tessal::TessalStreamEvent event) {
    waiting_.emplace(WaitingStep{WaitingStep::Kind::parameters, std::move(event)});
    co_return;
}

std::optional<WaitingStep> AskToolSteps::take() {
    // A moved-from optional is still engaged, so it is reset to make the step taken only once.
    std::optional<WaitingStep> step = std::move(waiting_);
    waiting_.reset();
    return step;
}

asio::awaitable<Json> answer_waiting_step(const WaitingStep& step, asio::any_io_executor executor,
                                          std::ostream& errors) {
    // O_NOCTTY keeps the open from acquiring a controlling terminal; the open fails when the
    // process has none, which means the refusal.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) co_return refusal(step, errors);
    // The descriptor is closed when the coroutine ends.
    TtyLines terminal(std::move(executor), fd); // owns the descriptor from here
    if (step.kind == WaitingStep::Kind::confirmation)
        co_return co_await ask_confirmation(terminal, step);
    co_return co_await ask_parameters(terminal, step);
}

} // namespace zelto::programs
