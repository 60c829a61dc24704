#include "extensions/pdf/src/mupdf/object.hpp"

#include <utility>

#include "extensions/pdf/src/mupdf/guard.hpp"

extern "C" {
#include <mupdf/pdf.h>
}

namespace pdf::mupdf {

Obj::Obj(fz_context* context, pdf_obj* object)
    : context_(context), object_(object ? pdf_keep_obj(context, object) : nullptr) {}

Obj::Obj(const Obj& other) : Obj(other.context_, other.object_) {}

Obj::Obj(Obj&& other) noexcept
    : context_(other.context_), object_(std::exchange(other.object_, nullptr)) {}

Obj& Obj::operator=(Obj other) noexcept {
    std::swap(context_, other.context_);
    std::swap(object_, other.object_);
    return *this;
}

Obj::~Obj() {
    if (object_) pdf_drop_obj(context_, object_);
}

bool Obj::is_reference() const {
    return object_ && pdf_is_indirect(context_, object_);
}

std::optional<Id> Obj::id() const {
    if (!is_reference()) return std::nullopt;
    return Id{pdf_to_num(context_, object_), pdf_to_gen(context_, object_)};
}

Obj Obj::resolved() const {
    if (!object_) return {};
    pdf_obj* target = guarded(context_, static_cast<pdf_obj*>(nullptr),
                              [&] { return pdf_resolve_indirect_chain(context_, object_); });
    return Obj(context_, target);
}

namespace {

template <class Test>
bool test(fz_context* context, pdf_obj* object, Test call) {
    if (!object) return false;
    return guarded(context, 0, [&] { return call(context, object); }) != 0;
}

}  // namespace

bool Obj::is_null() const {
    return !object_ || test(context_, object_, pdf_is_null);
}
bool Obj::is_dict() const {
    return test(context_, object_, pdf_is_dict);
}
bool Obj::is_array() const {
    return test(context_, object_, pdf_is_array);
}
bool Obj::is_name() const {
    return test(context_, object_, pdf_is_name);
}
bool Obj::is_string() const {
    return test(context_, object_, pdf_is_string);
}
bool Obj::is_number() const {
    return test(context_, object_, pdf_is_number);
}
bool Obj::is_integer() const {
    return test(context_, object_, pdf_is_int);
}
bool Obj::is_bool() const {
    return test(context_, object_, pdf_is_bool);
}

Obj Obj::get(const char* key) const {
    if (!is_dict()) return {};
    pdf_obj* value = guarded(context_, static_cast<pdf_obj*>(nullptr),
                             [&] { return pdf_dict_gets(context_, object_, key); });
    return Obj(context_, value);
}

std::size_t Obj::entries() const {
    if (!is_dict()) return 0;
    int count = guarded(context_, 0, [&] { return pdf_dict_len(context_, object_); });
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::optional<std::string> Obj::key_at(std::size_t index) const {
    if (index >= entries()) return std::nullopt;
    pdf_obj* key = guarded(context_, static_cast<pdf_obj*>(nullptr), [&] {
        return pdf_dict_get_key(context_, object_, static_cast<int>(index));
    });
    return Obj(context_, key).name();
}

Obj Obj::value_at(std::size_t index) const {
    if (index >= entries()) return {};
    pdf_obj* value = guarded(context_, static_cast<pdf_obj*>(nullptr), [&] {
        return pdf_dict_get_val(context_, object_, static_cast<int>(index));
    });
    return Obj(context_, value);
}

std::size_t Obj::size() const {
    if (!is_array()) return 0;
    int count = guarded(context_, 0, [&] { return pdf_array_len(context_, object_); });
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

Obj Obj::at(std::size_t index) const {
    if (index >= size()) return {};
    pdf_obj* item = guarded(context_, static_cast<pdf_obj*>(nullptr), [&] {
        return pdf_array_get(context_, object_, static_cast<int>(index));
    });
    return Obj(context_, item);
}

std::optional<std::string> Obj::string() const {
    if (!is_string()) return std::nullopt;
    const char* bytes = guarded(context_, static_cast<const char*>(nullptr),
                                [&] { return pdf_to_str_buf(context_, object_); });
    std::size_t length =
        guarded(context_, std::size_t{0}, [&] { return pdf_to_str_len(context_, object_); });
    if (!bytes) return std::string();
    return std::string(bytes, length);
}

std::optional<std::string> Obj::name() const {
    if (!is_name()) return std::nullopt;
    const char* text = guarded(context_, static_cast<const char*>(nullptr),
                               [&] { return pdf_to_name(context_, object_); });
    return std::string(text ? text : "");
}

std::optional<std::int64_t> Obj::integer() const {
    if (!is_integer()) return std::nullopt;
    return guarded(context_, std::int64_t{0}, [&] { return pdf_to_int64(context_, object_); });
}

std::optional<float> Obj::real() const {
    if (!is_number()) return std::nullopt;
    return guarded(context_, 0.0f, [&] { return pdf_to_real(context_, object_); });
}

std::optional<bool> Obj::boolean() const {
    if (!is_bool()) return std::nullopt;
    return guarded(context_, 0, [&] { return pdf_to_bool(context_, object_); }) != 0;
}

}  // namespace pdf::mupdf
