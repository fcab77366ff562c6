#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "bootpage/embedded_assets.h"
#include "bootpage/origin.h"

namespace zeld::bootpage {

// "zeld://localhost/" followed by `relative` (a configuration address such as
// "index.html").
std::string embedded_url(std::string_view relative);

// Answers zeld:// requests of `context` with the embedded assets, each with its
// content security policy. Call once per web context, before any view loads.
void register_boot_page_scheme(WebKitWebContext* context);

// Answers one request with `asset`'s content (exposed for tests that serve a
// changed document under the same policy).
void answer_with(WebKitURISchemeRequest* request, const EmbeddedAsset& asset, std::string content);

}  // namespace zeld::bootpage
