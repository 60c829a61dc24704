/*
 * Turns a configuration into YAML text through libyaml's event interface. encode() hands a fresh
 * Emitter to config(), which walks the settings and leaves nested parts to mode(), tools() and
 * text_entry(). Each step returns false at the first failure, so the && and || chains stop there
 * and error() gives the reason. Events must come in libyaml's order: begin(), one mapping of keys
 * and values closed again, then end().
 */
#include <yaml.h>

#include <array>
#include <string>

#include "stores/local/config.hpp"

namespace local::config {

namespace {

using core::store::config::Mode;
using core::store::config::Toggles;

// Indexed by the numeric value of a mode's color, so the order must follow that enumeration and a
// new color needs an entry here.
constexpr std::array<const char*, 8> colors = {"red",     "green", "yellow", "blue",
                                               "magenta", "cyan",  "white",  "gray"};

// libyaml calls this with each chunk of output; data is the Emitter's out_. Returning 1 reports
// success, where 0 would make the emitter fail.
int collect(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

// A text that a plain scalar would not give back as that text (or that other readers would
// take for a number or a boolean) is written quoted.
bool needs_quotes(std::string_view text) {
    static constexpr std::array<std::string_view, 11> words = {
        "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", ""};
    for (auto word : words) {
        if (text == word) return true;
    }
    // front() needs a non-empty text, so an empty one has to be answered before this line. Only
    // the first character counts: `3.5` and `-x` are quoted, `v3.5` is not.
    auto first = text.front();
    return (first >= '0' && first <= '9') || first == '.' || first == '+' || first == '-';
}

class Emitter {
  public:
    Emitter() {
        yaml_emitter_initialize(&emitter_);
        // libyaml keeps the address of out_, so an Emitter must stay where it was built; a copy
        // would go on writing into the old object's string.
        yaml_emitter_set_output(&emitter_, collect, &out_);
        yaml_emitter_set_unicode(&emitter_, 1);
        // A negative width means no limit, so long texts are not folded over several lines.
        yaml_emitter_set_width(&emitter_, -1);
    }
    ~Emitter() { yaml_emitter_delete(&emitter_); }

    bool begin() {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        if (!emit(event)) return false;
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        return emit(event);
    }

    bool end() {
        yaml_event_t event;
        yaml_document_end_event_initialize(&event, 1);
        if (!emit(event)) return false;
        yaml_stream_end_event_initialize(&event);
        return emit(event);
    }

    bool begin_mapping() {
        yaml_event_t event;
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        return emit(event);
    }

    bool end_mapping() {
        yaml_event_t event;
        yaml_mapping_end_event_initialize(&event);
        return emit(event);
    }

    bool word(std::string_view text) { return scalar(text, YAML_PLAIN_SCALAR_STYLE); }

    bool text(std::string_view text) {
        auto style = YAML_ANY_SCALAR_STYLE;
        if (needs_quotes(text)) {
            style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        } else if (text.find('\n') != std::string_view::npos) {
            style = YAML_LITERAL_SCALAR_STYLE;
        }
        return scalar(text, style);
    }

    bool flag(const std::optional<bool>& value) {
        return word(!value ? "null" : *value ? "true" : "false");
    }

    std::string error() const {
        if (!problem_.empty()) return problem_;
        return emitter_.problem ? emitter_.problem : "the configuration cannot be written";
    }
    std::string& output() { return out_; }

  private:
    bool scalar(std::string_view text, yaml_scalar_style_t style) {
        yaml_event_t event;
        // The length is passed along, so the view needs no terminating zero. The two 1s mark the
        // tag as implied for plain and quoted styles, so none is written.
        if (!yaml_scalar_event_initialize(
                &event, nullptr, nullptr,
                reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                static_cast<int>(text.size()), 1, 1, style)) {
            problem_ = "a text is not valid UTF-8";
            return false;
        }
        return emit(event);
    }

    // libyaml takes over the event and frees it even on failure, so callers must not delete it and
    // may reuse the variable.
    bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

    yaml_emitter_t emitter_;
    std::string out_;
    std::string problem_;
};

bool tools(Emitter& out, const Toggles& tools) {
    if (!out.begin_mapping()) return false;
    for (const auto& [name, enabled] : tools) {
        if (!out.text(name) || !out.flag(enabled)) return false;
    }
    return out.end_mapping();
}

bool text_entry(Emitter& out, const char* key, const std::optional<std::string>& value) {
    return !value || (out.word(key) && out.text(*value));
}

bool mode(Emitter& out, const Mode& mode) {
    // A tool table that is set but empty is still written here, as `tools: {}`, whereas config()
    // leaves an empty one out.
    return out.begin_mapping() && text_entry(out, "description", mode.description) &&
           (!mode.color ||
            (out.word("color") && out.word(colors[static_cast<std::size_t>(*mode.color)]))) &&
           text_entry(out, "model", mode.model) &&
           (!mode.tools || (out.word("tools") && tools(out, *mode.tools))) &&
           text_entry(out, "prompt", mode.prompt) && out.end_mapping();
}

bool config(Emitter& out, const Config& config) {
    if (!out.begin() || !out.begin_mapping() || !text_entry(out, "mode", config.mode) ||
        !text_entry(out, "model", config.model) || !text_entry(out, "prompt", config.prompt)) {
        return false;
    }
    if (!config.tools.empty() && !(out.word("tools") && tools(out, config.tools))) return false;
    if (config.autoUpdate && !(out.word("autoUpdate") && out.flag(config.autoUpdate))) return false;
    if (config.titles && !(out.word("titles") && out.flag(config.titles))) return false;
    if (!config.modes.empty()) {
        if (!out.word("modes") || !out.begin_mapping()) return false;
        for (const auto& [name, entry] : config.modes) {
            if (!out.text(name)) return false;
            // A name without a mode is written as null, which keeps it apart from a mode with no
            // members set, written as `{}`.
            if (entry ? !mode(out, *entry) : !out.word("null")) return false;
        }
        if (!out.end_mapping()) return false;
    }
    return out.end_mapping() && out.end();
}

}  // namespace

core::Result<std::string> encode(const Config& value) {
    Emitter out;
    if (!config(out, value)) return core::fail(out.error());
    return std::move(out.output());
}

}  // namespace local::config
