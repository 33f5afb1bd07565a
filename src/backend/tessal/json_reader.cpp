/*
 * Parses one network line into an ordered nlohmann document with a hand-written recursive-descent
 * reader, reached only through read_json_object. A single cursor p_ walks the text once.
 * read_object demands an object; value then picks object, array, string, one of the three literals
 * or number from the first byte. Each routine moves p_ past what it consumed, or returns false at
 * the first byte it cannot accept. A failure at any depth goes straight up with no recovery, so a
 * partly built output means nothing after false.
 */
#include "backend/tessal/json_reader.hpp"

#include "backend/server_json.hpp"
#include "platform/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zelto::backend::tessal {

namespace {

using EventData = nlohmann::ordered_json;

// A strict JSON reader (RFC 8259, UTF-8 checked) that builds the document directly, at
// several times the speed of nlohmann's parser; the stream runs every answer delta through
// it. See the header for where the two differ.
class JsonReader {
public:
    // The reader only views the text, so the caller's buffer must outlive the parse;
    // read_json_object ensures this by parsing within a single call.
    explicit JsonReader(std::string_view text)
        : p_(text.data())
        , end_(text.data() + text.size()) {}

    // An object document; false for anything else or anything malformed.
    bool read_object(EventData& out) {
        skip_space();
        // Only '{' may start the document after leading space, so "[1]" or a bare string fails
        // here. object is entered at depth 0 and counts itself as level 1.
        if (p_ == end_ || *p_ != '{' || !object(out, 0)) return false;
        // Trailing white space is allowed, but nothing else: "{} x" fails, and so does "{}\0",
        // since the NUL is still a byte before end_.
        skip_space();
        return p_ == end_;
    }

private:
    // 1 for the bytes that end the fast scan of a string: quote, backslash, control
    // characters and every non-ASCII byte.
    static constexpr std::array<std::uint8_t, 256> STRING_STOP = [] {
        std::array<std::uint8_t, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
        return table;
    }();

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    // Dispatch on the first byte. Any other byte goes to number, which rejects it, so a stray '}'
    // or ',' where a value belongs fails there.
    bool value(EventData& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"': {
            std::string text;
            if (!string(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't':
            return literal("true", out, EventData(true));
        case 'f':
            return literal("false", out, EventData(false));
        case 'n':
            return literal("null", out, EventData(nullptr));
        default:
            return number(out);
        }
    }

    // Matches the whole word only. "tru" at the end of the text fails the length check, while
    // "truex" consumes "true" and leaves 'x' for the caller to reject.
    bool literal(std::string_view word, EventData& out, EventData result) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        out = std::move(result);
        return true;
    }

    bool object(EventData& out, int depth) {
        // Depth is passed by value, so siblings do not add up and only nesting counts; a container
        // at level MAX_JSON_DEPTH + 1 fails.
        if (++depth > MAX_JSON_DEPTH) return false;
        ++p_; // {
        out = EventData::object();
        // Members go straight into the object's own ordered storage, so keys keep the order in
        // which they appear in the text.
        auto& members = out.get_ref<EventData::object_t&>();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        // One key buffer serves every member. string appends rather than assigns, so the buffer is
        // cleared before each key.
        std::string key;
        while (true) {
            skip_space();
            // After a comma another key must follow, so a trailing comma as in {"a":1,} fails
            // here.
            if (p_ == end_ || *p_ != '"') return false;
            key.clear();
            if (!string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            EventData element;
            if (!value(element, depth)) return false;
            // A repeated key keeps its first place and its last value, as nlohmann does.
            auto [it, inserted] = members.emplace(key, std::move(element));
            if (!inserted) it->second = std::move(element);
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
            } else if (*p_ == '}') {
                ++p_;
                return true;
            } else {
                return false;
            }
        }
    }

    bool array(EventData& out, int depth) {
        if (++depth > MAX_JSON_DEPTH) return false;
        ++p_; // [
        out = EventData::array();
        auto& elements = out.get_ref<EventData::array_t&>();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        while (true) {
            skip_space();
            // Each element is constructed in place and filled there, so it is never moved. "[1,]"
            // fails because value hands ']' to number.
            elements.emplace_back();
            if (!value(elements.back(), depth)) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
            } else if (*p_ == ']') {
                ++p_;
                return true;
            } else {
                return false;
            }
        }
    }

