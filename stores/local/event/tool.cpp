/*
 * Converts tool outcomes, their contents and files to stored records and JSON, and back. An
 * outcome holds contents and a content may hold a file, so each `from` overload calls the one for
 * the level below, and the forms nest in the same way. File bytes travel as Base64 text. Reading
 * the JSON checks only its shape; the Base64 is decoded later, when the record is turned back into
 * a session value, which is why that direction returns a Result.
 */
#include "stores/local/event/tool.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/json/any.hpp"

namespace local::event::tool {

namespace json = core::json;
using core::session::Content;
using core::session::ToolOutcome;

namespace {

// Takes any string as `data`. Whether it is Base64 shows only in `from(StoredFile)`, so a record
// can be read without fault and still fail to restore.
constexpr auto file_form = json::record<StoredFile>(
    "struct StoredFile", json::required("media_type", &StoredFile::media_type, json::text),
    json::required("data", &StoredFile::data, json::text));

// A json content accepts any JSON value under "value". A file content keeps its record one level
// down, under "file", so the keys of the file do not mix with those of the content.
constexpr auto content_form = json::family<StoredContent>(
    "internally tagged enum StoredContent", "variant index 0 <= i < 3",
    json::alternative("text", json::record<StoredContent::Text>(
                                  "struct variant StoredContent::Text",
                                  json::required("text", &StoredContent::Text::text, json::text))),
    json::alternative("json", json::record<StoredContent::Json>(
                                  "struct variant StoredContent::Json",
                                  json::required("value", &StoredContent::Json::value, json::any))),
    json::alternative("file", json::record<StoredContent::File>(
                                  "struct variant StoredContent::File",
                                  json::required("file", &StoredContent::File::file, file_form))));

// Builds on content_form and so has to follow it. "contents" is required: an output without any
// content is stored as an empty list, not by leaving the key out.
constexpr auto outcome_form = json::family<StoredOutcome>(
    "internally tagged enum StoredOutcome", "variant index 0 <= i < 3",
    json::alternative("output", json::record<StoredOutcome::Output>(
                                    "struct variant StoredOutcome::Output",
                                    json::required("contents", &StoredOutcome::Output::contents,
                                                   json::list(content_form)))),
    json::alternative("failure",
                      json::record<StoredOutcome::Failure>(
                          "struct variant StoredOutcome::Failure",
                          json::required("message", &StoredOutcome::Failure::message, json::text))),
    json::alternative("not_run",
                      json::record<StoredOutcome::NotRun>(
                          "struct variant StoredOutcome::NotRun",
                          json::required("reason", &StoredOutcome::NotRun::reason, json::text))));

}  // namespace

// Exposed on its own, unlike the form of a content, because files also occur outside tool
// outcomes, as the attachments of a prompt.
json::Read<StoredFile> read_file(const json::Node& node, const json::Reader& reader) {
    return file_form.read(node, reader);
}
void write_file(const StoredFile& file, json::Writer& writer) {
    file_form.write(file, writer);
}
json::Read<StoredOutcome> read_outcome(const json::Node& node, const json::Reader& reader) {
    return outcome_form.read(node, reader);
}
void write_outcome(const StoredOutcome& outcome, json::Writer& writer) {
    outcome_form.write(outcome, writer);
}

// Base64 turns every 3 bytes into 4 characters, so 300 bytes are stored as 400 characters.
StoredFile from(const core::session::File& file) {
    return {file.media_type, core::base64::encode(file.data)};
}

core::Result<core::session::File> from(StoredFile file) {
    auto data = core::base64::decode(file.data);
    // The media type must still be in place here, as the message names it; it is moved out only
    // after the decoding has succeeded.
    if (!data)
        return core::fail(
            fmt::format("invalid data of a {} file: {}", file.media_type, data.error()));
    return core::session::File{std::move(file.media_type), std::move(*data)};
}

// Text and JSON values are copied as they are. A file goes whole to the file overload, and the
// resulting record is wrapped in StoredContent::File.
StoredContent from(const Content& content) {
    return std::visit(
        [](const auto& kind) -> StoredContent {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, Content::Text>)
                return StoredContent::Text{kind.text};
            else if constexpr (std::is_same_v<T, Content::Json>)
                return StoredContent::Json{kind.value};
            else
                return StoredContent::File{from(kind)};
        },
        content.kind);
}

// Only the file branch can fail; the other two return a Result because the branches of a visitor
// share one return type.
core::Result<Content> from(StoredContent content) {
    return std::visit(
        [](auto& kind) -> core::Result<Content> {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, StoredContent::Text>) {
                return Content::Text{std::move(kind.text)};
            } else if constexpr (std::is_same_v<T, StoredContent::Json>) {
                return Content::Json{std::move(kind.value)};
            } else {
                // TRY leaves the lambda with the file's error, which then becomes the result of
                // the visit. On success the file is first made a Content, and the Result is formed
                // from that.
                return Content(TRY(from(std::move(kind.file))));
            }
        },
        content.kind);
}

// The contents keep their order, which the stored list relies on, as it records no positions.
StoredOutcome from(const ToolOutcome& outcome) {
    return std::visit(
        [](const auto& kind) -> StoredOutcome {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, ToolOutcome::Output>) {
                StoredOutcome::Output output;
                output.contents.reserve(kind.contents.size());
                for (const Content& content : kind.contents)
                    output.contents.push_back(from(content));
                return output;
            } else if constexpr (std::is_same_v<T, ToolOutcome::Failure>) {
                return StoredOutcome::Failure{kind.message};
            } else {
                return StoredOutcome::NotRun{kind.reason};
            }
        },
        outcome.kind);
}

// Takes the record by value and empties it while converting. Failure and NotRun merely hand over
// their text, so an error can come only from a file within an Output.
core::Result<ToolOutcome> from(StoredOutcome outcome) {
    return std::visit(
        [](auto& kind) -> core::Result<ToolOutcome> {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, StoredOutcome::Output>) {
                ToolOutcome::Output output;
                output.contents.reserve(kind.contents.size());
                // Non-const, so that each content can be moved from. With three contents of which
                // the second holds bad data, the first is converted, the second returns its error
                // from the lambda, and the third is not looked at.
                for (StoredContent& content : kind.contents)
                    output.contents.push_back(TRY(from(std::move(content))));
                return output;
            } else if constexpr (std::is_same_v<T, StoredOutcome::Failure>) {
                return ToolOutcome::Failure{std::move(kind.message)};
            } else {
                return ToolOutcome::NotRun{std::move(kind.reason)};
            }
        },
        outcome.kind);
}

}  // namespace local::event::tool
