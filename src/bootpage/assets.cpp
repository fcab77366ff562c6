/*
 * Finds embedded assets by exact key and turns their stored bytes back into page content. A page
 * request goes through all three functions: look up the entry, decode it, then attach its type and
 * policy.
 */
#include "bootpage/assets.h"

#include "bootpage/asset_codec.h"

namespace zeld::bootpage {

std::optional<EmbeddedAsset> find_asset(std::string_view key) {
    for (const EmbeddedAsset& asset : embedded_assets()) {
        if (asset.key == key) return asset;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> asset_content(const EmbeddedAsset& asset) {
    auto content = decode_asset(asset.stored, asset.size);
    if (!content) return std::unexpected("embedded asset " + std::string(asset.key) + " is damaged");
    return *std::move(content);
}

std::optional<BootPageResponse> boot_page_response(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    const auto asset = find_asset(path);
    if (!asset) return std::nullopt;
    auto content = asset_content(*asset);
    // The decoder's error text is dropped here, so the caller sees a damaged asset exactly as a
    // missing one.
    if (!content) return std::nullopt;
    return BootPageResponse{
        .content = *std::move(content),
        .content_type = std::string(asset->mime_type) + "; charset=utf-8",
        .content_security_policy = asset->content_security_policy,
    };
}

}  // namespace zeld::bootpage
