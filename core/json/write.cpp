/*
 * Builds JSON text in one string, with a stack of flags for the open arrays and objects. Each
 * value passes through `separate`, which decides on the comma, before adding its own text; `key`
 * does so by way of `string` and then exempts the value after it. `value` walks a generic tree by
 * calling these same methods. A refused `open` is remembered until `finish`, which then returns an
 * error instead of the text.
 */
#include "core/json/write.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/fault.hpp"
#include "core/json/parse.hpp"
#include "core/json/utf8.hpp"

namespace core::json {

// For {"a":1,"b":2}, key a finds its flag true, clears it and adds no comma; the 1 follows a key
// and only resets `after_key_`; key b finds the flag false and adds the comma. At the top level
// the stack is empty and nothing is added.
void Writer::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

void Writer::null() {
    separate();
    out_ += "null";
}

void Writer::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
}

void Writer::unsigned_number(std::uint64_t value) {
    separate();
    out_ += std::to_string(value);
}

void Writer::signed_number(std::int64_t value) {
    separate();
    out_ += std::to_string(value);
}

void Writer::float_number(double value) {
    separate();
    out_ += std::isfinite(value) ? format_float(value) : "null";
}

void Writer::string(std::string_view value) {
    separate();
    std::string text = utf8::valid(value) ? std::string(value) : utf8::lossy(value);
    out_ += '"';
    for (char c : text) {
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    constexpr char hex[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += hex[(c >> 4) & 0xF];
                    out_ += hex[c & 0xF];
                } else {
                    out_ += c;
                }
        }
    }
    out_ += '"';
}

void Writer::value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            null();
            return;
        case Type::boolean:
            boolean(value.get<bool>());
            return;
        case Type::number_unsigned:
            unsigned_number(value.get<std::uint64_t>());
            return;
        case Type::number_integer:
            signed_number(value.get<std::int64_t>());
            return;
        case Type::number_float:
            float_number(value.get<double>());
            return;
        case Type::string:
            string(value.get_ref<const std::string&>());
            return;
        case Type::array:
            if (!begin_array()) return;
            for (const auto& item : value)
                this->value(item);
            end_array();
            return;
        case Type::object:
            if (!begin_object()) return;
            for (const auto& [k, item] : value.items()) {
                key(k);
                this->value(item);
            }
            end_object();
            return;
        case Type::binary: {
            // As nlohmann writes a binary value in JSON.
            const auto& binary = value.get_binary();
            if (!begin_object()) return;
            key("bytes");
            // If only this inner array is too deep, null stands as the value of "bytes" and the
            // object is still completed.
            if (begin_array()) {
                for (auto byte : binary)
                    unsigned_number(byte);
                end_array();
            }
            key("subtype");
            if (binary.has_subtype())
                unsigned_number(binary.subtype());
            else
                null();
            end_object();
            return;
        }
    }
}

bool Writer::open(char bracket) {
    // Comes before the depth check, so that the null of a refused container is separated like any
    // other value.
    separate();
    // The size counts the containers already open: `max_depth` of them may nest, and the next is
    // refused.
    if (static_cast<int>(first_.size()) >= max_depth) {
        too_deep_ = true;
        out_ += "null";  // keeps the text well formed; `finish` fails anyway
        return false;
    }
    out_ += bracket;
    first_.push_back(true);
    return true;
}

void Writer::close(char bracket) {
    // Needs a matching `open` that returned true, since popping an empty vector is undefined.
    first_.pop_back();
    out_ += bracket;
}

bool Writer::begin_object() {
    return open('{');
}

void Writer::key(std::string_view key) {
    string(key);
    out_ += ':';
    after_key_ = true;
}

void Writer::end_object() {
    close('}');
}
bool Writer::begin_array() {
    return open('[');
}
void Writer::end_array() {
    close(']');
}

// Moves the text out, so the writer is spent afterwards.
Result<std::string> Writer::finish() && {
    if (too_deep_) return fail("recursion limit exceeded");
    return std::move(out_);
}

}  // namespace core::json
