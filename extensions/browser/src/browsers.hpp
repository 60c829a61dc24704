#pragma once

#include <chrono>
#include <memory>

#include "core/extension.hpp"
#include "extensions/browser/src/browser.hpp"

namespace browser {

// The browser handle of a tool set: empty when no browser is available, else one shared
// browser that every copy refers to.
class Browsers {
  public:
    // Empty.
    Browsers() = default;
    // From discovery: the browser found or configured, else empty. Starts no browser.
    static Browsers create();
    // A handle on a new record with these options.
    static Browsers with_options(browser::Options options);

    // The same options but the headless flag, on a new record; empty stays empty.
    Browsers headless(bool headless) const;
    // The same options but the timing, on a new record; empty stays empty.
    Browsers with_timing(std::chrono::milliseconds startup, std::chrono::milliseconds load_wait,
                         std::chrono::nanoseconds quiet) const;
    // Closes the current browser; whether one was running.
    bool close() const;
    // The "browser" extension: no items for an empty handle.
    core::extension::Extension extension() const;

    // None for an empty handle.
    const std::shared_ptr<browser::Shared>& shared() const { return shared_; }

  private:
    explicit Browsers(std::shared_ptr<browser::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<browser::Shared> shared_;
};

// The system-prompt text of the browser tools.
extern const std::string_view instructions;

}  // namespace browser
