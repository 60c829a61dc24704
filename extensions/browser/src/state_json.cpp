#include "core/json/write.hpp"
#include "extensions/browser/src/state.hpp"
#include "extensions/common/view.hpp"

namespace browser::state {

namespace {

constexpr std::size_t url_width = 300;

void write(core::json::Writer& out, const Entry& entry) {
    out.begin_object();
    out.key("level");
    out.string(name(entry.level));
    out.key("text");
    out.string(entry.text);
    if (entry.location) {
        out.key("source");
        out.string(*entry.location);
    }
    out.end_object();
}

void write(core::json::Writer& out, const Request& request) {
    out.begin_object();
    out.key("id");
    out.string(request.id);
    out.key("method");
    out.string(request.method);
    out.key("url");
    out.string(extension_common::view::shorten(request.url, url_width));
    out.key("type");
    out.string(request.resource_type);
    if (request.error) {
        out.key("error");
        out.string(*request.error);
    } else if (request.status) {
        out.key("status");
        out.unsigned_number(*request.status);
    } else if (!request.finished) {
        out.key("pending");
        out.boolean(true);
    }
    if (request.size) {
        out.key("size");
        out.unsigned_number(*request.size);
    }
    out.end_object();
}

template <class T>
std::string list(std::span<const T> items) {
    core::json::Writer out;
    out.begin_array();
    for (const auto& item : items)
        write(out, item);
    out.end_array();
    // Flat records of strings and numbers never nest too deep.
    return std::move(out).finish().value();
}

}  // namespace

std::string render(std::span<const Entry> entries) {
    return list(entries);
}

std::string render(std::span<const Request> requests) {
    return list(requests);
}

}  // namespace browser::state
