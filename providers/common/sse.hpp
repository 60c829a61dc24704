#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/iterator.hpp"
#include "core/provider_error.hpp"
#include "net/http_client.hpp"

namespace provider_common::http::sse {

// The data text of one event, or the error that ends the stream.
using Item = std::expected<std::string, core::provider::ModelProviderError>;

// The events of a successful response, read as they are pulled. A response that is no event
// stream gives one error ("{label} returned {content type} instead of an event stream: {body}")
// and ends. `label` names the service in messages ("Anthropic").
core::IteratorPtr<Item> events(net::http::Response response, std::string_view label);

}  // namespace provider_common::http::sse
