// Commands that answers suggest, taken into the input line to be edited and run: Alt+N takes
// command N of the latest answer; Ctrl+E the lowest one in view of the marked block when the
// output has the focus, or the last one of the latest answer when the input line is empty.
// Nothing runs until the user presses Enter.

#include "app/chat/answer_commands.hpp"

#include "app/chat/chat_screen.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "ui/keys.hpp"

namespace zelto::app {

using i18n::_;

MarkdownOutput* latest_answer(const ui::ScrollView& output) {
    const auto& blocks = output.blocks();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        auto* answer = dynamic_cast<MarkdownOutput*>(it->get());
        if (answer && answer->classes().size() == 1 && answer->has_class(LLM_OUTPUT_CLASS))
            return answer;
    }
    return nullptr;
}

std::string command_input(std::string_view command) {
    return "!" + std::string(command);
}

ui::md::CommandLineTest IntelligentTerminal::command_line_test() {
    return [this](std::string_view line) {
        return services::runs_as_command(line, options_.commands);
    };
}

std::vector<std::string> IntelligentTerminal::suggested_commands() {
    MarkdownOutput* answer = latest_answer(*output_);
    return answer ? answer->commands() : std::vector<std::string>{};
}

std::size_t IntelligentTerminal::suggested_command_count() {
    MarkdownOutput* answer = latest_answer(*output_);
    return answer ? answer->command_count() : 0;
}

bool IntelligentTerminal::handle_command_key(const ftxui::Event& event) {
    if (!shell_.on_main_screen() || layout_->input_area() != input_) return false;
    if (const auto number = ui::alt_digit(event)) {
        const auto commands = suggested_commands();
        if (static_cast<std::size_t>(*number) > commands.size()) {
            shell_.toast(_("The latest answer has no command [{number}].",
                           {{"number", std::to_string(*number)}}));
            return true;
        }
        take_command(commands[static_cast<std::size_t>(*number - 1)]);
        return true;
    }
    if (event != ui::CTRL_E) return false;
    if (input_focused()) {
        // On a typed line Ctrl+E stays the end of the line.
        if (!input_->value().empty()) return false;
        const auto commands = suggested_commands();
        if (commands.empty()) return false;
        take_command(commands.back());
        return true;
    }
    auto* marked = dynamic_cast<OutputBlock*>(output_->focused_block());
    const auto commands = marked ? marked->commands() : std::vector<std::string>{};
    if (commands.empty()) {
        shell_.toast(_("The marked block suggests no command."));
        return true;
    }
    int number = static_cast<int>(commands.size());
    if (const auto rows = output_->rows_in_view(marked))
        if (const int shown = marked->last_command_in(rows->width, rows->first, rows->end))
            number = shown;
    take_command(commands[static_cast<std::size_t>(number - 1)]);
    return true;
}

void IntelligentTerminal::take_command(const std::string& command) {
    const std::string text = command_input(command);
    const std::string typed = input_->value();
    if (!platform::trim(typed).empty() && typed != text && history_.add(typed))
        shell_.toast(_("What you had typed is in the history: press Up to get it back."));
    input_->set_value(text);
    focus_current_input_widget();
    shell_.request_redraw();
}

} // namespace zelto::app
