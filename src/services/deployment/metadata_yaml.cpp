/*
 * Builds an agent's metadata.yaml by feeding libyaml's event emitter a fixed sequence of events.
 * Emitter wraps one emitter whose output callback appends to a string. Calls must follow YAML's
 * nesting: begin_document first, each begin matched by its end, then end_document, and take()
 * last. metadata_yaml walks AppMetadata field by field, quoting every text and writing the boolean
 * and the number plain.
 */
#include "services/deployment/metadata_yaml.hpp"

#include <memory>
#include <stdexcept>
#include <yaml.h>

namespace zelto::services::deployment {

namespace {

// libyaml's emitter, writing into a string.
class Emitter {
public:
    // Unicode output leaves non-ASCII text unescaped, width -1 lifts the line-length limit so long
    // values are not folded, and nested levels are indented by 2.
    Emitter() {
        if (!yaml_emitter_initialize(&emitter_)) throw std::runtime_error("yaml emitter");
        yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
        yaml_emitter_set_unicode(&emitter_, 1);
        yaml_emitter_set_width(&emitter_, -1);
        yaml_emitter_set_indent(&emitter_, 2);
    }
    ~Emitter() { yaml_emitter_delete(&emitter_); }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    // Any libyaml failure becomes std::runtime_error, carrying the emitter's problem text when
    // there is one.
    void emit(yaml_event_t& event) {
        if (!yaml_emitter_emit(&emitter_, &event))
            throw std::runtime_error(std::string("YAML emitter: ") +
                                     (emitter_.problem ? emitter_.problem : "error"));
    }
    void begin_document() {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        emit(event);
        // The implicit flag leaves out the "---" start marker, and end_document likewise omits the
        // end marker.
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        emit(event);
    }
    void end_document() {
        yaml_event_t event;
        yaml_document_end_event_initialize(&event, 1);
        emit(event);
        yaml_stream_end_event_initialize(&event);
        emit(event);
    }
    // An empty mapping in flow style ("{}"), as with sequences.
    void begin_mapping(bool empty = false) {
        yaml_event_t event;
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1,
                                            empty ? YAML_FLOW_MAPPING_STYLE
                                                  : YAML_BLOCK_MAPPING_STYLE);
        emit(event);
    }
    void end_mapping() {
        yaml_event_t event;
        yaml_mapping_end_event_initialize(&event);
        emit(event);
    }
    // An empty sequence in flow style ("[]"): block style has no form for it.
    void begin_sequence(bool empty) {
        yaml_event_t event;
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1,
                                             empty ? YAML_FLOW_SEQUENCE_STYLE
                                                   : YAML_BLOCK_SEQUENCE_STYLE);
        emit(event);
    }
    void end_sequence() {
        yaml_event_t event;
        yaml_sequence_end_event_initialize(&event);
        emit(event);
    }
    void key(std::string_view name) { scalar(name, YAML_PLAIN_SCALAR_STYLE, true); }
    // Texts are always quoted: a name like "yes", "1.0" or "null" stays a text.
    void text(std::string_view value) { scalar(value, YAML_DOUBLE_QUOTED_SCALAR_STYLE, false); }
    void plain(std::string_view value) { scalar(value, YAML_PLAIN_SCALAR_STYLE, true); }

    // Call after end_document, once the stream end has been emitted; out_ is left empty.
    std::string take() { return std::move(out_); }

private:
    // Keys and plain values set plain_implicit, and quoted texts set quoted_implicit instead, so
    // no scalar gets an explicit tag.
    void scalar(std::string_view value, yaml_scalar_style_t style, bool plain_implicit) {
        yaml_event_t event;
        yaml_scalar_event_initialize(
            &event, nullptr, nullptr,
            reinterpret_cast<yaml_char_t*>(const_cast<char*>(value.data())),
            static_cast<int>(value.size()), plain_implicit, !plain_implicit, style);
        emit(event);
    }
    // Output callback: appends each chunk to the string given as data and returns 1, which libyaml
    // reads as a successful write.
    static int write(void* data, unsigned char* buffer, size_t size) {
        static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), size);
        return 1;
    }

    yaml_emitter_t emitter_{};
    std::string out_;
};

// A list of quoted texts; an empty one is written as [].
void text_list(Emitter& out, const std::vector<std::string>& items) {
    out.begin_sequence(items.empty());
    for (const auto& item : items)
        out.text(item);
    out.end_sequence();
}

} // namespace

std::string metadata_yaml(const AppMetadata& metadata) {
    Emitter out;
    out.begin_document();
    out.begin_mapping();
    // The six text fields come first, in this order; the pointers let the loop use the strings
    // without copying them.
    for (auto [key, value] :
         {std::pair<std::string_view, const std::string*>{"type", &metadata.type},
          {"id", &metadata.id},
          {"name", &metadata.name},
          {"description", &metadata.description},
          {"author", &metadata.author},
          {"app_type", &metadata.app_type}}) {
        out.key(key);
        out.text(*value);
    }
    out.key("published");
    // Written plain, so published reads as a YAML boolean and history_len as an integer, not as
    // quoted texts.
    out.plain(metadata.published ? "true" : "false");
    out.key("history_len");
    out.plain(std::to_string(metadata.history_len));
    out.key("mcp_service");
    text_list(out, metadata.mcp_service);
    out.key("hashes");
    // Names and hashes are both quoted, and no hashes gives "hashes: {}".
    out.begin_mapping(metadata.hashes.empty());
    for (const auto& [name, hash] : metadata.hashes) {
        out.text(name);
        out.text(hash);
    }
    out.end_mapping();
    out.key("links");
    out.begin_sequence(metadata.links.empty());
    for (const auto& link : metadata.links) {
        // Each link is a nested block mapping of title and url.
        out.begin_mapping();
        out.key("title");
        out.text(link.title);
        out.key("url");
        out.text(link.url);
        out.end_mapping();
    }
    out.end_sequence();
    out.key("first_questions");
    text_list(out, metadata.first_questions);
    out.key("permission");
    // permission is always written, even when its type and users are empty.
    out.begin_mapping();
    out.key("type");
    out.text(metadata.permission.type);
    out.key("users");
    text_list(out, metadata.permission.users);
    out.end_mapping();
    // Closes the top-level mapping opened at the start.
    out.end_mapping();
    out.end_document();
    return out.take();
}

} // namespace zelto::services::deployment
