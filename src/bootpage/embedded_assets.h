#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zeld::bootpage {

// One page asset as built into the program.
struct EmbeddedAsset {
    std::string_view key;  // its path under the boot page origin, e.g. "/index.html"
    std::string_view mime_type;
    std::string_view content_security_policy;  // delivered with the asset
    std::span<const std::uint8_t> stored;      // the content as the build stores it (asset_codec.h)
    std::size_t size;                          // the content's size once decoded
};

// Generated at build time from the front-end folder.
std::span<const EmbeddedAsset> embedded_assets();
// The default window icon as PNG bytes; empty when the build had none.
std::span<const std::uint8_t> embedded_window_icon();

}  // namespace zeld::bootpage
