#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

// The stored forms of tool outcomes, their contents and files.
namespace local::event::tool {

// A file with its bytes as Base64 text.
struct StoredFile {
    std::string media_type;
    std::string data;
};

struct StoredContent {
    struct Text {
        std::string text;
    };
    struct Json {
        nlohmann::json value;
    };
    struct File {
        StoredFile file;
    };
    using Kind = std::variant<Text, Json, File>;
    Kind kind;

    StoredContent() = default;
    template <core::json::AlternativeOf<Kind> T>
    StoredContent(T&& kind) : kind(std::forward<T>(kind)) {}
};

struct StoredOutcome {
    struct Output {
        std::vector<StoredContent> contents;
    };
    struct Failure {
        std::string message;
    };
    struct NotRun {
        std::string reason;
    };
    using Kind = std::variant<Output, Failure, NotRun>;
    Kind kind;

    StoredOutcome() = default;
    template <core::json::AlternativeOf<Kind> T>
    StoredOutcome(T&& kind) : kind(std::forward<T>(kind)) {}
};

StoredFile from(const core::session::File& file);
// Fails with "invalid data of a {media type} file: {fault}" when the data is not strict Base64.
core::Result<core::session::File> from(StoredFile file);
StoredContent from(const core::session::Content& content);
core::Result<core::session::Content> from(StoredContent content);
StoredOutcome from(const core::session::ToolOutcome& outcome);
// Fails with the message of the first file that fails; no partial output is kept.
core::Result<core::session::ToolOutcome> from(StoredOutcome outcome);

// The JSON forms, for the records that hold them.
core::json::Read<StoredFile> read_file(const core::json::Node&, const core::json::Reader&);
void write_file(const StoredFile&, core::json::Writer&);
core::json::Read<StoredOutcome> read_outcome(const core::json::Node&, const core::json::Reader&);
void write_outcome(const StoredOutcome&, core::json::Writer&);

inline constexpr core::json::Custom<StoredFile> file_json{"struct StoredFile", &read_file,
                                                          &write_file};
inline constexpr core::json::Custom<StoredOutcome> outcome_json{
    "internally tagged enum StoredOutcome", &read_outcome, &write_outcome};

}  // namespace local::event::tool
