#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/src/markdown/block/container.hpp"
#include "tui/src/markdown/block/table.hpp"
#include "tui/src/markdown/layout.hpp"

// Markdown blocks turned into finished terminal rows line by line, as early as each row is
// final: at most one leaf block stays open, and only a table waits for its end.
namespace tui::markdown::block {

struct Leaf {
    struct None {};
    struct Paragraph {
        layout::Wrapper wrapper;
    };
    struct Fence {
        std::string language;
        std::size_t length = 0;
        char marker = '`';
        // The most leading spaces removed from each code line.
        std::size_t indent = 0;
    };
    using Table = table::Table;
    std::variant<None, Paragraph, Fence, Table> value;
};

class Document {
  public:
    // `width` covers a whole row, prefix included; `style` is merged into every span;
    // with `hard_breaks`, every line break in a paragraph is kept.
    Document(std::size_t width, style::Style style, bool hard_breaks);

    // One line, without its line break and carriage returns.
    void line(std::string_view text);
    // The end of the text: settles the open block and an empty list item.
    void finish();
    // Rows from here on, the open block's included, are laid out at `width`.
    void set_width(std::size_t width);

    // The rows emitted so far (encoded, without line breaks), taken.
    std::vector<std::string> take();

  private:
    void begin(bool separate);
    void leaf(std::string_view text);
    void paragraph(std::string_view text);
    void code(std::string_view text);
    void close_leaf();
    void emit(const layout::Spans& spans);
    void emit_rows(std::vector<layout::Spans> rows);
    void show_empty_item();
    void change_quotes(std::size_t depth);
    // A block that begins here is separated from what came before.
    bool separated() const;
    std::size_t content_width() const;

    container::Containers containers_;
    std::vector<std::string> out_;
    std::optional<std::string> pending_;
    Leaf leaf_;
    std::size_t width_;
    std::size_t last_quotes_ = 0;
    style::Style style_;
    bool hard_breaks_;
    bool blank_ = false;
    bool started_ = false;
    bool in_item_ = false;
};

}  // namespace tui::markdown::block
