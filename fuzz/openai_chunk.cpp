// What an OpenAI-compatible server sends: each "data:" line of a streamed answer read as a
// chunk, and the body of an error answer turned into one message of bounded length.

#include "backend/error_body.hpp"
#include "backend/openai.hpp"
#include "backend/openai_api.hpp"
#include "fuzz_setup.hpp"
#include "platform/utf8.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <stdexcept>

using zelto::fuzz::require;
namespace backend = zelto::backend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int status = input.ConsumeIntegralInRange(0, 599);
    const std::string body = input.ConsumeRemainingBytesAsString();

    try {
        backend::chunk_text(body);
    } catch (const std::runtime_error&) {
        // A payload that is no chunk, or a server's error: the stream fails with a message.
    }

    const std::string text = backend::error_body_text(status, body);
    require(zelto::platform::is_valid_utf8(text), "an error text with bad UTF-8");
    require(text.size() <= backend::MAX_ERROR_TEXT + 3, "an error text past its limit and \"...\"");
    const std::string message = backend::error_message_of(status, body);
    require(zelto::platform::is_valid_utf8(message), "an error message with bad UTF-8");
    backend::html_page_summary(body);
    return 0;
}
