/*
 * Hands back stored bytes unchanged as the content, once their count matches the expected size.
 */
#include "bootpage/asset_codec.h"

namespace zeld::bootpage {

std::optional<std::string> decode_asset(std::span<const std::uint8_t> stored, std::size_t size) {
    if (stored.size() != size) return std::nullopt;
    return std::string(stored.begin(), stored.end());
}

}  // namespace zeld::bootpage
