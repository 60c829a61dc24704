#include "bin/serve/http/stream.hpp"

#include <thread>

namespace korvel::serve::http::stream {

bool forward(const core::Sender<Update>& sender, Update update,
             std::chrono::milliseconds patience) {
    using Offer = core::Sender<Update>::Offer;
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        switch (sender.try_send(update)) {
            case Offer::Queued:
                return true;
            case Offer::Closed:
                return false;
            case Offer::Full:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace korvel::serve::http::stream
