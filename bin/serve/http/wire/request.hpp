#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/node.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/transport.hpp"

// Readers of what clients send to `serve`: they check form only, never meaning, and answer a
// value or the message of a 400 reply.
namespace korvel::serve::http::wire::request {

template <class T>
using Read = std::expected<T, std::string>;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A file sent with a prompt, its bytes in Base64.
struct Attachment {
    std::string media_type;
    std::string data;
};

Read<core::transport::session::CreateSession> create_session(std::string_view body);
Read<core::transport::session::UpdateSession> update_session(std::string id, std::string_view body);
Read<core::transport::input::Input> input(std::string_view body);
Read<core::store::SessionQuery> query(const Pairs& pairs);
Read<std::uint64_t> from(const Pairs& pairs);

// An unsigned 64-bit decimal number with an optional "+".
Read<std::uint64_t> number(std::string_view name, std::string_view text);
// The text of a JSON string member.
Read<std::string> field(std::string_view name, const core::json::Node& value);
Read<std::vector<core::session::File>> files(const std::vector<Attachment>& attachments);

}  // namespace korvel::serve::http::wire::request
