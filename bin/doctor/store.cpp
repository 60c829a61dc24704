#include <filesystem>

#include <fmt/format.h>

#include "bin/doctor/groups.hpp"
#include "bin/provider/account.hpp"
#include "bin/provider/registry.hpp"
#include "bin/store/folders.hpp"
#include "bin/store/shared.hpp"
#include "platform/file_io.hpp"
#include "platform/folders.hpp"
#include "stores/local/blocker.hpp"
#include "stores/local/local.hpp"

namespace korvel::doctor::store {

Findings findings() {
    Findings found;
    if (auto ignored = korvel::store::ignored_data_home())
        found.push_back(Finding::warning(
            fmt::format("XDG_DATA_HOME `{}` is ignored because it is not an absolute path",
                        *ignored),
            "Make it an absolute path, or unset it"));

    auto location = korvel::store::location();
    if (!location) {
        found.push_back(Finding::error(sentence(location.error()),
                                       fmt::format("Set {}", platform::folders::default_variable)));
        return found;
    }
    const auto& path = location->path;
    if (auto blocker = local::blocker(path.parent_path())) {
        found.push_back(
            Finding::error(fmt::format("The database cannot be created at {}: `{}` is not a folder",
                                       path.string(), blocker->string()),
                           "Move it away, or set XDG_DATA_HOME to another folder"));
        return found;
    }
    if (!platform::file_io::metadata(path, true)) {
        found.push_back(
            Finding::ok(fmt::format("The database is created on first use at {}", path.string())));
        return found;
    }
    if (auto probed = platform::file_io::probe_writable(path); !probed) {
        // Permissions are not what a folder in its place needs.
        std::error_code ec;
        bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
        found.push_back(Finding::error(
            fmt::format("Cannot read and write {}: {}", path.string(), probed.error().message()),
            folder ? local::folder_in_place(path) : "Make it readable and writable by your user"));
        return found;
    }
    found.push_back(
        Finding::ok(fmt::format("The database {} can be read and written", path.string())));

    auto shared = korvel::store::shared();
    if (!shared) {
        found.push_back(Finding::error(fmt::format("Cannot open the database: {}", shared.error()),
                                       std::nullopt));
        return found;
    }
    auto settings = (*shared)->load_settings();
    if (!settings) {
        found.push_back(Finding::error(
            fmt::format("Cannot read the settings: {}", settings.error().message), std::nullopt));
        return found;
    }
    if (!*settings) {
        found.push_back(Finding::ok("No model was used yet"));
        return found;
    }
    const auto& model = **settings;
    auto provider = provider::account::qualified(model.provider, model.account);
    auto text = fmt::format("{}/{}:{}", provider, model.name, model.variant);
    auto entry = provider::find(model.provider);
    if (!entry) {
        found.push_back(Finding::warning(
            fmt::format("The last used model {} belongs to the unknown provider `{}`", text,
                        model.provider),
            "Choose another model with `/model` or `korvel -m <model>`"));
    } else if (!(*entry)->is_stored()) {
        found.push_back(Finding::ok(fmt::format("The last used model is {}", text)));
    } else if (auto credential = (*shared)->load_credential(model.provider, model.account);
               !credential) {
        found.push_back(Finding::error(
            fmt::format("Cannot read the credentials: {}", credential.error().message),
            std::nullopt));
    } else if (!*credential) {
        found.push_back(Finding::warning(
            fmt::format("The provider of the last used model {} is not logged in", text),
            fmt::format("korvel auth login --provider {}", provider)));
    } else {
        // Only the saved credential is looked at: the service is not asked whether it takes it.
        found.push_back(Finding::ok(fmt::format(
            "The provider of the last used model {} is logged in (found, not checked)", text)));
    }
    return found;
}

}  // namespace korvel::doctor::store
