#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "extensions/web/src/tools/fetch/address.hpp"
#include "extensions/web/src/tools/fetch/parameters.hpp"

namespace web::tools::fetch {

// A request whose URL, method and headers were checked.
struct Request {
    Address url;
    std::string method;
    // By name as the caller gave them; names that differ only in case are all sent.
    std::vector<std::pair<std::string, std::string>> headers;

    // The checks in their order: paging, selector with saveTo, URL, scheme, method, headers.
    static core::Result<Request> validate(const Parameters& parameters);
};

}  // namespace web::tools::fetch
