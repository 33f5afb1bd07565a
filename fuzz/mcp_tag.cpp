// The MCP progress tags inside answer text: any text is read without fault, and a tag the
// program writes is read back with its step identifier and tool name.

#include "backend/tessal/mcp_tags.hpp"
#include "fuzz_setup.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using zelto::fuzz::require;
namespace tessal = zelto::backend::tessal;

namespace {

// What the tag writer puts in place of the characters that would end the tag.
std::string cleaned(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '|')
            out += "\uFF5C";
        else if (c == ']')
            out += "\uFF3D";
        else
            out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    tessal::extract_mcp_tag(whole);
    tessal::is_mcp_message(whole);

    FuzzedDataProvider input(data, size);
    const bool replace = input.ConsumeBool();
    const std::string step_id = input.ConsumeRandomLengthString(32);
    const std::string tool = input.ConsumeRandomLengthString(32);
    const std::string text = input.ConsumeRemainingBytesAsString();
    // Another tag in the values or the text may rightly win over the one written here.
    for (const auto* part : {&step_id, &tool, &text})
        if (part->find('[') != std::string::npos) return 0;
    if (step_id.empty() || tool.empty()) return 0;

    auto [info, content] =
        tessal::extract_mcp_tag(tessal::create_mcp_tag(tool, step_id, replace) + text);
    require(info.has_value(), "a written tag was not found");
    require(info->identifier() == cleaned(step_id), "the step identifier changed");
    require(info->tool_name() == cleaned(tool), "the tool name changed");
    return 0;
}