    bool string(std::string& out) {
        ++p_; // opening quote
        // run marks the start of bytes not yet copied. Plain ASCII and validated UTF-8 sequences
        // stay in the run and are appended in one piece when a quote or backslash ends it.
        const char* run = p_;
        while (true) {
            while (p_ != end_ && !STRING_STOP[static_cast<unsigned char>(*p_)])
                ++p_;
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return true;
            }
            if (c == '\\') {
                out.append(run, p_);
                if (!escape(out)) return false;
                run = p_;
            } else if (c < 0x20) {
                // Raw control bytes, including a literal line feed or tab, may not appear inside a
                // JSON string.
                return false;
            } else {
                // A non-ASCII byte must begin a well-formed UTF-8 sequence. The whole sequence is
                // skipped here and copied later as part of the run.
                std::size_t length = utf8_sequence_length();
                if (length == 0) return false;
                p_ += length;
            }
        }
    }

    // Length of the well-formed UTF-8 sequence at p_, 0 when ill-formed.
    std::size_t utf8_sequence_length() const {
        const auto sequence = platform::utf8_sequence_at(
            std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        return sequence.valid ? sequence.length : 0;
    }

    bool escape(std::string& out) {
        ++p_; // backslash
        if (p_ == end_) return false;
        switch (*p_++) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            return unicode_escape(out);
        default:
            return false;
        }
    }

    // Four hex digits after "\u"; -1 when malformed.
    long hex4() {
        // On failure p_ may be left partway through the digits. Callers then give up on the whole
        // document, so the position no longer matters.
        if (end_ - p_ < 4) return -1;
        long value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *p_++;
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    bool unicode_escape(std::string& out) {
        long code = hex4();
        // A low surrogate may only follow a high one, so on its own it is rejected.
        if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate needs its low half in the next escape.
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            long low = hex4();
            // hex4's -1 is also below 0xDC00, so a malformed second escape fails here too.
            if (low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        platform::append_utf8(out, static_cast<char32_t>(code));
        return true;
    }

    bool number(EventData& out) {
        const char* start = p_;
        // The RFC 8259 grammar: an optional minus, then either a single 0 or a digit run that does
        // not start with 0. "01" reads just 0 and leaves '1' for the caller to reject; "-" or "-x"
        // fails at once.
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !is_digit(*p_)) return false;
        if (*p_++ != '0')
            while (p_ != end_ && is_digit(*p_))
                ++p_;
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            // A fraction needs at least one digit, so "1." fails. The exponent check below works
            // the same way, so "1e" and "1e+" fail.
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_))
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_))
                ++p_;
        }
        // from_chars reads the sign itself, so start includes any '-'. Negatives go to int64 and
        // the rest to uint64, so 18446744073709551615 stays an unsigned integer while
        // 18446744073709551616 falls through to double.
        if (integral) {
            // Integers that do not fit 64 bits become floating point, as in nlohmann.
            if (negative) {
                std::int64_t value;
                if (std::from_chars(start, p_, value).ec == std::errc{}) {
                    out = value;
                    return true;
                }
            } else {
                std::uint64_t value;
                if (std::from_chars(start, p_, value).ec == std::errc{}) {
                    out = value;
                    return true;
                }
            }
        }
        double value;
        auto result = std::from_chars(start, p_, value);
        // from_chars reports both underflow and overflow as out of range; strtod then supplies the
        // nearest value. For example 1e-400 reads as 0 and is kept, while 1e400 becomes infinity
        // and is rejected below.
        if (result.ec == std::errc::result_out_of_range)
            value = std::strtod(std::string(start, p_).c_str(), nullptr);
        else if (result.ec != std::errc{})
            return false;
        // Underflow reads as (nearly) zero; overflow is no number at all.
        if (!std::isfinite(value)) return false;
        out = value;
        return true;
    }

    // The current read position. It only moves forward and never passes end_.
    const char* p_;
    const char* end_;
};

} // namespace

// A fresh reader is built for each call; it holds only two pointers.
bool read_json_object(std::string_view text, nlohmann::ordered_json& out) {
    return JsonReader(text).read_object(out);
}

} // namespace zelto::backend::tessal
