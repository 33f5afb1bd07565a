// The deployment's settings and progress records: local validation, colour markup of script
// output, and the log's rules.
#include "i18n/manager.hpp"
#include "services/deployment/markup.hpp"
#include "services/deployment/models.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zelto::services::deployment {
namespace {

using Messages = std::vector<std::string>;

// Sets only the endpoint. The first case shows that every other default already passes validation.
DeploymentConfig valid_config() {
    DeploymentConfig config;
    config.llm.endpoint = "http://llm.example/v1";
    return config;
}

// validate() returns a flag and the list of messages. The "all at once" case fixes the message
// order: endpoint, embedding endpoint, max_tokens, temperature, then timeout. The flag is true
// exactly when the list is empty.
TEST(DeploymentConfigValidate, GivesEveryMessageInItsOrder) {
    i18n::set_locale("zh_CN");
    struct Case {
        const char* name;
        std::function<void(DeploymentConfig&)> change;
        Messages expected;
    };
    // Both bounds are inclusive: 0.0 and 10.0 pass, while 10.01 and -0.1 each give this single
    // message.
    const std::string temperature = "LLM temperature 必须在 0.0 到 10.0 之间";
    // An endpoint of only spaces counts as empty. Setting any embedding field without an embedding
    // endpoint is refused, but an embedding endpoint alone is accepted.
    const std::vector<Case> cases = {
        {"valid without embedding", [](auto&) {}, {}},
        {"temperature at both ends", [](auto& c) { c.llm.temperature = 10.0; }, {}},
        {"temperature zero", [](auto& c) { c.llm.temperature = 0.0; }, {}},
        {"temperature above", [](auto& c) { c.llm.temperature = 10.01; }, {temperature}},
        {"temperature below", [](auto& c) { c.llm.temperature = -0.1; }, {temperature}},
        {"blank endpoint", [](auto& c) { c.llm.endpoint = "  "; }, {"LLM API 端点不能为空"}},
        {"only an embedding key",
         [](auto& c) { c.embedding.api_key = "k"; },
         {"Embedding API 端点不能为空"}},
        {"embedding with endpoint", [](auto& c) { c.embedding.endpoint = "http://e"; }, {}},
        {"max_tokens zero", [](auto& c) { c.llm.max_tokens = 0; }, {"LLM max_tokens 必须大于 0"}},
        {"timeout zero",
         [](auto& c) { c.llm.request_timeout = 0; },
         {"LLM 请求超时时间必须大于 0"}},
        {"all at once",
         [](auto& c) {
             // The fields are broken in a different order from the expected messages, which shows
             // that message order does not follow assignment order.
             c.llm.endpoint = "";
             c.embedding.model = "m";
             c.llm.max_tokens = -1;
             c.llm.temperature = 11;
             c.llm.request_timeout = -5;
         },
         {"LLM API 端点不能为空", "Embedding API 端点不能为空", "LLM max_tokens 必须大于 0",
          temperature, "LLM 请求超时时间必须大于 0"}},
    };
    // Each case starts from a fresh valid config, so one case's change cannot leak into the next.
    for (const auto& c : cases) {
        auto config = valid_config();
        c.change(config);
        auto [valid, messages] = config.validate();
        EXPECT_EQ(messages, c.expected) << c.name;
        EXPECT_EQ(valid, c.expected.empty()) << c.name;
    }
}

// With empty endpoints, both connectivity checks fail on the local rule with no request made, and
// the config's embedding type is left as it was.
TEST(DeploymentConfigConnectivity, AnEmptyEndpointIsRefusedWithoutARequest) {
    i18n::set_locale("zh_CN");
    boost::asio::io_context io;
    DeploymentConfig config;
    config.embedding.type = "openai";
    // Each optional stays empty unless the coroutine reached its assignment; the ASSERT after
    // io.run catches that.
    std::optional<ValidationResult> llm, embedding;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // The LLM check is awaited first and the embedding check only after it, on the same
            // executor.
            llm = co_await config.validate_llm_connectivity(io.get_executor());
            embedding = co_await config.validate_embedding_connectivity(io.get_executor());
        },
        boost::asio::detached);
    // run() returns once the spawned coroutine has finished and no other work is left on the
    // io_context.
    io.run();
    ASSERT_TRUE(llm && embedding);
    EXPECT_FALSE(llm->success);
    EXPECT_EQ(llm->message, "LLM API 端点不能为空");
    EXPECT_EQ(embedding->message, "Embedding API 端点不能为空");
    // Empty details show the embedding check stopped before any request was made.
    EXPECT_TRUE(embedding->details.empty());
    EXPECT_EQ(config.embedding.type, "openai");
}

// add_log turns ANSI colour codes into named tags (32 green, 33 yellow, 31 red, 34 blue), and 0
// closes them. It then closes still-open tags at line end in reverse order and drops closers that
// have nothing open. A closer naming a different colour still closes the open tag, as
// "[blue]a[/red]b[/]" shows. Codes it does not map, such as 1, stay as raw escapes.
TEST(ScriptMarkup, ColourSequencesBecomeBalancedTags) {
    const struct {
        std::string line;
        std::string stored;
    } cases[] = {
        {"\x1b[32mok", "[green]ok[/]"},
        {"\x1b[0m", ""},
        {"[green]done[/green]", "[green]done[/green]"},
        {"\x1b[0;33mwarn\x1b[0m tail", "[yellow]warn[/] tail"},
        {"\x1b[31m\x1b[34mnested", "[red][blue]nested[/][/]"},
        {"closes nothing[/] and [/red]", "closes nothing and "},
        {"\x1b[1mbold stays", "\x1b[1mbold stays"},
        {"[cyan]own[/cyan] [bold blue]x[/bold blue]", "[cyan]own[/cyan] [bold blue]x[/bold blue]"},
        {"[blue]a[/red]b[/]", "[blue]a[/red]b"},
    };
    for (const auto& c : cases) {
        DeploymentState state;
        // A line that becomes empty after conversion, such as a lone reset, is still stored as one
        // entry.
        state.add_log(c.line);
        ASSERT_EQ(state.output_log.size(), 1u);
        EXPECT_EQ(state.output_log[0], c.stored) << c.line;
    }
}

// Repeats are compared after markup conversion: "\x1b[32mC" is stored as "[green]C[/]", so the
// literal "[green]C[/]" after it counts as a repeat and is dropped. The second "A" survives
// because "B" comes between.
TEST(DeploymentStateLog, DropsOnlyConsecutiveRepeatsAndResetKeepsTheStepCount) {
    DeploymentState state;
    for (const char* line : {"A", "A", "B", "A", "\x1b[32mC", "[green]C[/]"})
        state.add_log(line);
    EXPECT_EQ(state.output_log, (Messages{"A", "B", "A", "[green]C[/]"}));

    state.total_steps = 9;
    state.current_step = 4;
    state.current_step_name = "x";
    state.is_failed = true;
    state.error_message = "e";
    // reset() clears the run's position, flags, error and log, but keeps total_steps; here it
    // stays 9.
    state.reset();
    EXPECT_EQ(state.total_steps, 9);
    EXPECT_EQ(state.current_step, 0);
    EXPECT_TRUE(state.current_step_name.empty() && state.error_message.empty());
    EXPECT_FALSE(state.is_failed || state.is_running || state.is_completed);
    EXPECT_TRUE(state.output_log.empty());
}

} // namespace
} // namespace zelto::services::deployment
