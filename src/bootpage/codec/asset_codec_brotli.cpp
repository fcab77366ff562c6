/*
 * Decodes assets that the build stored Brotli-compressed.
 */
#include <brotli/decode.h>

#include "bootpage/asset_codec.h"

namespace zeld::bootpage {

std::optional<std::string> decode_asset(std::span<const std::uint8_t> stored, std::size_t size) {
    std::string content(size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written: longer content fails
    // for lack of room, shorter content fails the comparison.
    std::size_t decoded = content.size();
    const auto result = BrotliDecoderDecompress(stored.size(), stored.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(content.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
    return content;
}

}  // namespace zeld::bootpage
