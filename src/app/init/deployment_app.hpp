#pragma once

// `zelto init` as a full-screen application: the mode screen first, the connection or the
// deployment screens over it. Ctrl+Q quits from anywhere, asking first while a deployment runs,
// since quitting ends its installer script; Ctrl+C and the terminal's signals interrupt.

#include "app/init/init_context.hpp"

namespace zelto::app::init {

class DeploymentApp {
public:
    // The context's quit is the application's own from here on.
    explicit DeploymentApp(InitContext& context);

    void mount();
    void run();

    // Ended by Ctrl+C or a signal rather than by a screen.
    bool interrupted() const { return interrupted_; }

private:
    static asio::awaitable<void> show_modes(DeploymentApp* self);
    static asio::awaitable<void> confirm_quit(DeploymentApp* self);
    void quit();
    void interrupt();

    InitContext& context_;
    bool mounted_ = false;
    bool asking_ = false;
    bool interrupted_ = false;
};

} // namespace zelto::app::init
