/*
 * Builds the model list of an Ollama server, one row per model and thinking variant. The names
 * come from api/tags; api/show is then asked about each of them by several threads at once, and
 * the rows are put together on the calling thread in the server's order. A row's context window is
 * the configured num_ctx, capped by the architecture, or else the one of the loaded model from
 * api/ps. A failure of api/tags or api/show fails the whole listing, while a failed api/ps just
 * leaves windows unknown.
 */
#include "providers/ollama/models.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "core/text.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/text.hpp"
#include "providers/ollama/http.hpp"

namespace ollama::models {

namespace {

namespace json = core::json;

struct Tag {
    std::string name;
};

struct Tags {
    std::vector<Tag> models;
};

// The values stay raw JSON because booleans and strings are both accepted; variants() sorts them
// out and passes over other types.
struct Thinking {
    std::vector<nlohmann::json> values;
};

// For capabilities, absent and empty differ: a model without the member is listed, one with an
// empty list is left out, since "completion" is not in it.
struct Show {
    std::optional<std::vector<std::string>> capabilities;
    std::optional<Thinking> thinking;
    std::map<std::string, nlohmann::json> model_info;
    std::optional<std::string> parameters;
};

struct RunningModel {
    std::string name;
    std::string model;
    std::optional<std::uint64_t> context_length;
};

struct Running {
    std::vector<RunningModel> models;
};

constexpr auto tag_form =
    json::record<Tag>("struct Tag", json::required("name", &Tag::name, json::text));

// An answer without "models" reads as an empty list, whereas a listed model without a name makes
// the whole answer invalid.
constexpr auto tags_form = json::record<Tags>(
    "struct Tags", json::defaulted("models", &Tags::models, json::list(tag_form)));

constexpr auto thinking_form = json::record<Thinking>(
    "struct Thinking", json::defaulted("values", &Thinking::values, json::list(json::any)));

constexpr auto show_form = json::record<Show>(
    "struct Show", json::optional("capabilities", &Show::capabilities, json::list(json::text)),
    json::optional("thinking", &Show::thinking, thinking_form),
    json::defaulted("model_info", &Show::model_info, json::map_of(json::any)),
    json::optional("parameters", &Show::parameters, json::text));

constexpr auto running_model_form = json::record<RunningModel>(
    "struct RunningModel", json::defaulted("name", &RunningModel::name, json::text),
    json::defaulted("model", &RunningModel::model, json::text),
    json::optional("context_length", &RunningModel::context_length, json::u64));

constexpr auto running_form = json::record<Running>(
    "struct Running", json::defaulted("models", &Running::models, json::list(running_model_form)));

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The white-space-separated words of a line, by the Unicode White_Space property.
std::vector<std::string_view> words(std::string_view line) {
    // The views point into the line's own text and are valid only as long as that text is. start
    // is npos between words and otherwise the offset where the current word began.
    std::vector<std::string_view> found;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < line.size();) {
        // Steps by whole code points, so a multi-byte space separates words too. Bytes that are
        // not valid UTF-8 count as part of a word.
        auto step = provider_common::text::utf8_step(line.substr(at));
        bool blank = step.valid && core::text::is_white_space(step.code_point);
        if (blank && start != std::string_view::npos) {
            found.push_back(line.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = at;
        }
        at += step.length;
    }
    // A word that runs to the end of the line meets no blank to close it.
    if (start != std::string_view::npos) found.push_back(line.substr(start));
    return found;
}

// An optional "+" and decimal digits that fit 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
    // from_chars takes no plus sign, so a single one is removed first. "+8192" gives 8192, while
    // "+", "++1" and "-1" give nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be too many: 18446744073709551616, which is 2 to the 64th, is
    // reported as out of range and gives nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The first "num_ctx N" line of a parameter file.
std::optional<std::uint64_t> num_ctx(std::string_view parameters) {
    while (!parameters.empty()) {
        std::size_t feed = parameters.find('\n');
        std::string_view line = parameters.substr(0, feed);
        parameters =
            feed == std::string_view::npos ? std::string_view() : parameters.substr(feed + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto tokens = words(line);
        if (tokens.size() < 2 || tokens[0] != "num_ctx") continue;
        // A num_ctx line whose value is no number is passed over, so "num_ctx x" followed by
        // "num_ctx 4096" gives 4096. Words after the value are ignored.
        if (auto value = unsigned_number(tokens[1])) return value;
    }
    return std::nullopt;
}

// The architecture's own context length, which caps a configured one.
std::optional<std::uint64_t> architecture_limit(const std::map<std::string, nlohmann::json>& info) {
    auto architecture = info.find("general.architecture");
    if (architecture == info.end() || !architecture->second.is_string()) return std::nullopt;
    // The key depends on the architecture: with "llama" the length is looked up under
    // "llama.context_length".
    auto length = info.find(
        fmt::format("{}.context_length", architecture->second.get_ref<const std::string&>()));
    if (length == info.end()) return std::nullopt;
    const auto& value = length->second;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Takes a signed integer when it is not negative. Negative numbers, fractions and other types
    // mean that no limit is known.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

std::vector<std::string> variants(const Show& show) {
    std::vector<std::string> list;
    // A thinking record decides alone when there is one, even with no usable value in it; the
    // capability list is consulted just when the record is absent.
    if (show.thinking) {
        for (const auto& value : show.thinking->values) {
            if (value.is_boolean()) {
                list.push_back(value.get<bool>() ? "on" : "off");
            } else if (value.is_string()) {
                auto trimmed = core::text::trim(value.get_ref<const std::string&>());
                if (!trimmed.empty()) list.emplace_back(trimmed);
            }
        }
    } else if (show.capabilities && contains(*show.capabilities, "thinking")) {
        list = {"on", "off"};
    }
    // Equal neighbours collapse, so true followed by "on" gives a single "on".
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // Keeps the list from being empty, as run() makes one row per variant and a model without any
    // would vanish.
    if (list.empty()) list.push_back("default");
    return list;
}

// One listing: the loaded models are asked for once, when first needed.
class Listing {
  public:
    explicit Listing(const Ollama& provider) : provider_(provider) {}

    Outcome<std::vector<core::provider::ModelInfo>> run() {
        auto tags = TRY(get<Tags>("GET", "api/tags", tags_form));
        std::vector<std::string> names;
        for (const auto& tag : tags.models) {
            std::string name(core::text::trim(tag.name));
            if (!name.empty()) names.push_back(std::move(name));
        }
        auto shows = show_all(names);
        std::vector<core::provider::ModelInfo> rows;
        // Every slot up to the first failure is filled, and TRY returns at that failure, so the
        // loop does not reach a slot that was left empty.
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The first failure in the server's order fails the listing.
            auto show = TRY(std::move(*shows[i]));
            if (show.capabilities && !contains(*show.capabilities, "completion")) continue;
            // Worked out once per model and shared by its variants. It comes after the capability
            // check, so a skipped model does not cause a request to api/ps.
            auto window = context_window(names[i], show);
            for (auto& variant : variants(show))
                rows.push_back({names[i], std::move(variant), window, std::nullopt, false, false});
        }
        return rows;
    }

  private:
    // How many `api/show` requests are in flight at once: a server with many models answers
    // in a fraction of the time, and one with very many is not flooded.
    static constexpr std::size_t parallel_shows = 8;

    // The `api/show` answer of every model, in order, up to and including the first failure;
    // no request starts after a failure of an earlier model.
    std::vector<std::optional<Outcome<Show>>> show_all(const std::vector<std::string>& names) {
        // One slot per name, at the same index. A slot without a value means that its request was
        // not started.
        std::vector<std::optional<Outcome<Show>>> shows(names.size());
        std::atomic<std::size_t> next = 0;
        // The number of names stands for "no failure yet", as no index reaches it.
        std::atomic<std::size_t> first_failure = names.size();
        auto work = [&] {
            for (;;) {
                // Each index goes to exactly one worker, so the workers write to different slots
                // and need no lock. Indices are handed out in rising order, and the failure mark
                // can only fall, so whatever is skipped lies behind the final first failure.
                std::size_t i = next.fetch_add(1);
                if (i >= names.size() || i > first_failure.load()) return;
                Outcome<Show> show = std::unexpected(ModelProviderError::Response{});
                // An exception that left a worker thread would end the program, so it is turned
                // into an ordinary failure of this model.
                try {
                    show = get<Show>("POST", "api/show", show_form,
                                     provider_common::json_text::compact({{"model", names[i]}}));
                } catch (const std::exception& error) {
                    show = std::unexpected(ModelProviderError::Response{
                        fmt::format("invalid Ollama response: {}", error.what())});
                }
                if (!show) {
                    auto seen = first_failure.load();
                    // Lowers the mark to i unless it is already lower. When another thread gets in
                    // between, the exchange fails and reloads seen, and the comparison is made
                    // again: with failures at 5 and 3 the mark ends at 3 in either order.
                    while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
                    }
                }
                shows[i] = std::move(show);
            }
        };
        {
            // The threads are joined when this vector is destroyed at the end of the block, so all
            // slots are written before shows is returned.
            std::vector<std::jthread> workers;
            // Counts from 1 because the calling thread works too: 20 names start 7 threads, 3
            // names start 2, and one name or none starts no thread.
            for (std::size_t w = 1; w < std::min(parallel_shows, names.size()); ++w)
                workers.emplace_back(work);
            work();
        }
        return shows;
    }

  private:
    template <class T, class K>
    Outcome<T> get(std::string method, std::string_view path, const K& kind,
                   std::string body = {}) {
        auto request = provider_.request(std::move(method), path);
        // An empty body means a request without one, and then no content type is sent either.
        if (!body.empty()) {
            request.headers.add("Content-Type", "application/json");
            request.body = std::move(body);
        }
        auto response = TRY(http::send(provider_.client(), std::move(request)));
        return http::json(std::move(response), kind);
    }

    // A configured 131072 with an architecture limit of 32768 gives 32768; without a known limit
    // it stands as it is. The architecture's length alone is not used as a window.
    std::optional<std::uint64_t> context_window(const std::string& name, const Show& show) {
        if (auto configured = show.parameters ? num_ctx(*show.parameters) : std::nullopt) {
            auto limit = architecture_limit(show.model_info);
            return limit ? std::min(*configured, *limit) : *configured;
        }
        // A failed request is remembered as an empty list, so it is not repeated for the next
        // model and the windows stay unknown.
        if (!running_) {
            auto loaded = get<Running>("GET", "api/ps", running_form);
            running_ = loaded ? std::move(loaded->models) : std::vector<RunningModel>{};
        }
        // The first loaded model that matches under either name decides, even if it reports no
        // context length.
        for (const auto& model : *running_)
            if (model.name == name || model.model == name) return model.context_length;
        return std::nullopt;
    }

    const Ollama& provider_;
    // No value means that api/ps has not been asked yet. It is used just after show_all() has
    // joined its threads, so it needs no lock.
    std::optional<std::vector<RunningModel>> running_;
};

}  // namespace

// Uses a new Listing per call, so the loaded models are asked for afresh the next time.
Outcome<std::vector<core::provider::ModelInfo>> list(const Ollama& provider) {
    return Listing(provider).run();
}

}  // namespace ollama::models
