#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net::http {

// Header names compare without ASCII case; other bytes as they are.
bool same_name(std::string_view a, std::string_view b);

// Header fields in the order they came; a name may occur several times.
class Headers {
  public:
    using Field = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Field> fields) : fields_(fields) {}

    void add(std::string name, std::string value) {
        fields_.emplace_back(std::move(name), std::move(value));
    }

    // Appends a folded continuation line to the last value.
    void continue_last(std::string_view more) {
        if (fields_.empty()) return;
        fields_.back().second += ' ';
        fields_.back().second += more;
    }

    // The first value of the name.
    std::optional<std::string_view> find(std::string_view name) const {
        for (const auto& [key, value] : fields_)
            if (same_name(key, name)) return value;
        return std::nullopt;
    }

    // Every value of the name, in order (a challenge header may come several times).
    std::vector<std::string_view> all(std::string_view name) const {
        std::vector<std::string_view> values;
        for (const auto& [key, value] : fields_)
            if (same_name(key, name)) values.push_back(value);
        return values;
    }

    bool contains(std::string_view name) const { return find(name).has_value(); }

    // Every value of every name, in order.
    const std::vector<Field>& fields() const { return fields_; }

  private:
    std::vector<Field> fields_;
};

}  // namespace net::http
