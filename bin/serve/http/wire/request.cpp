/*
 * Turns JSON bodies and decoded query pairs into the requests that the transport and the store
 * take, or into the message that tells the client what was wrong. Create and input bodies go
 * through a declared form into a private struct, then have their attachments decoded and are moved
 * into the transport's type. An update body is first kept as a map of raw nodes, because its
 * members are checked one at a time and a null has a meaning of its own there. Reading stops at
 * the first fault, so the order of the checks decides which message a client sees.
 */
#include "bin/serve/http/wire/request.hpp"

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "bin/serve/http/wire/time.hpp"
#include "core/base64.hpp"
#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "core/text.hpp"

namespace korvel::serve::http::wire::request {

namespace json = core::json;
using core::store::settings::SelectedModel;

namespace {

struct CreateBody {
    std::string prompt;
    std::vector<Attachment> attachments;
    std::optional<std::string> system;
    std::optional<SelectedModel> model;
    std::optional<std::filesystem::path> workspace;
    std::optional<std::string> mode;
};

struct PromptBody {
    std::string text;
    std::vector<Attachment> attachments;
    std::optional<std::string> system;
};

struct CommandBody {
    std::string name;
    // Stands when the body has no `arguments`, so a bare command carries the JSON string "" and
    // not null.
    nlohmann::json arguments = "";
};

using InputBody = std::variant<PromptBody, CommandBody>;

// Serves both `create_form`, through `path_kind`, and the `workspace` member of an update. It does
// not look for NUL bytes; callers do that with `refuse_nul` once the path is read.
json::Read<std::filesystem::path> read_path(const json::Node& node, const json::Reader& reader) {
    if (node.kind != json::Node::Kind::String)
        return std::unexpected(reader.invalid_type(node, "path string"));
    return std::filesystem::path(node.text);
}

void write_path(const std::filesystem::path& path, json::Writer& writer) {
    writer.string(path.string());
}

constexpr json::Custom<std::filesystem::path> path_kind{"path string", read_path, write_path};

// A member's value kept as parsed, for the update body that is read member by member.
json::Read<json::Node> read_node(const json::Node& node, const json::Reader& reader) {
    // The kept node is read later by another reader, so a broken value has to be refused here,
    // where the body's own reader can still report it.
    if (!json::intact(node)) return std::unexpected(reader.syntax());
    return node;
}

void write_node(const json::Node&, json::Writer&) {}

constexpr json::Custom<json::Node> node_kind{"any valid JSON value", read_node, write_node};

// Used inside `create_form` and directly on a node by `update_session`. A null `account` reads as
// absent, while a null `variant` is a type error. The order of the entries matters: a model may
// also come as an array, so `["p", "acc", "n", "v", true]` fills them from first to last.
constexpr auto model_form =
    json::record<SelectedModel>("struct Model",
                                json::required("provider", &SelectedModel::provider, json::text),
                                json::optional("account", &SelectedModel::account, json::text),
                                json::required("name", &SelectedModel::name, json::text),
                                json::required("variant", &SelectedModel::variant, json::text),
                                json::defaulted("fast", &SelectedModel::fast, json::flag))
        .refusing_unknown();

// Leaves `data` as Base64 text; `files` decodes it after the whole body has been read, so a bad
// encoding is reported without a line and column.
constexpr auto attachment_form =
    json::record<Attachment>("struct Attachment",
                             json::required("media_type", &Attachment::media_type, json::text),
                             json::required("data", &Attachment::data, json::text))
        .refusing_unknown();

// The order of these entries is visible to clients: it is the order of an array body and of the
// names listed in the message for an unknown field. Reordering them changes both.
constexpr auto create_form =
    json::record<CreateBody>(
        "struct Body", json::required("prompt", &CreateBody::prompt, json::text),
        json::defaulted("attachments", &CreateBody::attachments, json::list(attachment_form)),
        json::optional("system", &CreateBody::system, json::text),
        json::optional("model", &CreateBody::model, model_form),
        json::optional("workspace", &CreateBody::workspace, path_kind),
        json::optional("mode", &CreateBody::mode, json::text))
        .refusing_unknown();

// The member `type` picks the alternative and may stand anywhere in the object. The other members
// are then held to that alternative's record, so `attachments` in a command is refused as unknown.
constexpr auto input_form = json::family<InputBody>(
    "internally tagged enum Body", "",
    json::alternative(
        "prompt",
        json::record<PromptBody>(
            "struct Prompt", json::required("text", &PromptBody::text, json::text),
            json::defaulted("attachments", &PromptBody::attachments, json::list(attachment_form)),
            json::optional("system", &PromptBody::system, json::text))
            .refusing_unknown()),
    json::alternative("command",
                      json::record<CommandBody>(
                          "struct Command", json::required("name", &CommandBody::name, json::text),
                          json::defaulted("arguments", &CommandBody::arguments, json::any))
                          .refusing_unknown()));

// Takes any member name and leaves the values unread, which lets `update_session` tell a null
// member from an absent one and word its own refusals.
constexpr auto update_form = json::map_of(node_kind);

// Reads a whole body by `form`. The rendered fault carries the line and column within `text`, and
// the prefix sets it apart from faults in single members, which go through `invalid`.
template <class T>
Read<T> body(const auto& form, std::string_view text) {
    auto value = json::read_text(form, text);
    if (!value) return std::unexpected(fmt::format("invalid body: {}", value.error().render()));
    return std::move(*value);
}

std::string invalid(std::string_view name, const json::Fault& fault) {
    return fmt::format("invalid `{}`: {}", name, fault.render());
}

// A path cut at a NUL byte by the system would name another file, so such a path is refused.
std::optional<std::string> refuse_nul(std::string_view name,
                                      const std::optional<std::filesystem::path>& path) {
    // An absent path has nothing to refuse. Callers holding a plain path pass it too, through the
    // implicit conversion to an optional.
    if (!path) return std::nullopt;
    return core::text::refuse_nul(name, path->native());
}

// Two different refusals can come from here: text that is no number, and a number that
// `wire::time` cannot represent. For example 18446744073709551615 fits 64 bits but is out of range
// as a time. On success the optional inside is filled.
Read<std::optional<core::Time>> time_of(std::string_view name, std::string_view text) {
    auto count = number(name, text);
    if (!count) return std::unexpected(std::move(count).error());
    // The qualifier is needed: within this initializer a bare `time` would name the variable being
    // declared.
    auto time = wire::time(*count);
    if (!time) return std::unexpected(fmt::format("`{}` is out of range, not `{}`", name, text));
    return time;
}

}  // namespace

// Decodes in order and gives up at the first bad attachment, so the result has one file for each
// attachment or there is no result. An empty `data` gives a file of no bytes.
Read<std::vector<core::session::File>> files(const std::vector<Attachment>& attachments) {
    using Fault = core::base64::Fault;
    std::vector<core::session::File> out;
    out.reserve(attachments.size());
    for (const auto& attachment : attachments) {
        auto bytes = core::base64::decode_strict(attachment.data);
        if (!bytes) {
            const Fault& fault = bytes.error();
            std::string message;
            // The fault's numbers mean different things by kind: for `Length` the offset is
            // reported as the input's length. Symbols are printed as byte values, so a newline in
            // `aG\nk=` reads "Invalid symbol 10, offset 2."
            switch (fault.kind) {
                case Fault::Kind::Symbol:
                    message =
                        fmt::format("Invalid symbol {}, offset {}.", fault.symbol, fault.offset);
                    break;
                case Fault::Kind::Length:
                    message = fmt::format("Invalid input length: {}", fault.offset);
                    break;
                case Fault::Kind::LastSymbol:
                    message = fmt::format("Invalid last symbol {}, offset {}.", fault.symbol,
                                          fault.offset);
                    break;
                case Fault::Kind::Padding:
                    message = "Invalid padding";
                    break;
            }
            return std::unexpected(fmt::format("the data of a {} attachment is not Base64: {}",
                                               attachment.media_type, message));
        }
        // The media type is copied because the attachments are const here; the decoded bytes are
        // moved.
        out.push_back({attachment.media_type, std::move(*bytes)});
    }
    return out;
}

// Checks run in the order shape, workspace, attachments. A body with both a NUL in its workspace
// and bad Base64 is thus answered about the workspace, before any decoding is done.
Read<core::transport::session::CreateSession> create_session(std::string_view text) {
    auto read = body<CreateBody>(create_form, text);
    if (!read) return std::unexpected(std::move(read).error());
    if (auto refused = refuse_nul("workspace", read->workspace))
        return std::unexpected(std::move(*refused));
    auto attachments = files(read->attachments);
    if (!attachments) return std::unexpected(std::move(attachments).error());
    return core::transport::session::CreateSession{
        .prompt = std::move(read->prompt),
        .attachments = std::move(*attachments),
        .system = std::move(read->system),
        .model = std::move(read->model),
        .workspace = std::move(read->workspace),
        .mode = std::move(read->mode),
    };
}

Read<core::transport::input::Input> input(std::string_view text) {
    auto read = body<InputBody>(input_form, text);
    if (!read) return std::unexpected(std::move(read).error());
    // `InputBody` has just two alternatives, so once this test fails the `std::get` below cannot
    // throw.
    if (auto* command = std::get_if<CommandBody>(&*read))
        return core::transport::input::Input::Command{std::move(command->name),
                                                      std::move(command->arguments)};
    auto& prompt = std::get<PromptBody>(*read);
    auto attachments = files(prompt.attachments);
    if (!attachments) return std::unexpected(std::move(attachments).error());
    return core::transport::input::Input::Prompt{std::move(prompt.text), std::move(*attachments),
                                                 std::move(prompt.system)};
}

// Members left out stay unset in the result, which is how "leave unchanged" differs from a new
// value. `variant` is handled before the others whatever its name's order: `{"mode": 2, "variant":
// 3}` is refused for `variant`.
Read<core::transport::session::UpdateSession> update_session(std::string id,
                                                             std::string_view text) {
    auto members = body<std::map<std::string, json::Node>>(update_form, text);
    if (!members) return std::unexpected(std::move(members).error());
    core::transport::session::UpdateSession update{.id = std::move(id)};
    if (auto variant = members->find("variant"); variant != members->end()) {
        // Null is accepted for this member alone. It sets the outer optional and leaves the inner
        // one empty, meaning the variant is to be cleared; assigning `std::nullopt` would instead
        // look like a member that was not sent.
        if (variant->second.kind == json::Node::Kind::Null) {
            update.variant = std::optional<std::string>();
        } else {
            auto value = field("variant", variant->second);
            if (!value) return std::unexpected(std::move(value).error());
            update.variant = std::move(*value);
        }
        // Must go before the loop below, which has no branch for `variant` and would refuse it as
        // unknown, or as not removable when null.
        members->erase(variant);
    }
    // Faults from this reader render without a line and column, since the nodes are read apart
    // from the body's text.
    const json::Reader reader = json::Reader::parameters();
    for (const auto& [name, value] : *members) {  // std::map: ascending byte order
        // Comes before the name is looked at, so `{"other": null}` is answered with "cannot be
        // removed" and not "unknown field".
        if (value.kind == json::Node::Kind::Null)
            return std::unexpected(fmt::format("`{}` cannot be removed", name));
        if (name == "mode" || name == "title") {
            auto text = field(name, value);
            if (!text) return std::unexpected(std::move(text).error());
            (name == "mode" ? update.mode : update.title) = std::move(*text);
        } else if (name == "model") {
            auto model = model_form.read(value, reader);
            if (!model) return std::unexpected(invalid(name, model.error()));
            update.model = std::move(*model);
        } else if (name == "workspace") {
            auto path = read_path(value, reader);
            if (!path) return std::unexpected(invalid(name, path.error()));
            // The call gets a temporary optional with a copy of the path, so `path` is still whole
            // when it is moved below.
            if (auto refused = refuse_nul(name, *path)) return std::unexpected(std::move(*refused));
            update.workspace = std::move(*path);
        } else {
            return std::unexpected(fmt::format("unknown field `{}`", name));
        }
    }
    return update;
}

// Pairs are applied from left to right and a repeated name overwrites the earlier value, so
// `limit=5&limit=+7` gives 7. An earlier duplicate must still be valid, as its fault ends the
// reading. Names and the values of `order` are matched by exact case.
Read<core::store::SessionQuery> query(const Pairs& pairs) {
    // 20 holds when no `limit` is given; the other members start from the defaults of
    // `SessionQuery`.
    core::store::SessionQuery query{.limit = 20};
    for (const auto& [name, value] : pairs) {
        if (name == "page") {
            query.page = value;
        } else if (name == "order") {
            if (value == "newest_first")
                query.order = core::store::Order::NewestFirst;
            else if (value == "oldest_first")
                query.order = core::store::Order::OldestFirst;
            else
                return std::unexpected(fmt::format(
                    "`order` must be `newest_first` or `oldest_first`, not `{}`", value));
        } else if (name == "limit") {
            auto limit = number(name, value);
            if (!limit) return std::unexpected(std::move(limit).error());
            query.limit = static_cast<std::size_t>(*limit);
        } else if (name == "created_after" || name == "created_before") {
            auto time = time_of(name, value);
            if (!time) return std::unexpected(std::move(time).error());
            (name == "created_after" ? query.created_after : query.created_before) = *time;
        } else if (name == "id_prefix") {
            query.id_prefix = value;
        } else if (name == "directory") {
            // Checked before it is stored, under the parameter's own name, so the message begins
            // with "directory".
            if (auto refused = refuse_nul(name, std::filesystem::path(value)))
                return std::unexpected(std::move(*refused));
            query.directory = std::filesystem::path(value);
        } else {
            return std::unexpected(fmt::format("unknown query parameter `{}`", name));
        }
    }
    return query;
}

// Without pairs the answer is 0, the first index. The last `from` wins, and parameters that
// `query` knows, such as `limit`, are refused here.
Read<std::uint64_t> from(const Pairs& pairs) {
    std::uint64_t index = 0;
    for (const auto& [name, value] : pairs) {
        if (name != "from")
            return std::unexpected(fmt::format("unknown query parameter `{}`", name));
        auto n = number(name, value);
        if (!n) return std::unexpected(std::move(n).error());
        index = *n;
    }
    return index;
}

Read<std::uint64_t> number(std::string_view name, std::string_view text) {
    // Takes off one sign at most: "++7" leaves "+7", which fails the digit check, and a lone "+"
    // leaves nothing and fails too.
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    // Needed in addition to `from_chars`, which stops quietly at the first character it cannot
    // use. Spaces, a minus and a decimal point are refused here; leading zeros pass, so "0009" is
    // 9.
    bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == digits.npos;
    if (all_digits) {
        auto [at, error] = std::from_chars(digits.data(), end, value);
        // Digits alone may still overflow: 18446744073709551616 is one above the largest value and
        // comes back with an error code.
        if (error == std::errc() && at == end) return value;
    }
    return std::unexpected(fmt::format("`{}` must be a number, not `{}`", name, text));
}

// Reads `variant`, `mode` and `title` of an update. An empty string is accepted, as form is
// checked here and not meaning.
Read<std::string> field(std::string_view name, const json::Node& value) {
    if (value.kind == json::Node::Kind::String) return value.text;
    return std::unexpected(
        invalid(name, json::Reader::parameters().invalid_type(value, "a string")));
}

}  // namespace korvel::serve::http::wire::request
