#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bootpage/embedded_assets.h"

namespace zeld::bootpage {

// The embedded asset stored under `key` ("/index.html", "/styles.css"), if any.
std::optional<EmbeddedAsset> find_asset(std::string_view key);

// The asset's content, decoded from its stored form; fails when the stored data is damaged.
std::expected<std::string, std::string> asset_content(const EmbeddedAsset& asset);

// What a request for a path under the boot page origin is answered with.
struct BootPageResponse {
    std::string content;
    std::string content_type;                  // the asset's type, with its charset
    std::string_view content_security_policy;  // sent as the header of that name
};

// The answer for `path` ("/" and "" are the index document), or none when no
// asset is stored under it (or its data is damaged): the request is refused.
std::optional<BootPageResponse> boot_page_response(std::string_view path);

}  // namespace zeld::bootpage
