#pragma once

#include "core/model_info.hpp"

namespace korvel::interactive::worker::model {

// The same model variant: equal names and variants, whatever the limits and fast flags.
bool same(const core::provider::ModelInfo& a, const core::provider::ModelInfo& b);

}  // namespace korvel::interactive::worker::model
