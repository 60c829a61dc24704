/*
 * Reads and changes the process environment through the C library, handing results back as owned
 * strings. Lookups and updates go through getenv, setenv and unsetenv, while listing and wiping
 * walk the environ array directly up to its null end.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env.hpp"

extern char** environ;

namespace platform::env {

std::optional<std::string> get(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> names() {
    std::vector<std::string> found;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        found.emplace_back(text.substr(0, text.find('=')));
    }
    return found;
}

std::optional<std::string> take(std::string_view name) {
    auto value = get(name);
    std::string prefix = std::string(name) + "=";
    // Every entry of the name: a process may be started with the same name more than once.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0) {
            // For "KEY=abc" this points at "a", so three bytes are zeroed. Wiping has to precede
            // unsetenv, which takes the entries out of environ, where this loop finds them.
            char* bytes = *entry + prefix.size();
            ::explicit_bzero(bytes, std::strlen(bytes));
        }
    ::unsetenv(std::string(name).c_str());
    return value;
}

void set(std::string_view name, std::optional<std::string_view> value) {
    std::string key(name);
    if (value) {
        ::setenv(key.c_str(), std::string(*value).c_str(), 1);
    } else {
        ::unsetenv(key.c_str());
    }
}

}  // namespace platform::env
