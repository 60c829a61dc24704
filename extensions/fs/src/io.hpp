#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "core/result.hpp"  // TRY and TRY_VOID work on these results too

// Input/output errors of the file tools: a kind that callers test and the message that the
// model sees.
namespace fs::io {

enum class Kind { NotFound, PermissionDenied, InvalidInput, Other };

class Error {
  public:
    Error(Kind kind, std::string message, std::error_code code = {})
        : kind_(kind), message_(std::move(message)), code_(code) {}

    // An operating-system error: "{} (os error {})" with the system's description and number.
    static Error os(std::error_code code);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The operating-system error, when the platform raised it.
    std::error_code code() const { return code_; }

  private:
    Kind kind_;
    std::string message_;
    std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace fs::io
