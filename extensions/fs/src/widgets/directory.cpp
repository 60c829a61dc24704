#include "extensions/fs/src/widgets/directory.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/repository.hpp"
#include "platform/env.hpp"

namespace fs::widgets::directory {

namespace stdfs = std::filesystem;

// What the widget and its refresh thread share.
struct Directory::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    // Whether the first counts have been taken.
    bool counted = false;
    std::optional<repository::Edits> edits;
};

namespace {

std::optional<stdfs::path> home_folder() {
    auto home = platform::env::get("HOME");
    if (!home) home = platform::env::get("USERPROFILE");
    if (!home) return std::nullopt;
    return stdfs::path(*home);
}

}  // namespace

std::string shorten(const stdfs::path& path, const std::optional<stdfs::path>& home) {
    if (home && context::starts_with(path, *home)) {
        auto rest = path.lexically_relative(*home);
        if (rest.empty() || rest == ".") return "~";
        return context::display(stdfs::path("~") / rest);
    }
    return context::display(path);
}

Directory::Directory(stdfs::path root, std::chrono::milliseconds period)
    : shared_(std::make_shared<Shared>()), display_(shorten(root, home_folder())) {
    // The first counts are taken on the refresh thread too, so that building the widget does
    // not wait for git; the first render waits for them instead.
    auto refresh = [shared = shared_, root, period] {
        auto stopped = [&] {
            std::lock_guard lock(shared->mutex);
            return shared->stop;
        };
        // The widget never reports an error: a refresh that throws ends the refreshing, and
        // the last counts stay.
        try {
            while (true) {
                auto edits = repository::edits(root, stopped);
                {
                    std::unique_lock lock(shared->mutex);
                    if (shared->stop) return;
                    shared->edits = edits;
                    shared->counted = true;
                    shared->wake.notify_all();
                    if (shared->wake.wait_for(lock, period, [&] { return shared->stop; })) return;
                }
            }
        } catch (...) {
        }
        std::lock_guard lock(shared->mutex);
        shared->counted = true;
        shared->wake.notify_all();
    };
    try {
        thread_ = std::thread(std::move(refresh));
    } catch (const std::system_error&) {
        // Without a thread the first counts are taken here and stay as they are.
        shared_->edits = repository::edits(root);
        shared_->counted = true;
    }
}

Directory::~Directory() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
    // Prompt: a git run in progress is killed when the thread sees the flag.
    if (thread_.joinable()) thread_.join();
}

core::Spans Directory::render() const {
    core::Spans spans{core::Span::text(display_)};
    std::optional<repository::Edits> edits;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->wake.wait(lock, [&] { return shared_->counted || shared_->stop; });
        edits = shared_->edits;
    }
    if (!edits) return spans;
    spans.push_back(core::Span::text(" "));
    spans.push_back(core::Span::text(fmt::format("+{}", edits->added),
                                     core::Style{.color = core::Color::Green}));
    spans.push_back(core::Span::text(" "));
    spans.push_back(core::Span::text(fmt::format("-{}", edits->deleted),
                                     core::Style{.color = core::Color::Red}));
    return spans;
}

core::extension::widget::WidgetInfo Directory::info() const {
    return {"fs.directory", "Workspace root and the lines that its git changes add and delete"};
}

void Directory::feed(const core::session::Event& event) {
    if (const auto* changed = std::get_if<core::session::Event::WorkspaceChanged>(&event.kind)) {
        display_ = shorten(changed->workspace.directory, changed->workspace.home);
    }
}

}  // namespace fs::widgets::directory
