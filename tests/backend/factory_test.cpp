/*
 * Checks that BackendFactory::create_client reads the backend choice and its settings from a
 * ConfigManager kept in a temporary directory, and builds a new client on every call. With OPENAI
 * chosen, it yields an OpenAIClient with the stored address and model. After the same store is
 * switched to KELVANE, it yields a TessalChatClient whose HTTP manager holds the address without
 * its trailing slash and the stored key.
 */
#include "backend/factory.hpp"
#include "backend/openai.hpp"
#include "backend/tessal/client.hpp"
#include "config/manager.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zelto::backend {
namespace {

TEST(BackendFactory, BuildsAFreshClientForTheConfiguredBackend) {
    testing::TempDir dir;
    config::ConfigManager store({dir / "config.json", dir / "template.json"});
    store.set_backend(config::Backend::OPENAI);
    store.set_base_url("http://127.0.0.1:9/v1");
    store.set_model("qwen");
    boost::asio::io_context io;

    auto first = BackendFactory::create_client(store, io.get_executor());
    auto* openai = dynamic_cast<OpenAIClient*>(first.get());
    ASSERT_NE(openai, nullptr);
    EXPECT_EQ(openai->base_url(), "http://127.0.0.1:9/v1");
    EXPECT_EQ(openai->model(), "qwen");
    // Comparing the two owning pointers shows that a second call builds another object rather than
    // handing back the first one.
    EXPECT_NE(BackendFactory::create_client(store, io.get_executor()), first) << "not cached";

    store.set_backend(config::Backend::KELVANE);
    store.set_zelto_url("http://127.0.0.1:8002/");
    store.set_zelto_key("tok");
    auto framework = BackendFactory::create_client(store, io.get_executor());
    auto* tessal = dynamic_cast<tessal::TessalChatClient*>(framework.get());
    ASSERT_NE(tessal, nullptr);
    EXPECT_EQ(tessal->http_manager.base_url, "http://127.0.0.1:8002");
    EXPECT_EQ(tessal->http_manager.auth_token, "tok");
}

} // namespace
} // namespace zelto::backend
