// The framework's chat stream, line by line, through the reader and the processor the chat
// client uses: whatever the lines, it ends with an outcome, and what it shows is never empty.

#include "backend/tessal/stream.hpp"
#include "fuzz_setup.hpp"

#include <string>

using zelto::fuzz::require;
namespace tessal = zelto::backend::tessal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    tessal::TessalStreamProcessor processor;
    tessal::TessalStreamReader reader(processor);
    std::size_t begin = 0;
    while (begin <= body.size()) {
        std::size_t end = std::min(body.find('\n', begin), body.size());
        const std::string_view line = body.substr(begin, end - begin);
        begin = end + 1;

        auto step = reader.feed_line(line);
        if (step.kind == tessal::TessalLineKind::malformed) {
            require(!step.problem.empty(), "a malformed event without a problem");
            break;
        }
        if (step.kind != tessal::TessalLineKind::event) continue;
        require(step.event.has_value(), "an event result without its event");
        const auto& out = step.output;
        if (out.text) require(!out.text->empty(), "an empty answer text");
        if (out.stop) break;
        // The getters of every event the reader lets through.
        step.event->get_text_content();
        step.event->get_step_name();
        step.event->get_conversation_id();
        step.event->is_mcp_step_event();
    }
    reader.finish();
    return 0;
}
