// The embedded boot page is the front-end folder's content (index.html with the
// application's brand filled in, as the build leaves it in ZELD_BOOT_PAGE_DIR),
// and the policy it is served with carries the hash of its inline script.

#include "bootpage/assets.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "bootpage/app_config.h"
#include "support/file_text.h"

namespace zeld::bootpage {
namespace {

std::string read_boot_page(const std::string& name) {
    return testing_support::read_file(std::filesystem::path(ZELD_BOOT_PAGE_DIR) / name);
}

// Builds the source expression a content security policy uses to allow one inline script: the
// SHA-256 of the exact bytes between the tags, whitespace included, in base64. It takes the first
// script element, and html must contain a plain <script> tag without attributes.
std::string script_hash_source(const std::string& html) {
    const auto start = html.find("<script>") + std::string("<script>").size();
    const auto end = html.find("</script>", start);
    const std::string script = html.substr(start, end - start);
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                      static_cast<gssize>(script.size()));
    guint8 digest[32];
    // In and out: the buffer's size goes in, and the number of digest bytes written comes back for
    // the encoder.
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string source = "'sha256-" + std::string(base64) + "'";
    // The string above holds its own copy by now, so GLib's buffer can go.
    g_free(base64);
    return source;
}

TEST(EmbeddedAssets, DecompressToTheFrontEndFiles) {
    for (const char* name : {"index.html", "styles.css"}) {
        const auto asset = find_asset(std::string("/") + name);
        ASSERT_TRUE(asset.has_value()) << name;
        // A stored form smaller than the content shows that the asset really is compressed in this
        // build.
        EXPECT_LT(asset->stored.size(), asset->size) << name;
        const auto content = asset_content(*asset);
        ASSERT_TRUE(content.has_value()) << content.error();
        EXPECT_EQ(*content, read_boot_page(name)) << name;
    }
    EXPECT_FALSE(find_asset("/missing.html").has_value());
}

TEST(EmbeddedAssets, TheDocumentPolicyAddsTheInlineScriptHashToScriptSrc) {
    const std::string policy(app_config().content_security_policy);
    const std::string hash = script_hash_source(read_boot_page("index.html"));
    // The hash is expected at the very end of the policy text, so it belongs to script-src only
    // while that is the policy's last directive.
    EXPECT_EQ(find_asset("/index.html")->content_security_policy, policy + " " + hash);
    EXPECT_EQ(find_asset("/styles.css")->content_security_policy, policy);
}

TEST(EmbeddedAssets, DamagedDataIsReportedNotServed) {
    auto asset = *find_asset("/styles.css");
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    // Only this local copy of the asset is changed; the embedded table keeps its data for other
    // tests.
    asset.stored = garbage;
    EXPECT_FALSE(asset_content(asset).has_value());
}

}  // namespace
}  // namespace zeld::bootpage
