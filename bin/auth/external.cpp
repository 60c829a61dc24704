#include "bin/auth/external.hpp"

#include <fmt/format.h>

#include "bin/auth/success.hpp"
#include "bin/console/prompt/prompt.hpp"

namespace korvel::auth::external {

core::Result<void> run(const provider::account::Account& account, bool logout) {
    using console::style::plain;
    const auto& hook = std::get<provider::External>(account.provider().kind);
    bool logged_in = TRY(account.is_configured());
    auto id = account.identifier();
    bool created = false;
    if (!logout) {
        if (logged_in) {
            success({account_piece(id), {" is logged in already", plain}});
            return {};
        }
        // Its own login talks to the user: without a terminal it would wait for ever, after a
        // download of its program.
        if (!console::prompt::is_interactive())
            return core::fail(fmt::format(
                "{}: logins need a terminal; run `korvel auth login --provider {}` in one", id,
                id));
        created = TRY(account.create_directory());
    } else if (!logged_in) {
        TRY_VOID(account.remove_directory());
        return core::fail(fmt::format("{}: not logged in", id));
    }
    auto folder = TRY(account.directory());
    auto done = hook.authenticate(logout, folder);
    if (!done) {
        if (created) (void)account.remove_directory();
        return std::unexpected(account.error(done.error()));
    }
    if (logout) {
        account.forget_login();
        TRY_VOID(account.remove_directory());
    }
    success({{logout ? "Logged out" : "Logged in", plain},
             {logout ? " of " : " to ", plain},
             account_piece(id)});
    return {};
}

}  // namespace korvel::auth::external
