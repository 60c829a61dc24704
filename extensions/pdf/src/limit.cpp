#include "extensions/pdf/src/limit.hpp"

#include <cmath>
#include <cstdlib>

namespace pdf::limit {

bool Deadline::passed(double fraction) const {
    double seconds = std::chrono::duration<double>(limit_).count() * fraction;
    if (!std::isfinite(seconds) || seconds < 0) std::abort();
    auto threshold =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return Clock::now() - start_ >= threshold;
}

}  // namespace pdf::limit
