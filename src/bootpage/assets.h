#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bootpage/embedded_assets.h"

namespace zeld::bootpage {

// The embedded asset stored under `key` ("/index.html", "/styles.css"), if any.
std::optional<EmbeddedAsset> find_asset(std::string_view key);

// The asset's content, decompressed; fails when the stored data is damaged.
std::expected<std::string, std::string> asset_content(const EmbeddedAsset& asset);

}  // namespace zeld::bootpage
