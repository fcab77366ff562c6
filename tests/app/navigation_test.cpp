#include "app/navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zeld::app {
namespace {

using namespace std::string_view_literals;

struct NavigationCase {
    std::string_view url;
    NavigationDecision expected;
};

// Addresses as WebKit hands them over (already normalised).
constexpr NavigationCase kCases[] = {
    {"zeld://localhost/index.html", NavigationDecision::Allow},
    {"zeld://localhost/styles.css", NavigationDecision::Allow},
    {"zeld://other-host/index.html", NavigationDecision::Deny},
    {"http://127.0.0.1:43117/", NavigationDecision::Allow},
    {"http://127.0.0.1/", NavigationDecision::Allow},
    {"https://127.0.0.1:8443/deep/path?q=1#frag", NavigationDecision::Allow},
    {"http://127.0.0.1:1/", NavigationDecision::Allow},
    {"http://localhost:43117/", NavigationDecision::DenyAndOpenInBrowser},
    {"http://[::1]:43117/", NavigationDecision::DenyAndOpenInBrowser},
    {"http://127.0.0.2:43117/", NavigationDecision::DenyAndOpenInBrowser},
    {"http://127.0.0.1.example.com/", NavigationDecision::DenyAndOpenInBrowser},
    {"https://example.com/docs", NavigationDecision::DenyAndOpenInBrowser},
    {"https://93.184.216.34/", NavigationDecision::DenyAndOpenInBrowser},
    {"file:///etc/passwd", NavigationDecision::Deny},
    {"mailto:someone@example.com", NavigationDecision::Deny},
    {"about:blank", NavigationDecision::Deny},
    {"javascript:alert(1)", NavigationDecision::Deny},
    {"ftp://127.0.0.1/", NavigationDecision::Deny},
    {"", NavigationDecision::Deny},
    // A NUL character never belongs to an address: nothing after it may be ignored.
    {"http://127.0.0.1\0@example.com/"sv, NavigationDecision::Deny},
    {"http://127.0.0.1:43117/\0"sv, NavigationDecision::Deny},
    {"zeld://localhost\0.example.com/"sv, NavigationDecision::Deny},
};

void PrintTo(const NavigationCase& navigation, std::ostream* out) {
    *out << testing::PrintToString(std::string(navigation.url));
}

class AllowNavigation : public testing::TestWithParam<NavigationCase> {};

TEST_P(AllowNavigation, DecidesByExactSchemeAndHost) {
    EXPECT_EQ(allow_navigation(GetParam().url), GetParam().expected) << testing::PrintToString(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Addresses, AllowNavigation, testing::ValuesIn(kCases));

}  // namespace
}  // namespace zeld::app
