#include "providers/common/cancellation.hpp"

#include <utility>

namespace provider_common::cancellation {

namespace {

class Interruptible final : public core::Iterator<core::session::Event> {
  public:
    Interruptible(core::IteratorPtr<core::session::Event> events,
                  core::provider::CancellationCheck cancelled)
        : events_(std::move(events)), cancelled_(std::move(cancelled)) {}

    std::optional<core::session::Event> next() override {
        if (!events_) return std::nullopt;
        if (cancelled()) {
            events_.reset();
            return std::nullopt;
        }
        auto event = events_->next();
        if (!event || cancelled()) {
            events_.reset();
            return std::nullopt;
        }
        return event;
    }

  private:
    bool cancelled() const { return cancelled_ && cancelled_(); }  // no check: never cancelled

    core::IteratorPtr<core::session::Event> events_;
    core::provider::CancellationCheck cancelled_;
};

}  // namespace

core::IteratorPtr<core::session::Event> stream(core::IteratorPtr<core::session::Event> events,
                                               core::provider::CancellationCheck cancelled) {
    return std::make_unique<Interruptible>(std::move(events), std::move(cancelled));
}

}  // namespace provider_common::cancellation
