#pragma once

// How a build stores the content of the embedded assets: Brotli-compressed where
// the build machine has Brotli for the target, as is where it has not (the
// Windows build). The build links exactly one codec (bootpage/codec/).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zeld::bootpage {

// The content back from its stored form; none when the stored bytes do not give
// exactly `size` bytes of content (damaged data).
std::optional<std::string> decode_asset(std::span<const std::uint8_t> stored, std::size_t size);

}  // namespace zeld::bootpage
