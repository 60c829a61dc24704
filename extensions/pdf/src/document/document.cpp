#include "extensions/pdf/src/document/document.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "extensions/common/view.hpp"
#include "extensions/pdf/src/mupdf/pdf.hpp"
#include "platform/file_io.hpp"

namespace pdf::document {

namespace {

std::string os_error(std::error_code code) {
    return fmt::format("{} (os error {})", code.message(), code.value());
}

// Whether "%PDF-" starts within the first 1024 bytes.
bool has_header(std::string_view bytes) {
    return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos;
}

std::string refused(mupdf::Refusal refusal, const std::string& name) {
    switch (refusal) {
        case mupdf::Refusal::NeedsPassword:
            return fmt::format("`{}` is protected by a password; pass it as `password`", name);
        case mupdf::Refusal::WrongPassword:
            return fmt::format("the password of `{}` is wrong", name);
        case mupdf::Refusal::Unsupported:
            return fmt::format("`{}` is encrypted with an unsupported method", name);
        case mupdf::Refusal::BadEncryption:
            return fmt::format("the encryption of `{}` is damaged", name);
        case mupdf::Refusal::Unsafe:
            return "the PDF reader failed on the file, which may be damaged";
        case mupdf::Refusal::Invalid:
            break;
    }
    return fmt::format("`{}` is damaged or is not a valid PDF file", name);
}

// Digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> page_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

Document::Document(std::unique_ptr<mupdf::Pdf> pdf, std::string name, std::uint64_t size)
    : pdf_(std::move(pdf)), name_(std::move(name)), size_(size) {}

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::expected<Document, std::string> Document::open(const context::Context& context,
                                                    std::string_view path,
                                                    const std::optional<std::string>& password,
                                                    const limit::Deadline* deadline) {
    auto resolved = context.resolve(path);
    if (!resolved) return std::unexpected(std::move(resolved).error());
    const std::string& name = resolved->label;

    // One descriptor, opened on the canonical path one folder at a time without following any
    // link: a link or FIFO swapped in since resolving can neither lead outside nor block the read.
    auto reader = platform::file_io::Reader::open_within(resolved->path);
    if (!reader) {
        return std::unexpected(
            fmt::format("failed to read `{}`: {}", name, os_error(reader.error())));
    }
    if (!*reader) return std::unexpected(fmt::format("`{}` is not a file", path));
    std::uint64_t size = (*reader)->size();
    if (size > size_limit) {
        return std::unexpected(fmt::format("`{}` is {}, more than the {} that the PDF tools open",
                                           name, extension_common::view::size(size),
                                           extension_common::view::size(size_limit)));
    }
    auto bytes = (*reader)->read_up_to(static_cast<std::size_t>(size));
    if (!bytes) {
        return std::unexpected(
            fmt::format("failed to read `{}`: {}", name, os_error(bytes.error())));
    }
    if (!has_header(*bytes)) return std::unexpected(fmt::format("`{}` is not a PDF file", name));
    size = bytes->size();

    auto opened =
        mupdf::Pdf::open(std::make_unique<std::string>(std::move(*bytes)), password,
                         mupdf::allocation_limit_for(static_cast<std::size_t>(size)), deadline);
    if (auto* refusal = std::get_if<mupdf::Refusal>(&opened)) {
        return std::unexpected(refused(*refusal, name));
    }
    auto pdf = std::get<std::unique_ptr<mupdf::Pdf>>(std::move(opened));
    if (pdf->page_count() == 0) return std::unexpected(fmt::format("`{}` has no pages", name));

    auto labels = read_labels(*pdf);
    Document document(std::move(pdf), name, size);
    document.labels_ = std::move(labels);
    return document;
}

std::size_t Document::page_count() const {
    return pdf_->page_count();
}

std::string Document::version() const {
    // MuPDF's number of any header, however far out of range it is.
    long long value = pdf_->version();
    if (value >= 20) return "2.0";
    return fmt::format("1.{}", std::clamp(value - 10, 0LL, 7LL));
}

std::vector<std::string> Document::labels() const {
    std::vector<std::string> result;
    if (labels_.empty()) return result;
    for (std::size_t i = 0; i < page_count(); ++i)
        result.push_back(labels_.label(i));
    return result;
}

std::optional<std::string> Document::label(std::size_t index) const {
    if (labels_.empty() || index >= page_count()) return std::nullopt;
    auto text = labels_.label(index);
    if (text == std::to_string(index + 1)) return std::nullopt;
    return text;
}

std::vector<LabelRange> Document::label_ranges(std::size_t limit) const {
    std::vector<LabelRange> result;
    for (std::size_t i = 0; i < labels_.ranges.size() && i < limit; ++i) {
        std::size_t start = labels_.ranges[i].start;
        std::size_t end = labels_.end_of(i);
        std::string pages =
            end - start == 1 ? std::to_string(start + 1) : fmt::format("{}-{}", start + 1, end);
        result.push_back(
            LabelRange{std::move(pages), labels_.label(start), labels_.label(end - 1)});
    }
    return result;
}

std::optional<std::string> Document::example_label() const {
    // Within a range, a first label that is a page number is followed by numbers only.
    for (const auto& range : labels_.ranges) {
        auto text = labels_.label(range.start);
        if (!page_number(text)) return text;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Document::resolve_page(std::string_view text) const {
    if (auto number = page_number(text)) return number;
    if (auto page = labels_.find(text, false)) return *page + 1;
    if (auto page = labels_.find(text, true)) return *page + 1;
    return std::nullopt;
}

std::expected<PageRuns, std::string> Document::select(
    const std::optional<Selection>& selection) const {
    std::size_t count = page_count();
    if (!selection) return PageRuns({{0, count - 1}});
    std::string whole = std::holds_alternative<std::uint64_t>(*selection)
                            ? std::to_string(std::get<std::uint64_t>(*selection))
                            : std::get<std::string>(*selection);

    auto invalid = [&] {
        std::string message = fmt::format(
            "invalid pages `{}`; use page numbers and ranges such as `3`, `1-5`, `2,7-9`, or `10-`",
            whole);
        if (auto example = example_label()) {
            message += fmt::format(", or the labels of pages, such as `{}`", *example);
        }
        return message;
    };
    auto past = [&](std::uint64_t page) {
        return fmt::format("page {} is past the end of `{}`, which has {}", page, name_,
                           extension_common::view::count(count, "page", "pages"));
    };

    std::vector<std::pair<std::size_t, std::size_t>> chosen;
    std::string_view rest = whole;
    while (true) {
        auto comma = rest.find(',');
        std::string_view piece = core::text::trim(rest.substr(0, comma));

        std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
        if (!piece.empty()) {
            if (auto single = resolve_page(piece)) {
                range.emplace(*single, *single);
            } else {
                for (auto dash = piece.find('-'); dash != std::string_view::npos;
                     dash = piece.find('-', dash + 1)) {
                    auto left = core::text::trim(piece.substr(0, dash));
                    auto right = core::text::trim(piece.substr(dash + 1));
                    auto first =
                        left.empty() ? std::optional<std::uint64_t>(1) : resolve_page(left);
                    auto last =
                        right.empty() ? std::optional<std::uint64_t>(count) : resolve_page(right);
                    if (first && last) {
                        range.emplace(*first, *last);
                        break;
                    }
                }
            }
        }
        if (!range) return std::unexpected(invalid());

        auto [first, last] = *range;
        if (first == 0) {
            return std::unexpected(
                fmt::format("invalid pages `{}`; pages are numbered from 1", whole));
        }
        if (first > count) return std::unexpected(past(first));
        if (last > count) return std::unexpected(past(last));
        if (last < first) {
            return std::unexpected(fmt::format(
                "invalid pages `{}`; the range `{}` ends before it starts", whole, piece));
        }
        chosen.emplace_back(static_cast<std::size_t>(first - 1),
                            static_cast<std::size_t>(last - 1));

        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return PageRuns(std::move(chosen));
}

std::string ranges(const std::vector<std::size_t>& indices) {
    std::string out;
    for (std::size_t i = 0; i < indices.size();) {
        std::size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            ++j;
        if (!out.empty()) out += ',';
        if (j == i) {
            out += std::to_string(indices[i] + 1);
        } else {
            out += fmt::format("{}-{}", indices[i] + 1, indices[j] + 1);
        }
        i = j + 1;
    }
    return out;
}

}  // namespace pdf::document
