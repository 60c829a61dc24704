/*
 * Joins messages from the outermost error to its root cause: "load: open: denied".
 */
#include "core/result.hpp"

namespace core {

std::string Error::render() const {
    std::string text = message_;
    for (const Error* e = cause(); e != nullptr; e = e->cause()) {
        text += ": ";
        text += e->message();
    }
    return text;
}

}  // namespace core
