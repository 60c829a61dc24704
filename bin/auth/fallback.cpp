#include "bin/auth/fallback.hpp"

#include <fmt/format.h>

#include "bin/auth/login.hpp"
#include "bin/auth/write.hpp"
#include "bin/console/console.hpp"
#include "bin/console/style.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/model.hpp"

namespace korvel::auth::fallback {

void notice(std::string_view message) {
    using namespace console::style;
    write_err(
        fmt::format("{} {}\n", colored(accent).paint("◆"), Style{.bold = true}.paint(message)));
}

core::Result<void> ensure(const std::optional<std::string>& model) {
    auto streams = console::streams();
    if (!streams.input || !streams.output || !streams.error) return {};
    if (model) {
        auto choice = provider::model(*model);
        if (!choice || choice->account.provider().is_local()) return {};
        if (TRY(choice->account.is_configured())) return {};
        auto id = choice->account.identifier();
        notice(fmt::format("{} is not logged in; log in to continue", id));
        return login::login(id, std::nullopt);
    }
    if (auto last = provider::last_model(); last && *last) {
        if (TRY((*last)->account.is_configured())) return {};
    }
    for (const auto& entry : provider::providers())
        if (TRY(entry.is_available())) return {};
    notice("No provider is logged in; log in to one to continue");
    return login::login(std::nullopt, std::nullopt);
}

}  // namespace korvel::auth::fallback
