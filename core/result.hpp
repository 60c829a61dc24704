#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace core {

// A failure as a value: a message fragment plus the failure that caused it, shown "{}: {}".
class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // This error as the cause of a new one that says where it happened.
    Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }
    Error context(std::string message) const& { return Error(std::move(message), *this); }

    // The whole chain, "{}: {}" for each cause.
    std::string render() const;

  private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Failing early: `auto v = TRY(f());` returns f's error from the enclosing function.
#define TRY(expr)                                               \
    ({                                                          \
        auto _r = (expr);                                       \
        if (!_r) return std::unexpected(std::move(_r).error()); \
        std::move(_r).value();                                  \
    })

// TRY for results whose value is void.
#define TRY_VOID(expr)                                          \
    do {                                                        \
        auto _r = (expr);                                       \
        if (!_r) return std::unexpected(std::move(_r).error()); \
    } while (0)

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

}  // namespace core
