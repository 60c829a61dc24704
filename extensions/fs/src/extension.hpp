#pragma once

#include <filesystem>
#include <string_view>

#include "core/extension.hpp"
#include "extensions/fs/src/context.hpp"
#include "extensions/fs/src/io.hpp"

namespace fs {

// What the model is told about using the file tools.
extern const std::string_view usage;

// The file-system component as the tool set takes it in: the nine tools over one workspace
// context, their usage text and the directory widget.
class FileSystem {
  public:
    // Fails when the root is not an existing directory.
    static io::Result<FileSystem> create(const std::filesystem::path& root);
    explicit FileSystem(context::Context context) : context_(std::move(context)) {}

    const context::Context& context() const { return context_; }

    // The extension "fs": the usage text, the nine tools and the widget, all new on every call
    // (the widget starts its refresh); the tools share the one context.
    core::extension::Extension extension() const;

  private:
    context::Context context_;
};

}  // namespace fs
