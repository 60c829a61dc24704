#pragma once

#include <utility>

#include "core/extension.hpp"
#include "extensions/pdf/src/context.hpp"

// The extension "pdf": the instructions on PDF files and the four PDF tools.
namespace pdf {

class Pdf {
  public:
    explicit Pdf(context::Context context) : context_(std::move(context)) {}

    core::extension::Extension extension() const;

  private:
    context::Context context_;
};

}  // namespace pdf
