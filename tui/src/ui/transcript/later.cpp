#include "tui/src/ui/transcript/later.hpp"

#include <utility>

namespace tui::ui::transcript::later {

reply::Pool& pool() {
    static auto* pool = new reply::Pool(2);  // never destroyed: its threads may outlive main
    return *pool;
}

std::shared_ptr<Rows> Rows::start(Work work) {
    auto rows = std::make_shared<Rows>();
    auto shared = std::make_shared<Work>(std::move(work));
    auto run = [rows, shared] {
        std::vector<std::string> laid_out;
        try {
            laid_out = (*shared)();
        } catch (...) {
            // out of memory: no rows rather than none ever
        }
        rows->store(std::move(laid_out));
    };
    if (!pool().post(run)) run();
    return rows;
}

bool Rows::ready() const {
    std::lock_guard lock(mutex_);
    return rows_.has_value();
}

std::vector<std::string> Rows::take() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return rows_.has_value(); });
    return std::exchange(*rows_, {});
}

void Rows::store(std::vector<std::string> rows) {
    {
        std::lock_guard lock(mutex_);
        rows_ = std::move(rows);
    }
    done_.notify_all();
}

}  // namespace tui::ui::transcript::later
