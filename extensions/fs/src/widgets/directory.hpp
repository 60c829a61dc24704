#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/widget.hpp"

// The status-bar item `fs.directory`: the workspace root, the home folder written "~", and the
// lines that the git changes of its repository add and delete, refreshed in the background.
namespace fs::widgets::directory {

// The path as shown: "~" for the home folder, "~/…" below it, else the whole path.
std::string shorten(const std::filesystem::path& path,
                    const std::optional<std::filesystem::path>& home);

class Directory : public core::extension::widget::Widget {
  public:
    // Counts the changes before it returns, then again every `period` on a thread of its own,
    // which ends when the widget goes away.
    explicit Directory(std::filesystem::path root,
                       std::chrono::milliseconds period = std::chrono::seconds(2));
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() override;

    core::Spans render() const override;
    core::extension::widget::WidgetInfo info() const override;
    void feed(const core::session::Event& event) override;
    void update(const core::client::State&) override {}

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::string display_;
    std::thread thread_;
};

}  // namespace fs::widgets::directory
