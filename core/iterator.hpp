#pragma once

#include <memory>
#include <optional>

namespace core {

// A blocking sequence pulled one item at a time; none once it has ended.
template <class T>
class Iterator {
  public:
    virtual ~Iterator() = default;
    virtual std::optional<T> next() = 0;
};

template <class T>
using IteratorPtr = std::unique_ptr<Iterator<T>>;

}  // namespace core
