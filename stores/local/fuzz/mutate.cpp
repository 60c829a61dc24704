// Mutations of stored events for the fuzz driver: changes of the JSON tree that keep it JSON,
// and byte changes with pieces of JSON and of the stored forms.

#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fuzz/driver.hpp"

namespace {

// Pieces of JSON and of the stored forms that random bytes rarely hit.
const char* const tokens[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\",
    "null",
    "true",
    "false",
    "-",
    "0",
    "-0",
    "1.5",
    "1e400",
    "-1",
    "18446744073709551615",
    "18446744073709551616",
    "9223372036854775808",
    "\"type\"",
    "\"type\":",
    "\"\\u0000\"",
    "\"\\uD800\"",
    "\"\\uDC00\"",
    "\"\\uD83D\\uDE00\"",
    "\"prompt\"",
    "\"task\"",
    "\"event\"",
    "\"output\"",
    "\"contents\"",
    "\"file\"",
    "\"data\"",
    "\"AQ==\"",
    "\"retryable\"",
    "\"after\"",
    "\"secs\"",
    "\"nanos\"",
    "\"other\"",
    "\"style\"",
    "\"color\"",
    "\"since\"",
    " ",
    "\n",
    "\xff",
    "\xc3\xa9",
};

// Keys and names of the stored forms, for mutations that keep the text JSON.
const char* const words[] = {
    "type",
    "prompt",
    "tool_start",
    "tool_result",
    "interrupt",
    "workspace_changed",
    "title",
    "rollback",
    "compaction",
    "task",
    "invocation",
    "response",
    "completion",
    "provider",
    "model",
    "name",
    "variant",
    "context_window",
    "max_output_tokens",
    "fast_mode",
    "fast",
    "system",
    "text",
    "attachments",
    "media_type",
    "data",
    "id",
    "outcome",
    "output",
    "failure",
    "not_run",
    "contents",
    "json",
    "value",
    "file",
    "message",
    "reason",
    "workspace",
    "directory",
    "home",
    "generation",
    "usage",
    "to",
    "summary",
    "event",
    "info",
    "error",
    "stop_reason",
    "request_id",
    "input",
    "cost",
    "thinking",
    "provider_state",
    "state",
    "display",
    "tool_call",
    "arguments",
    "config",
    "api",
    "status",
    "retryable",
    "after",
    "secs",
    "nanos",
    "other",
    "end_turn",
    "style",
    "color",
    "background",
    "bold",
    "red",
    "gray",
    "since",
    "until",
    "spinner",
    "link",
    "url",
    "elapsed",
    "code",
    "language",
    "AQID",
    "AQ==",
    "",
};

using Tree = nlohmann::ordered_json;

Tree random_scalar(std::mt19937_64& random) {
    switch (random() % 9) {
        case 0:
            return nullptr;
        case 1:
            return random() % 2 == 0;
        case 2:
            return static_cast<std::uint64_t>(random() % 16);
        case 3:
            return static_cast<std::int64_t>(-1 - static_cast<std::int64_t>(random() % 4));
        case 4:
            return std::uint64_t{1} << (random() % 64);
        case 5:
            return static_cast<double>(random() % 1000) / 8;
        case 6:
            return Tree::array();
        case 7:
            return Tree::object();
        default:
            return words[random() % std::size(words)];
    }
}

// Changes one value somewhere in the tree.
void mutate_tree(Tree& tree, std::mt19937_64& random) {
    Tree* node = &tree;
    while ((node->is_object() || node->is_array()) && !node->empty() && random() % 3 != 0) {
        auto it = node->begin();
        std::advance(it, random() % node->size());
        node = &*it;
    }
    switch (random() % 6) {
        case 0:
            *node = random_scalar(random);
            break;
        case 1:
            if (node->is_object())
                (*node)[words[random() % std::size(words)]] = random_scalar(random);
            else if (node->is_array())
                node->push_back(random_scalar(random));
            else
                *node = words[random() % std::size(words)];
            break;
        case 2:
            if (node->is_object() && !node->empty()) {
                auto it = node->begin();
                std::advance(it, random() % node->size());
                node->erase(it);
            } else if (node->is_array() && !node->empty()) {
                node->erase(node->begin() + static_cast<std::ptrdiff_t>(random() % node->size()));
            }
            break;
        case 3:
            if (node->is_object() && node->contains("type"))
                *node = Tree{{"type", "task"}, {"id", "t"}, {"event", *node}};
            break;
        case 4:
            if (node->is_object() && node->size() > 1) {  // the same members in another order
                Tree moved = Tree::object();
                std::vector<std::pair<std::string, Tree>> members;
                for (auto& [key, value] : node->items())
                    members.emplace_back(key, value);
                std::shuffle(members.begin(), members.end(), random);
                for (auto& [key, value] : members)
                    moved[key] = std::move(value);
                *node = std::move(moved);
            }
            break;
        default:
            if (node->is_object()) {  // the array form
                Tree items = Tree::array();
                for (auto& [key, value] : node->items())
                    items.push_back(value);
                *node = std::move(items);
            }
            break;
    }
}

}  // namespace

std::string fuzz_mutate(std::string text, const std::vector<std::string>& pool,
                        std::mt19937_64& random) {
    if (random() % 2 == 0) {
        Tree tree = Tree::parse(text, nullptr, false);
        if (!tree.is_discarded()) {
            int steps = 1 + static_cast<int>(random() % 3);
            for (int step = 0; step < steps; ++step)
                mutate_tree(tree, random);
            return tree.dump(-1, ' ', false, Tree::error_handler_t::replace);
        }
    }
    auto pick = [&](std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    int steps = 1 + static_cast<int>(pick(6));
    for (int step = 0; step < steps; ++step) {
        std::size_t at = pick(text.size() + 1);
        switch (pick(7)) {
            case 0:  // flip a byte
                if (!text.empty()) text[pick(text.size())] ^= static_cast<char>(1 << pick(8));
                break;
            case 1:  // insert a token
                text.insert(at, tokens[pick(std::size(tokens))]);
                break;
            case 2:  // delete a range
                if (!text.empty()) text.erase(pick(text.size()), 1 + pick(8));
                break;
            case 3: {  // repeat a range
                if (text.empty()) break;
                std::size_t from = pick(text.size());
                text.insert(at, text.substr(from, 1 + pick(32)));
                break;
            }
            case 4: {  // splice in a piece of another input
                const std::string& other = pool[pick(pool.size())];
                if (other.empty()) break;
                std::size_t from = pick(other.size());
                text.insert(at, other.substr(from, 1 + pick(64)));
                break;
            }
            case 5:  // cut short
                text.resize(at);
                break;
            default:  // replace a byte with a random one
                if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
                break;
        }
    }
    return text;
}
