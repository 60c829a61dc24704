#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "core/session.hpp"

namespace korvel::interactive::commands::directory {

// /cd: hands the directory to the worker; completes the subdirectories of what is typed.
class Cd : public Builtin {
  public:
    explicit Cd(worker::Worker worker) : Builtin("cd"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;

  private:
    worker::Worker worker_;
};

// /pwd: shows the workspace directory.
class Pwd : public Builtin {
  public:
    explicit Pwd(worker::Worker worker) : Builtin("pwd"), worker_(std::move(worker)) {}
    void run(const std::string& argument, tui::command::Context& context) override;

  private:
    worker::Worker worker_;
};

// Whether the path is a symbolic link that leads to a directory.
bool is_directory_link(const std::filesystem::path& path);

// The first 50 subdirectories, in byte order, of the folder that the argument names up to its
// last "/", whose names start with the rest; hidden ones only once the rest starts with ".".
std::vector<core::extension::command::Completion> completions(
    const core::session::Workspace& workspace, std::string_view argument);

}  // namespace korvel::interactive::commands::directory
