/*
 * Opens shared libraries and looks their functions up with dlopen and dlsym, ending the process on
 * the first failure.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/library.hpp"

namespace platform::library {

namespace {

[[noreturn]] void missing(const std::string& file, const char* what) {
    std::fprintf(stderr, "korvel: error while loading shared libraries: %s: %s\n", file.c_str(),
                 what != nullptr ? what : "unknown error");
    // Ends at once, without atexit handlers or static destructors.
    std::_Exit(127);
}

}  // namespace

Library::Library(const char* file) : file_(file) {
    // Never closed: the functions are used until the process ends.
    handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) missing(file_, dlerror());
}

void* Library::symbol(const char* name) const {
    // Clears any older error, so that the message after a failed lookup is about this name.
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) missing(file_, dlerror());
    return address;
}

}  // namespace platform::library
