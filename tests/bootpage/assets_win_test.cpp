// The embedded boot page of the Windows build, which stores its assets as they
// are: every address under the boot page's origin is answered with the
// front-end file, its type and the content security policy, or refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bootpage/app_config.h"
#include "bootpage/assets.h"
#include "support/file_text.h"

namespace zeld::bootpage {
namespace {

// The boot page as the build embeds it (index.html with the application's brand).
std::string read_boot_page(const std::string& name) {
    return testing_support::read_file(std::filesystem::path(ZELD_BOOT_PAGE_DIR) / name);
}

TEST(BootPageResponseTest, ServesTheFrontEndFilesWithTheirTypeAndPolicy) {
    const std::string policy(app_config().content_security_policy);
    struct Case {
        const char* path;
        std::optional<std::string> file;  // none: refused
        const char* content_type;
        bool policy_has_script_hash;
    };
    const Case cases[] = {
        {"", "index.html", "text/html; charset=utf-8", true},
        {"/", "index.html", "text/html; charset=utf-8", true},
        {"/index.html", "index.html", "text/html; charset=utf-8", true},
        {"/styles.css", "styles.css", "text/css; charset=utf-8", false},
        {"/missing.html", std::nullopt, "", false},
        {"/index.html/", std::nullopt, "", false},
        {"/INDEX.HTML", std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = boot_page_response(c.path);
        ASSERT_EQ(response.has_value(), c.file.has_value());
        if (!response) continue;
        EXPECT_EQ(response->content, read_boot_page(*c.file));
        EXPECT_EQ(response->content_type, c.content_type);
        if (c.policy_has_script_hash) {
            EXPECT_TRUE(response->content_security_policy.starts_with(policy + " 'sha256-"))
                << response->content_security_policy;
        } else {
            EXPECT_EQ(response->content_security_policy, policy);
        }
    }
}

TEST(BootPageResponseTest, StoredDataOfTheWrongSizeIsDamaged) {
    const auto stored = *find_asset("/styles.css");
    EXPECT_EQ(stored.stored.size(), stored.size);  // kept as it is, not compressed
    for (const std::size_t size : {stored.size - 1, stored.size + 1, std::size_t{0}}) {
        EmbeddedAsset damaged = stored;
        damaged.size = size;
        EXPECT_FALSE(asset_content(damaged).has_value()) << size;
    }
    EXPECT_TRUE(asset_content(stored).has_value());
}

}  // namespace
}  // namespace zeld::bootpage
