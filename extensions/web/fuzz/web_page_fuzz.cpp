// Fuzzes the readers of fetched pages, one picked by the input's first byte (modulo 4):
// 0. a body with a content type (the first line): decoded by its charset, byte-order mark or
//    meta charset, then rendered in each format; the text is UTF-8, and so is each rendering;
// 1. bytes decoded by an encoding that a label names (the first line), and the meta prescan of
//    the rest: the text is UTF-8, and malformed input is reported as such;
// 2. a CSS selector (the first line) parsed and matched on every element of the page that the
//    rest is (decoded as UTF-8, as pages reach it); the selection made of it is UTF-8;
// 3. a page converted to Markdown and to text at a width of 1 to 120 (the second byte): UTF-8,
//    within the output limit and its note, with page windows of it in pieces of at most 2,000
//    characters.
// None may crash, hang or take memory past the driver's bounds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "extensions/web/src/convert/document.hpp"
#include "extensions/web/src/encoding/decode.hpp"
#include "extensions/web/src/encoding/encoding.hpp"
#include "extensions/web/src/encoding/prescan.hpp"
#include "extensions/web/src/html/convert.hpp"
#include "extensions/web/src/html/selector.hpp"
#include "extensions/web/src/html/tree.hpp"
#include "extensions/web/src/page.hpp"
#include "extensions/web/src/select.hpp"

namespace {

[[noreturn]] void broken(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s; %zu bytes\n", what, text.size());
    std::abort();
}

void utf8(std::string_view text, const char* what) {
    if (!web::encoding::valid_utf8(text)) broken(what, text);
}

// The first line, and the rest.
std::pair<std::string_view, std::string_view> line(std::string_view bytes) {
    auto feed = bytes.find('\n');
    if (feed == std::string_view::npos) return {bytes, {}};
    return {bytes.substr(0, feed), bytes.substr(feed + 1)};
}

// Converted text may pass the limit by its last block and the note.
constexpr std::size_t converted_limit = web::html::output_limit + (std::size_t{1} << 20);

void document(std::string_view bytes) {
    auto [type, body] = line(bytes);
    auto doc = web::convert::Document::from(
        type.empty() ? std::nullopt : std::optional<std::string_view>(type), body);
    if (!doc) return;
    utf8(doc->text, "a decoded body that is not UTF-8");
    for (auto format :
         {web::convert::Format::Markdown, web::convert::Format::Text, web::convert::Format::Html}) {
        auto out = doc->render(format);
        if (out) utf8(*out, "a rendering that is not UTF-8");
    }
}

void decoding(std::string_view bytes) {
    auto [label, body] = line(bytes);
    web::encoding::prescan(body);
    const auto* encoding = web::encoding::find(label);
    if (encoding == nullptr) encoding = &web::encoding::utf8();
    auto decoded = web::encoding::decode(*encoding, body);
    utf8(decoded.text, "decoded text that is not UTF-8");
    if (encoding->kind == web::encoding::Kind::Utf8 && !decoded.malformed && decoded.text != body)
        broken("UTF-8 that is not malformed decoded otherwise", body);
    if (encoding->kind == web::encoding::Kind::Utf8 && decoded.malformed &&
        web::encoding::valid_utf8(body))
        broken("valid UTF-8 reported malformed", body);
}

void matching(const GumboNode& node, const web::html::Selector& selector,
              web::html::Selector::Context& context, std::size_t depth) {
    if (depth > 1000) broken("a tree deeper than its cap", {});
    if (!web::html::is_element(node)) return;
    selector.matches(node, context);
    const auto& all = web::html::children(node);
    for (unsigned i = 0; i < all.length; ++i)
        matching(web::html::child(all, i), selector, context, depth + 1);
}

// Pages reach the selector and the converters decoded, as UTF-8.
std::string decoded(std::string_view bytes) {
    return web::encoding::decode(web::encoding::utf8(), bytes).text;
}

void selecting(std::string_view bytes) {
    auto [text, rest] = line(bytes);
    auto html = decoded(rest);
    if (auto selector = web::html::Selector::parse(text)) {
        auto tree = web::html::Tree::parse(std::string(html));
        if (tree) {
            web::html::Selector::Context context;
            matching(tree->root(), *selector, context, 0);
        }
    }
    auto selected = web::select::select(html, text);
    if (selected) utf8(*selected, "a selection that is not UTF-8");
}

void converting(std::string_view bytes) {
    if (bytes.empty()) return;
    std::size_t width = 1 + static_cast<unsigned char>(bytes[0]) % 120;
    auto tree = web::html::Tree::parse(decoded(bytes.substr(1)));
    if (!tree) return;
    for (int form = 0; form < 2; ++form) {
        auto out = form == 0 ? web::html::markdown(*tree) : web::html::text(*tree, width);
        if (!out) continue;
        utf8(*out, "converted text that is not UTF-8");
        if (out->size() > converted_limit) broken("converted text past the output limit", *out);
        auto page = web::page::select(*out, 1, 1000);
        if (!page) continue;
        std::size_t start = 0;
        const auto& content = page->content;
        while (start <= content.size()) {
            auto end = content.find('\n', start);
            auto piece = std::string_view(content).substr(
                start, end == std::string::npos ? std::string::npos : end - start);
            std::size_t characters = 0;
            for (unsigned char c : piece)
                characters += (c & 0xc0) != 0x80;
            if (characters > web::page::piece_characters)
                broken("a page line past its piece", piece);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            document(bytes);
            break;
        case 1:
            decoding(bytes);
            break;
        case 2:
            selecting(bytes);
            break;
        default:
            converting(bytes);
            break;
    }
    return 0;
}
