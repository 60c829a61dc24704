#pragma once

#include <string>

#include "core/result.hpp"
#include "providers/common/form.hpp"

// The URLs of the browser login, through libcurl's URL parser.
namespace openrouter::url {

using Pairs = provider_common::form::Pairs;

// The absolute URL with the pairs appended to its query, or the parser's message.
core::Result<std::string> with_query(const std::string& url, const Pairs& pairs);

// The query of an absolute URL as written (empty when it has none), or the parser's message.
core::Result<std::string> query(const std::string& url);

}  // namespace openrouter::url
