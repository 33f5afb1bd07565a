/*
 * Builds the first init screen: two bordered option boxes side by side and an exit button, between
 * a header and a footer. Pressing an option starts a coroutine on the shell that shows the connect
 * screen or the environment-check screen at full placement and waits for it to close. The bool it
 * closes with is dropped. Escape and the exit button call context.quit. ModeOption is the
 * focusable box behind each option: it takes focus and fires on a left press inside its last drawn
 * label area, or on Return or Space while focused.
 */
#include "app/init/mode_screen.hpp"

#include "app/init/connect_screen.hpp"
#include "app/init/env_check_screen.hpp"
#include "app/init/common.hpp"
#include "i18n/manager.hpp"
#include "ui/button.hpp"
#include "ui/centred_box.hpp"
#include "ui/focus_container.hpp"
#include "ui/markup.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::init {

using namespace ftxui;
using i18n::_;

namespace {

// Fixed inner width in columns, so both options have the same width whatever their text.
constexpr int OPTION_WIDTH = 34;

class ModeOption : public ComponentBase {
public:
    ModeOption(std::string label, std::function<void()> on_press, ui::Style style)
        : label_(std::move(label))
        , on_press_(std::move(on_press))
        , style_(std::move(style)) {}

    // The heavy cyan border and the focus decorator are added only while focused; otherwise the
    // border is rounded.
    Element Render() override {
        const bool focused = Focused();
        Element box = render_markup_lines() | size(WIDTH, EQUAL, OPTION_WIDTH);
        box = focused ? box | borderStyled(HEAVY, Color::Cyan) : box | borderRounded;
        box = style_.apply(box);
        return focused ? box | focus : box;
    }

    bool OnEvent(Event event) override {
        // A left press counts only inside box_, the label area recorded at the last render, and it
        // works even when the option is unfocused, taking the focus first.
        if (event.is_mouse() && event.mouse().button == Mouse::Left &&
            event.mouse().motion == Mouse::Pressed &&
            box_.Contain(event.mouse().x, event.mouse().y)) {
            TakeFocus();
            on_press_();
            return true;
        }
        // Return and Space act only on the focused option, so one key press fires only that
        // option.
        if (!Focused()) return false;
        if (event == Event::Return || event == Event::Character(' ')) {
            on_press_();
            return true;
        }
        return false;
    }

    bool Focusable() const override { return true; }

private:
    Element render_markup_lines() {
        // reflect stores the padded label's screen area in box_ on every render; the border is
        // added outside it, so a press on the border itself does not count.
        return ui::padded(ui::render_markup_paragraph(label_)) | reflect(box_);
    }

    std::string label_;
    std::function<void()> on_press_;
    ui::Style style_;
    Box box_;
};

// Shows the connect screen over this one and waits for it to be dismissed; its result is ignored,
// so this screen stays underneath whatever happens there.
asio::awaitable<void> open_connect(InitContext* context) {
    auto make = [context](Dismiss<bool> done) {
        return ConnectExistingServiceScreen(*context, std::move(done));
    };
    co_await context->shell.show<bool>(std::move(make), ui::Placement::Full);
}

// The same as open_connect, for the environment check that leads to deploying a new service.
asio::awaitable<void> open_environment_check(InitContext* context) {
    auto make = [context](Dismiss<bool> done) {
        return EnvironmentCheckScreen(*context, std::move(done));
    };
    co_await context->shell.show<bool>(std::move(make), ui::Placement::Full);
}

class ModeScreen : public ComponentBase {
public:
    ModeScreen(InitContext& context, Dismiss<bool> done)
        : context_(context)
        , done_(std::move(done)) {
        const ui::Stylesheet& sheet = context.shell.stylesheet();
        header_ = init_header(context.shell);
        // Each callback starts its coroutine on the shell instead of awaiting it, because a plain
        // void callback cannot suspend.
        connect_ = ModeOptionButton(
            _("连接现有服务\n\n输入现有服务的 URL 和 Token 即可连接使用"),
            [this] { context_.shell.start(open_connect(&context_)); }, sheet);
        deploy_ = ModeOptionButton(
            _("部署新服务\n\n在本机部署全新的服务环境和配置"),
            [this] { context_.shell.start(open_environment_check(&context_)); }, sheet);
        exit_ = ui::styled_button(sheet, _("退出"), [this] { context_.quit(); }, "exit",
                                  {"error", "exit-button"});
        // The two options make a row container, nested with the exit button in an outer container.
        auto options = ui::FocusContainer({connect_, deploy_}, ui::Layout::Row);
        Add(ui::FocusContainer({options, exit_}));
        // The focus starts on the connect option.
        connect_->TakeFocus();
    }

    bool OnEvent(Event event) override {
        // Escape ends the whole application rather than dismissing this screen.
        if (event == Event::Escape) {
            context_.quit();
            return true;
        }
        // The options stand side by side: the arrows move between them too.
        if (event == Event::ArrowRight && connect_->Focused()) {
            deploy_->TakeFocus();
            return true;
        }
        if (event == Event::ArrowLeft && deploy_->Focused()) {
            connect_->TakeFocus();
            return true;
        }
        return ComponentBase::OnEvent(event);
    }

    Element Render() override {
        const ui::Stylesheet& sheet = context_.shell.stylesheet();
        // The option components are rendered here by hand, in an hbox with fillers on both sides
        // that centre the pair and a two-space gap between them.
        Element options = sheet.lookup({}, {"options-row"})
                              .apply(ui::padded(hbox({filler(), connect_->Render(), text("  "),
                                                      deploy_->Render(), filler()})));
        Element content =
            sheet.lookup({}, {"mode-container"})
                .apply(vbox({
                    sheet.lookup({}, {"mode-title"}).apply(text(_("Zelto Assistant 初始化"))) |
                        hcenter,
                    text(""),
                    sheet.lookup({}, {"mode-description"})
                            .apply(text(_("请选择您的初始化方式："))) |
                        hcenter,
                    text(""),
                    options,
                    text(""),
                    sheet.lookup({}, {"mode-button-row"})
                        .apply(hbox({filler(), exit_->Render(), filler()})),
                }));
        // Fillers above and below the content centre it vertically between the header and the
        // footer.
        return vbox({header_->Render(), filler(), content | hcenter, filler(),
                     ui::render_footer({{"esc", _("退出")}}, init_footer_look(sheet))});
    }

private:
    InitContext& context_;
    Dismiss<bool> done_;
    Component header_;
    Component connect_;
    Component deploy_;
    Component exit_;
};

} // namespace

// Each option gets the stylesheet's mode-option style, which Render applies over its border.
Component ModeOptionButton(std::string label, std::function<void()> on_press,
                           const ui::Stylesheet& sheet) {
    return std::make_shared<ModeOption>(std::move(label), std::move(on_press),
                                        sheet.lookup({}, {"mode-option"}));
}

Component InitializationModeScreen(InitContext& context, Dismiss<bool> done) {
    return std::make_shared<ModeScreen>(context, std::move(done));
}

} // namespace zelto::app::init
