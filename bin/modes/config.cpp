/*
 * Merges configuration layers and answers lookups on the resolved result. layer puts one Config
 * over another and can be applied repeatedly, the later layer winning. The Modes methods only read
 * the finished state; starting_model goes through get, while next compares names itself.
 */
#include "bin/modes/config.hpp"

#include <algorithm>

#include "bin/modes/names.hpp"
#include "core/text.hpp"

namespace korvel::modes::config {

namespace {

template <class T>
void replace_if_set(std::optional<T>& base, const std::optional<T>& layer) {
    if (layer) base = layer;
}

void insert_all(Toggles& base, const Toggles& layer) {
    for (const auto& [key, value] : layer)
        base[key] = value;
}

// A field the layer leaves unset keeps the base value. With tools on both sides the maps join by
// key: `'*': false` under `fs_read: true` gives both entries.
Mode merge(Mode base, const Mode& layer) {
    if (base.tools && layer.tools) {
        insert_all(*base.tools, *layer.tools);
    } else if (layer.tools) {
        base.tools = layer.tools;
    }
    replace_if_set(base.description, layer.description);
    replace_if_set(base.model, layer.model);
    replace_if_set(base.prompt, layer.prompt);
    replace_if_set(base.color, layer.color);
    return base;
}

}  // namespace

Config layer(Config base, const Config& layer) {
    replace_if_set(base.mode, layer.mode);
    replace_if_set(base.model, layer.model);
    replace_if_set(base.prompt, layer.prompt);
    replace_if_set(base.autoUpdate, layer.autoUpdate);
    replace_if_set(base.titles, layer.titles);
    insert_all(base.tools, layer.tools);
    for (const auto& [name, value] : layer.modes) {
        auto match = std::find_if(base.modes.begin(), base.modes.end(),
                                  [&](const auto& entry) { return same_name(entry.first, name); });
        // The search also covers modes appended by this same loop, so two spellings of one name in
        // a layer end up as one entry.
        if (match == base.modes.end()) {
            base.modes.emplace_back(name, value);
        } else if (!match->second || !value) {
            // A null on either side replaces whole: a null layer removes the mode, and a value
            // over a null starts afresh without the fields from before the removal.
            match->second = value;
        } else {
            match->second = merge(std::move(*match->second), *value);
        }
    }
    return base;
}

// The pointer refers into `modes` and holds only until that vector changes.
const std::pair<std::string, Mode>* Modes::get(std::string_view name) const {
    auto wanted = core::text::trim(name);
    for (const auto& entry : modes) {
        if (same_name(entry.first, wanted)) return &entry;
    }
    return nullptr;
}

std::optional<std::string> Modes::next(std::optional<std::string_view> current) const {
    if (modes.empty()) return std::nullopt;
    if (current) {
        for (std::size_t i = 0; i < modes.size(); ++i) {
            // With three modes, index 2 gives (2 + 1) % 3 = 0, the first again.
            if (same_name(modes[i].first, *current)) return modes[(i + 1) % modes.size()].first;
        }
    }
    return modes.front().first;
}

std::optional<std::string> Modes::starting_model(std::optional<std::string_view> name) const {
    if (name) {
        if (const auto* entry = get(*name); entry && entry->second.model) {
            return entry->second.model;
        }
    }
    return model;
}

bool Modes::enables(const std::optional<Toggles>& mode_tools, std::string_view name) const {
    if (mode_tools) {
        if (auto decision = decide(*mode_tools, name)) return *decision;
    }
    return decide(tools, name).value_or(false);
}

}  // namespace korvel::modes::config
