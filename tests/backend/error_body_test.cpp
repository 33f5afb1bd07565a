/*
 * Tests the helpers that turn failed HTTP responses into short readable text. HTML error bodies
 * are reduced to the status and page title, or to the first text line, and are shortened without
 * splitting a character. Redirects are named by status and cleaned location, and header values
 * containing line breaks or NUL are refused with a message that names the setting. Each test calls
 * one free function directly with a crafted input and checks the returned text.
 */
#include "backend/error_body.hpp"
#include "i18n/manager.hpp"
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace zelto::backend {
namespace {

TEST(ErrorBodyText, ProxyPagesBecomeStatusAndTitle) {
    struct Case {
        const char* name;
        std::string body;
        std::string text;
    };
    // HTML becomes "HTTP <status>: <title>" with entities decoded and whitespace collapsed;
    // without a title, the first text line is used, and with no text only the status remains,
    // while plain text and JSON pass through unchanged.
    const Case cases[] = {
        {"nginx page",
         "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 "
         "Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
         "HTTP 502: 502 Bad Gateway"},
        {"doctype, entities, spread title",
         "  <!DOCTYPE html><HTML><TITLE lang=en>\n  Access &amp; login\n  &#8212; denied "
         "</TITLE><script>var x = '<b>';</script></HTML>",
         "HTTP 502: Access & login \xE2\x80\x94 denied"},
        {"no title: the first line of text",
         "<html><head><style>p { color: red }</style></head><body>\n\n<p>  Service\n"
         "unavailable</p><p>later</p></body></html>",
         "HTTP 502: Service"},
        {"no text at all", "<html><body><img src=x></body></html>", "HTTP 502"},
        {"plain text stays", "upstream timed out", "upstream timed out"},
        {"JSON stays", R"({"detail":"<b>not html</b>"})", R"({"detail":"<b>not html</b>"})"},
        {"invalid UTF-8 replaced", "bad \xff byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_body_text(502, c.body), c.text);
    }
}

TEST(ErrorBodyText, ShorteningNeverCutsACharacter) {
    // 499 ASCII bytes, then a three-byte character across the limit.
    std::string body = std::string(499, 'a') + "\xE4\xBD\xA0" + std::string(100, 'b');
    std::string text = error_body_text(500, body);
    // The character crossing the limit is left out whole rather than split, so 499 bytes remain
    // before the ellipsis.
    EXPECT_EQ(text, std::string(499, 'a') + "...");
    EXPECT_TRUE(platform::is_valid_utf8(text));

    std::string long_title = "<html><title>" + std::string(199, 't') + "\xE4\xBD\xA0</title>";
    std::string summary = error_body_text(503, long_title);
    // A long title is cut the same way, here after 199 bytes.
    EXPECT_EQ(summary, "HTTP 503: " + std::string(199, 't') + "...");
}

TEST(ErrorBodyText, LimitHoldsForMalformedBytes) {
    // Each byte becomes a three-byte U+FFFD: 600 of them would be 1800 bytes unshortened.
    std::string text = error_body_text(500, std::string(600, '\xFF'));
    EXPECT_TRUE(platform::is_valid_utf8(text));
    // Even with every byte replaced, the result stays within MAX_ERROR_TEXT plus the three
    // ellipsis bytes.
    EXPECT_LE(text.size(), MAX_ERROR_TEXT + 3);
    EXPECT_TRUE(text.ends_with("...")) << text;
}

TEST(RedirectMessage, NamesStatusAndLocation) {
    i18n::set_locale("en_US");
    // The location ends in an escape sequence that must not reach the message.
    runtime::Headers headers{{"location", "https://login.example/sso?next=%2F\x1b[31m"}};
    auto message = redirect_message(302, headers);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("302"), std::string::npos) << *message;
    EXPECT_NE(message->find("https://login.example/sso?next=%2F"), std::string::npos) << *message;
    EXPECT_EQ(message->find('\x1b'), std::string::npos) << "control characters dropped";
    // Statuses outside the redirect range give no message, while a 307 without any location still
    // gives one.
    EXPECT_FALSE(redirect_message(200, headers));
    EXPECT_FALSE(redirect_message(404, headers));
    EXPECT_TRUE(redirect_message(307, {})) << "a redirect without a location is still one";
}

TEST(HeaderValues, LineBreaksAndNulCannotBeSent) {
    EXPECT_TRUE(is_sendable_header_value("Bearer sk-abc"));
    // A CR LF pair would let the value start a new header line.
    EXPECT_FALSE(is_sendable_header_value("sk-abc\r\nX-Injected: 1"));
    EXPECT_FALSE(is_sendable_header_value("sk-abc\n"));
    EXPECT_FALSE(is_sendable_header_value(std::string_view("sk\0abc", 6)));
    i18n::set_locale("en_US");
    std::string message = unsendable_setting_message("openai.api_key");
    EXPECT_NE(message.find("openai.api_key"), std::string::npos) << message;
}

} // namespace
} // namespace zelto::backend
