// The framework stream's own JSON reader against nlohmann's parser: the same documents, and
// the same refusals except the three the reader adds on purpose (nesting past the limit, a
// leading byte order mark, a NUL after the document).

#include "backend/server_json.hpp"
#include "backend/tessal/json_reader.hpp"
#include "fuzz_setup.hpp"

#include <nlohmann/json.hpp>

using zelto::fuzz::require;

namespace {

bool refused_on_purpose(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos ||
           zelto::backend::find_excess_nesting(text) != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json ours;
    const bool accepted = zelto::backend::tessal::read_json_object(text, ours);

    // nlohmann's parser recurses once per level: past the limit only ours is asked.
    if (zelto::backend::find_excess_nesting(text) != std::string_view::npos) {
        require(!accepted, "a document nested past the limit was accepted");
        return 0;
    }
    auto theirs = nlohmann::ordered_json::parse(text, nullptr, false);
    const bool they_accept = !theirs.is_discarded() && theirs.is_object();
    if (accepted) {
        require(they_accept, "accepted a text nlohmann refuses");
        require(ours.dump() == theirs.dump(), "read a different value than nlohmann");
    } else if (they_accept) {
        require(refused_on_purpose(text), "refused an object nlohmann accepts");
    }
    return 0;
}
