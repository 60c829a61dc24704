#include "extensions/web/src/web.hpp"

#include <memory>

namespace web {

core::extension::Extension Web::extension(tools::fetch::Timeouts timeouts) {
    core::extension::Extension out{"web", "Web tools that fetch pages over HTTP and HTTPS.", {}};
    out.items.emplace_back(core::extension::ExtensionType::Instructions{
        "Use `web_fetch` to read web pages and call HTTP APIs instead of downloading them or "
        "using `curl` with `terminal`; narrow long pages with `selector`, and download files with "
        "`saveTo`."});
    out.items.emplace_back(std::shared_ptr<core::extension::tool::Tool>(
        std::make_shared<tools::fetch::Fetch>(timeouts)));
    return out;
}

}  // namespace web
