#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tui/src/markdown/block/document.hpp"

namespace tui::markdown {

// Markdown that arrives in pieces, rendered to terminal rows as soon as they are final.
class Renderer {
  public:
    virtual ~Renderer() = default;
    // The rows that became final, each followed by a line feed; empty when none did.
    virtual std::string push(std::string_view text) = 0;
    // The remaining rows at the end of the text.
    virtual std::string finish() = 0;
    // What `finish` would give now, without changing anything.
    virtual std::string preview() const = 0;
};

class AnsiRenderer final : public Renderer {
  public:
    AnsiRenderer(std::size_t width, style::Style style, bool hard_breaks);

    std::string push(std::string_view text) override;
    std::string finish() override;
    std::string preview() const override;
    // What is laid out from here on, the open block included, is `width` wide.
    void set_width(std::size_t width) { document_.set_width(width); }

  private:
    std::string encode();

    // The text after the last line feed.
    std::string pending_;
    block::Document document_;
};

}  // namespace tui::markdown
