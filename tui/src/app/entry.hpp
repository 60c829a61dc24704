#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/span.hpp"
#include "core/variant.hpp"

namespace tui::app::entry {

// A tool call as the transcript shows it.
struct ToolCall {
    core::Spans view;
    std::optional<std::string> failure;  // why it did not succeed; none when it did
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// One finished transcript entry.
struct Entry {
    struct User {
        std::string text;
        friend bool operator==(const User&, const User&) = default;
    };
    struct Thinking {
        std::string text;
        friend bool operator==(const Thinking&, const Thinking&) = default;
    };
    struct Tool {
        ToolCall call;
        friend bool operator==(const Tool&, const Tool&) = default;
    };
    struct Response {
        std::string text;  // Markdown
        friend bool operator==(const Response&, const Response&) = default;
    };
    struct Notice {
        std::string text;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    struct View {
        core::Spans view;
        friend bool operator==(const View&, const View&) = default;
    };
    struct Divider {
        std::string text;
        friend bool operator==(const Divider&, const Divider&) = default;
    };

    using Kind = std::variant<User, Thinking, Tool, Response, Notice, View, Divider>;
    Kind kind;

    template <core::KindOf<Entry, Kind> T>
    Entry(T&& kind) : kind(std::forward<T>(kind)) {}

    friend bool operator==(const Entry&, const Entry&) = default;
};

// One piece of a reply's transcript output.
struct Output {
    struct Entry {
        entry::Entry entry;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // Answer text when `response`, thinking otherwise.
    struct Stream {
        std::string text;
        bool response = true;
        friend bool operator==(const Stream&, const Stream&) = default;
    };
    struct ToolStart {
        core::Spans view;
        friend bool operator==(const ToolStart&, const ToolStart&) = default;
    };
    struct ToolUpdate {
        core::Spans view;
        friend bool operator==(const ToolUpdate&, const ToolUpdate&) = default;
    };
    // The open text or thinking stream, or the running call, is over.
    struct EndStream {
        friend bool operator==(const EndStream&, const EndStream&) = default;
    };

    using Kind = std::variant<Entry, Stream, ToolStart, ToolUpdate, EndStream>;
    Kind kind;

    template <core::KindOf<Output, Kind> T>
    Output(T&& kind) : kind(std::forward<T>(kind)) {}

    friend bool operator==(const Output&, const Output&) = default;
};

}  // namespace tui::app::entry
