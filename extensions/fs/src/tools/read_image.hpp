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
#include "extensions/common/image.hpp"
#include "extensions/fs/src/context.hpp"

// The tool `fs_read_image`: a PNG, JPEG, GIF or WebP file handed to the model as it is.
namespace fs::tools::read_image {

// The largest image handed over: 3,750,000 bytes.
inline constexpr std::uint64_t max_bytes = extension_common::image::max_bytes;

struct Parameters {
    std::string path;
};

using extension_common::image::media_type;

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
