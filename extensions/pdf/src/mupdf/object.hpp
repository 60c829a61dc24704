#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct fz_context;
struct pdf_obj;

// PDF objects as the document model reads them. Every access catches MuPDF's errors (it
// reports them by longjmp, which must not cross C++ frames that own anything), so a damaged
// or unresolvable object reads as absent. Objects keep a reference of their own, and stay
// valid when MuPDF repairs the file and rebuilds its object table.
namespace pdf::mupdf {

// The object and generation number of an object that was reached through a reference.
struct Id {
    int number = 0;
    int generation = 0;
    friend auto operator<=>(const Id&, const Id&) = default;
};

class Obj {
  public:
    Obj() = default;
    // Takes a reference of its own to `object`, which may be null.
    Obj(fz_context* context, pdf_obj* object);
    Obj(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ~Obj();

    // Whether there is an object at all (a null object counts as one).
    explicit operator bool() const { return object_ != nullptr; }
    pdf_obj* get() const { return object_; }
    fz_context* context() const { return context_; }

    // The reference itself, as it stands where it was found; its target is read by everything
    // below.
    bool is_reference() const;
    // The identifier of a reference; none for a direct object.
    std::optional<Id> id() const;
    // The target of a reference, or the object itself; nothing when it does not resolve.
    Obj resolved() const;

    // Null, absent, or a reference that leads nowhere.
    bool is_null() const;
    bool is_dict() const;
    bool is_array() const;
    bool is_name() const;
    bool is_string() const;
    bool is_number() const;
    bool is_integer() const;
    bool is_bool() const;

    // A dictionary's entry as stored (a reference stays one); nothing when absent.
    Obj get(const char* key) const;
    // Dictionary entries by position.
    std::size_t entries() const;
    std::optional<std::string> key_at(std::size_t index) const;
    Obj value_at(std::size_t index) const;

    // An array's length and items as stored.
    std::size_t size() const;
    Obj at(std::size_t index) const;

    std::optional<std::string> string() const;  // the bytes of a string
    std::optional<std::string> name() const;    // the text of a name
    std::optional<std::int64_t> integer() const;
    // A number of either kind; MuPDF keeps reals in single precision.
    std::optional<float> real() const;
    std::optional<bool> boolean() const;

  private:
    fz_context* context_ = nullptr;
    pdf_obj* object_ = nullptr;
};

}  // namespace pdf::mupdf
