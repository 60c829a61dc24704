/*
 * Turns a workspace path into image content for the model, going by the file's bytes. `invoke`
 * does only what the title needs, then returns a task holding its own copies of the context and
 * the arguments. When the task runs, `run` parses and resolves again, checks kind and size from
 * the metadata before loading anything, and takes the media type from what it read. Each failing
 * step ends `run` with a message, which the task wraps as a `Failure`.
 */
#include "extensions/fs/src/tools/read_image.hpp"

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/src/tools/schema.hpp"
#include "platform/file_io.hpp"

namespace fs::tools::read_image {

namespace {

namespace view = extension_common::view;

constexpr std::string_view tool_name = "fs_read_image";
constexpr char32_t icon = U'▣';

// The one reading of the arguments, used for both the title and the run, so the two cannot
// disagree on what is valid.
constexpr auto form = core::json::record<Parameters>(
    "struct Parameters", core::json::required("path", &Parameters::path, core::json::text));

core::Result<Parameters> parse_parameters(const nlohmann::json& arguments) {
    return extension_common::parameters::parse(tool_name, form, arguments);
}

// For the title only: the same reading, its message dropped.
std::optional<Parameters> read_parameters(const nlohmann::json& arguments) {
    auto parsed = parse_parameters(arguments);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

core::extension::tool::ToolInfo ReadImage::info() const {
    auto parameters = schema::object({{"path", schema::path("docs/logo.png")}}, {"path"});
    return {std::string(tool_name),
            fmt::format("Shows a PNG, JPEG, GIF, or WebP image file of the workspace, such as a "
                        "screenshot or a diagram. Images of up to {} are returned as they are.",
                        view::size(max_bytes)),
            std::move(parameters)};
}

std::unique_ptr<core::extension::tool::ToolTask> ReadImage::invoke(const nlohmann::json& arguments,
                                                                   const core::session::Session&) {
    // Arguments that do not parse are no error yet: the title stays generic, and `run` reports the
    // message once the task executes.
    auto parameters = read_parameters(arguments);
    auto title = extension_common::tool::Title::from_text(icon, "View an image");
    if (parameters) {
        // The resolve result is handed on unchecked, so a path that does not resolve still gets a
        // title; `run` resolves again and reports the failure.
        auto place =
            located(context_, parameters->path, context_.resolve_existing(parameters->path));
        title = path_title(icon, "View", place.display, std::nullopt);
    }
    // A local copy, because naming `context_` in the lambda would capture `this` and tie the task
    // to the lifetime of the tool object.
    auto context = context_;
    return extension_common::tool::detailed(
        std::move(title), {},
        [context, arguments]() -> std::pair<core::session::ToolOutcome, view::Details> {
            auto output = run(context, arguments);
            if (!output)
                return {core::session::ToolOutcome::Failure{std::move(output).error()}, {}};
            return {core::session::ToolOutcome::Output{std::move(output->contents)},
                    view::Details{std::move(output->spans), {}}};
        });
}

std::expected<ReadImage::Output, std::string> ReadImage::run(const context::Context& context,
                                                             const nlohmann::json& arguments) {
    auto parameters = parse_parameters(arguments);
    if (!parameters) return std::unexpected(parameters.error().message());
    auto resolved = context.resolve_existing(parameters->path);
    if (!resolved) return std::unexpected(resolved.error().message());
    auto display = context.relative(*resolved);

    auto metadata = platform::file_io::metadata(*resolved, true);
    if (!metadata) return std::unexpected(io::Error::os(metadata.error()).message());
    if (metadata->kind != platform::file_io::Kind::File) {
        return std::unexpected(not_a_file(display));
    }
    // Checked before the read, so an oversized file is refused without being loaded. The limit
    // itself is allowed: 3,750,000 bytes pass, 3,750,001 do not.
    if (metadata->size > max_bytes) {
        return std::unexpected(
            fmt::format("`{}` has {}, more than the {} of an image that models accept", display,
                        view::size(metadata->size), view::size(max_bytes)));
    }
    // Read without blocking, so a FIFO swapped in since the check cannot hang the call.
    auto bytes = read_file(*resolved, display);
    if (!bytes) return std::unexpected(bytes.error().message());

    // Only the bytes are passed, so the file name plays no part: a PNG named `notes.txt` is
    // accepted, and plain text named `logo.png` is refused.
    auto type = media_type(*bytes);
    if (!type) {
        return std::unexpected(fmt::format("`{}` is not a PNG, JPEG, GIF, or WebP image", display));
    }
    Output output;
    output.spans = meta_spans({*type, view::size(metadata->size)});
    output.contents.push_back(core::session::File{
        std::string(*type), std::vector<std::uint8_t>(bytes->begin(), bytes->end())});
    return output;
}

}  // namespace fs::tools::read_image
