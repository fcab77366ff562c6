#include "bootpage/assets.h"

#include <brotli/decode.h>

namespace zeld::bootpage {

std::optional<EmbeddedAsset> find_asset(std::string_view key) {
    for (const EmbeddedAsset& asset : embedded_assets()) {
        if (asset.key == key) return asset;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> asset_content(const EmbeddedAsset& asset) {
    std::string content(asset.size, '\0');
    std::size_t size = content.size();
    const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                                reinterpret_cast<std::uint8_t*>(content.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
        return std::unexpected("embedded asset " + std::string(asset.key) + " is damaged");
    }
    return content;
}

}  // namespace zeld::bootpage
