/*
 * Handles streamed reasoning in two independent ways: Display turns each delta into text to show,
 * and merge joins the pieces of structured details. Display carries the current block's key, the
 * count of closing line feeds and a pending break from one delta to the next, so one object must
 * see the deltas in order. Within it, fragment picks the source of the text, show decides whether
 * a new block begins, and append writes the text and its separation.
 */
#include "providers/openrouter/reasoning.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "providers/common/text.hpp"

namespace openrouter::reasoning {

namespace {

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* found = member(value, key);
    return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The string that a detail shows: the text of "reasoning.text", the summary of
// "reasoning.summary"; none for anything else or an empty one.
const std::string* shown_text(const nlohmann::json& detail) {
    const std::string* type = text_member(detail, "type");
    if (type == nullptr) return nullptr;
    const std::string* text = nullptr;
    if (*type == "reasoning.text")
        text = text_member(detail, "text");
    else if (*type == "reasoning.summary")
        text = text_member(detail, "summary");
    return text != nullptr && !text->empty() ? text : nullptr;
}

std::optional<std::uint64_t> index_of(const nlohmann::json& detail) {
    const nlohmann::json* index = member(detail, "index");
    if (index == nullptr) return std::nullopt;
    // The JSON parser stores a non-negative integer as unsigned, but a value built in code may be
    // signed, so both are accepted. A negative number, 1.0 or a string gives none.
    if (index->is_number_unsigned()) return index->get<std::uint64_t>();
    if (index->is_number_integer() && index->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(index->get<std::int64_t>());
    return std::nullopt;
}

struct CodePoint {
    std::size_t length;
    bool white_space;
    bool line_feed;
};

// An invalid sequence counts as visible text, not as white space. The loops in append move on by
// the length, so it must be above zero for them to end.
CodePoint code_point_at(std::string_view text) {
    auto step = provider_common::text::utf8_step(text);
    bool space = step.valid && core::text::is_white_space(step.code_point);
    return {step.length, space, step.valid && step.code_point == U'\n'};
}

// Both absent, or both present with the same kind and content.
bool same(const nlohmann::json* a, const nlohmann::json* b) {
    if (a == nullptr || b == nullptr) return a == b;
    // The kinds are compared too because the library holds 1 and 1.0 to be equal.
    return a->type() == b->type() && *a == *b;
}

// Type and index must agree, and so must the ids when both pieces have one. An id on one side only
// is no obstacle: a piece with "r1" and one without an id can still merge.
bool mergeable(const nlohmann::json& last, const nlohmann::json& detail) {
    if (!last.is_object() || !detail.is_object()) return false;
    if (!same(member(last, "type"), member(detail, "type"))) return false;
    if (!same(member(last, "index"), member(detail, "index"))) return false;
    const std::string* last_id = text_member(last, "id");
    const std::string* id = text_member(detail, "id");
    if (last_id != nullptr && id != nullptr && *last_id != *id) return false;
    const std::string* type = text_member(detail, "type");
    if (type != nullptr && *type == "reasoning.encrypted") {
        // Encrypted pieces carry no text to join: only a shared identity makes them one.
        const nlohmann::json* last_index = member(last, "index");
        const nlohmann::json* index = member(detail, "index");
        // Two null indexes pass the check above but identify nothing, so they do not count here.
        bool same_index = last_index != nullptr && index != nullptr && !index->is_null() &&
                          same(last_index, index);
        bool same_id = last_id != nullptr && id != nullptr && *last_id == *id;
        if (!same_index && !same_id) return false;
    }
    return true;
}

}  // namespace

std::string Display::fragment(std::optional<std::string_view> reasoning,
                              const std::vector<nlohmann::json>& details) {
    std::vector<std::pair<const nlohmann::json*, const std::string*>> visible;
    for (const nlohmann::json& detail : details)
        if (const std::string* text = shown_text(detail)) visible.emplace_back(&detail, text);

    std::string output;
    if (!reasoning || reasoning->empty()) {
        for (const auto& [detail, text] : visible)
            show(*detail, *text, output);
        return output;
    }
    // With one visible detail the plain text is shown even if the two differ; the detail only
    // gives the block its identity.
    if (visible.size() == 1) {
        show(*visible.front().first, *reasoning, output);
        return output;
    }
    // Several details are shown one by one only if their texts add up to the plain text, as "ab"
    // and "c" do for "abc".
    std::string joined;
    for (const auto& [detail, text] : visible)
        joined += *text;
    if (!visible.empty() && joined == *reasoning) {
        for (const auto& [detail, text] : visible)
            show(*detail, *text, output);
        return output;
    }
    // The reasoning text does not line up with the details: show it as it came.
    if (!visible.empty()) key_.reset();
    append(*reasoning, output);
    return output;
}

void Display::show(const nlohmann::json& element, std::string_view text, std::string& output) {
    // The type can be dereferenced because fragment passes only elements that shown_text accepted,
    // and those have a string type.
    Key key{index_of(element), *text_member(element, "type"), std::nullopt};
    if (const std::string* id = text_member(element, "id"); id != nullptr && !id->empty())
        key.id = *id;

    // There is no key at the start or after fragment dropped it, and then the text follows without
    // asking for a break.
    if (!key_) {
        key_ = std::move(key);
    } else {
        bool new_block = false;
        // Ids are compared first, and indexes only when an id is missing on either side. With
        // neither in common nothing proves a new block, so a change of type then replaces the key
        // without a break.
        if (key_->id && key.id)
            new_block = *key_->id != *key.id ||
                        (key_->index && key.index && *key_->index != *key.index) ||
                        key_->type != key.type;
        else if (key_->index && key.index)
            new_block = *key_->index != *key.index || key_->type != key.type;

        if (new_block) {
            break_pending_ = true;
            key_ = std::move(key);
        } else if (key_->type == key.type) {
            // The key collects what later pieces add: index 0 without an id, then "r1" without an
            // index, becomes index 0 with "r1".
            if (key.index) key_->index = key.index;
            if (key.id) key_->id = std::move(key.id);
        } else {
            key_ = std::move(key);
        }
    }
    append(text, output);
}

void Display::append(std::string_view text, std::string& output) {
    // The break waits for visible text, so white space alone does not trigger it. Line feeds
    // already shown and those leading the new text count towards the two: one of each adds
    // nothing, none at all adds two.
    if (break_pending_) {
        int leading = 0;
        bool visible = false;
        for (std::size_t at = 0; at < text.size();) {
            CodePoint c = code_point_at(text.substr(at));
            if (!c.white_space) {
                visible = true;
                break;
            }
            if (c.line_feed) ++leading;
            at += c.length;
        }
        if (visible && leading + newlines_ < 2)
            output.append(static_cast<std::size_t>(2 - leading - newlines_), '\n');
    }
    for (std::size_t at = 0; at < text.size();) {
        CodePoint c = code_point_at(text.substr(at));
        if (c.line_feed) {
            // Spaces leave the count alone, so a line feed, a space and a line feed still count as
            // two.
            newlines_ = std::min(newlines_ + 1, 2);
        } else if (!c.white_space) {
            newlines_ = 0;
            break_pending_ = false;
        }
        at += c.length;
    }
    output += text;
}

void merge(std::vector<nlohmann::json>& details, const nlohmann::json& detail) {
    if (details.empty() || !mergeable(details.back(), detail)) {
        details.push_back(detail);
        return;
    }
    nlohmann::json& last = details.back();
    for (const auto& [key, value] : detail.items()) {
        // A null in a later piece must not wipe out a value that an earlier one gave.
        if (value.is_null()) continue;
        bool joined = key == "text" || key == "summary" || key == "data";
        auto existing = last.find(key);
        // These strings grow by appending, "Hel" and "lo" giving "Hello"; otherwise the latest
        // value wins.
        if (joined && value.is_string() && existing != last.end() && existing->is_string())
            existing->get_ref<std::string&>() += value.get_ref<const std::string&>();
        else
            last[key] = value;
    }
}

}  // namespace openrouter::reasoning
