/*
 * Carries out `korvel update` and reports each step as it goes. It hashes the installed
 * executable, fetches what is published for this platform, lets `plan::decide` compare the two
 * under the mode from the options, and downloads only when the answer is `Install`.
 */
#include "bin/update/command.hpp"

#include <fmt/format.h>

#include "bin/console/output.hpp"
#include "bin/update/checksum.hpp"
#include "bin/update/install.hpp"
#include "bin/update/platform.hpp"
#include "bin/update/remote.hpp"
#include "bin/update/version.hpp"
#include "core/text.hpp"
#include "net/url.hpp"

namespace korvel::update {

namespace {

// Each line goes out at once, so that what was found stays on screen when a later step fails.
void line(std::string_view text) {
    console::print(fmt::format("{}\n", text));
}

}  // namespace

// `force` wins when both options are set.
plan::Mode mode(const Options& options) {
    if (options.force) return plan::Mode::Force;
    if (options.skip_version_check) return plan::Mode::SkipVersionCheck;
    return plan::Mode::Normal;
}

core::Result<void> run(const Options& options) {
    auto how = mode(options);
    auto exe = TRY(platform::executable());
    // Taken before anything is installed, as the digest must describe the current file both on
    // screen and in `decide`.
    auto sha256 = TRY(checksum::file(exe));
    line(fmt::format("Executable  {}", exe.string()));
    line(fmt::format("Installed   {} \u00b7 sha256 {}", installed_version(), sha256));

    auto remote = TRY(remote::Remote::create());
    auto published = TRY(remote.info(platform::asset()));
    // The published version and what the new executable prints are outside text.
    auto shown = core::text::escape_controls(published.version);
    line(fmt::format("Published   {} \u00b7 sha256 {}", shown, published.sha256));

    auto outcome = TRY(plan::decide({std::string(installed_version()), sha256}, published, how));
    if (outcome == plan::Outcome::Identical) {
        line("korvel is up to date");
        return {};
    }
    // Leaving the installed build alone counts as success, so the caller gets no error here, only
    // the printed explanation.
    if (outcome != plan::Outcome::Install) {
        line(
            fmt::format("The published version {} is {} the installed one but has another "
                        "checksum, so nothing was changed; `korvel update --skip-version-check` "
                        "installs it anyway",
                        shown, outcome == plan::Outcome::Older ? "older than" : "the same as"));
        return {};
    }
    // The remote's URL may carry a password, which must not reach the screen.
    line(fmt::format("Downloading {}", net::url::hide_password(remote.url(platform::asset()))));
    auto version = TRY(install::install(remote, platform::asset(), published, exe));
    // This version comes from the install step rather than from `published`, so it needs its own
    // escaping.
    line(fmt::format("Updated {} to {}", exe.string(), core::text::escape_controls(version)));
    return {};
}

}  // namespace korvel::update
