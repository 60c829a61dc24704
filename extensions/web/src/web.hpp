#pragma once

#include "core/extension.hpp"
#include "extensions/web/src/tools/fetch/fetch.hpp"

namespace web {

struct Web {
    // The web extension: its instructions and `web_fetch`.
    static core::extension::Extension extension(tools::fetch::Timeouts timeouts = {});
};

}  // namespace web
