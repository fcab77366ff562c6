// Addresses parsed by the Windows implementation.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/url.h"

namespace zeld::platform {
namespace {

// Feeds parse_url a table of addresses and compares scheme, host and port, then checks that text
// without a scheme is refused. An absent port means that the scheme's default applies, whether or
// not the address spelled it out.
TEST(Url, SchemeAndHostLowerCasePortOnlyWhenWritten) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:5173/", "http", "127.0.0.1", 5173},
        {"HTTP://LOCALHOST/app", "http", "localhost", std::nullopt},
        {"https://example.com:8443/", "https", "example.com", 8443},
        // A scheme's default port counts as not written, as in the URL Standard.
        {"https://example.com:443/", "https", "example.com", std::nullopt},
        {"https://example.com/", "https", "example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_url(c.url);
        // Ends the case before a failed result is dereferenced below; the error text is read only
        // in that event.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->scheme, c.scheme);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
    EXPECT_FALSE(parse_url("not a url at all").has_value());
}

}  // namespace
}  // namespace zeld::platform
