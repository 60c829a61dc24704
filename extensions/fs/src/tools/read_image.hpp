#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/span.hpp"
#include "core/tool.hpp"
#include "extensions/fs/src/context.hpp"

// The tool `fs_read_image`: a PNG, JPEG, GIF or WebP file handed to the model as it is.
namespace fs::tools::read_image {

// The largest image handed over: 3,750,000 bytes.
inline constexpr std::uint64_t max_bytes = 3'750'000;

struct Parameters {
    std::string path;
};

// The media type of the image that the bytes begin, recognised by its signature alone.
std::optional<std::string_view> media_type(std::string_view bytes);

class ReadImage : public core::extension::tool::Tool {
  public:
    explicit ReadImage(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // What a successful call shows: the image for the model and the call's detail spans.
    struct Output {
        std::vector<core::session::Content> contents;
        core::Spans spans;
    };
    static std::expected<Output, std::string> run(const context::Context& context,
                                                  const nlohmann::json& arguments);

  private:
    context::Context context_;
};

}  // namespace fs::tools::read_image
