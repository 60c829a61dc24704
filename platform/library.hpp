#pragma once

#include <string>

namespace platform::library {

// A shared library opened while the program runs rather than when it starts, so that commands
// which never need it do not pay for loading it and everything it depends on.
class Library {
  public:
    // Opens the library by its file name (such as "libcurl.so.4"). A library that is missing,
    // or lacks a function asked for, ends the process with status 127 and a message on standard
    // error, as the system's loader does when a library linked at start-up is missing.
    explicit Library(const char* file);

    // Points `slot` at the function called `name`, taken to have the slot's type.
    template <typename Function>
    void bind(Function*& slot, const char* name) const {
        slot = reinterpret_cast<Function*>(symbol(name));
    }

  private:
    void* symbol(const char* name) const;

    std::string file_;
    void* handle_ = nullptr;
};

}  // namespace platform::library
