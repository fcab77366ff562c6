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
    // Escapes a URL parser keeps as they are: the address is still compared.
    {"http://127.0.0.1:43117/search?q=100%", NavigationDecision::Allow},
    {"http://127.0.0.1:43117/a%zz", NavigationDecision::Allow},
    {"http://127.0.0.1:43117/caf%E9?name=%FF#%", NavigationDecision::Allow},
    {"https://example.com/%FF", NavigationDecision::DenyAndOpenInBrowser},
    {"https://example.com/caf%E9?q=100%", NavigationDecision::DenyAndOpenInBrowser},
    {"http://127.0.0.1%2eexample.com/", NavigationDecision::DenyAndOpenInBrowser},
    {"http://127.0.0.1;evil.com/", NavigationDecision::DenyAndOpenInBrowser},
    {"zeld://localhost/index.html?q=100%", NavigationDecision::Allow},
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

struct StepCase {
    const char* url;
    bool user_navigation;
    NavigationStep expected;
};

// A user's navigation is decided at once; any other one never reaches the browser,
// and what could be a frame's document is left to its response.
constexpr StepCase kStepCases[] = {
    {"http://127.0.0.1:43117/", false, NavigationStep::Allow},
    {"zeld://localhost/index.html", false, NavigationStep::Allow},
    {"https://example.com/embed", true, NavigationStep::DenyAndOpenInBrowser},
    {"https://example.com/embed", false, NavigationStep::DecideOnResponse},
    {"http://localhost:43117/", false, NavigationStep::DecideOnResponse},
    {"data:text/html,hello", true, NavigationStep::Deny},
    {"data:text/html,hello", false, NavigationStep::DecideOnResponse},
    {"blob:http://127.0.0.1:43117/0b8c", false, NavigationStep::DecideOnResponse},
    {"about:blank", true, NavigationStep::Deny},
    {"about:blank", false, NavigationStep::Allow},
    {"about:srcdoc", false, NavigationStep::Allow},
    {"file:///etc/passwd", false, NavigationStep::Deny},
    {"mailto:someone@example.com", false, NavigationStep::Deny},
    {"zeld://other-host/index.html", false, NavigationStep::Deny},
    {"", false, NavigationStep::Deny},
};

void PrintTo(const StepCase& step, std::ostream* out) {
    *out << '"' << step.url << '"' << (step.user_navigation ? " by the user" : "");
}

class NavigationSteps : public testing::TestWithParam<StepCase> {};

TEST_P(NavigationSteps, SendAddressesToTheBrowserOnlyForTheUser) {
    EXPECT_EQ(navigation_step(GetParam().url, GetParam().user_navigation), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Navigations, NavigationSteps, testing::ValuesIn(kStepCases));

TEST(AllowMainDocument, OnlyWhatTheNavigationPolicyAllows) {
    for (const char* url : {"http://127.0.0.1:43117/app", "zeld://localhost/index.html"})
        EXPECT_TRUE(allow_main_document(url)) << url;
    for (const char* url :
         {"https://example.com/", "data:text/html,hi", "blob:http://127.0.0.1:1/x", "about:blank"})
        EXPECT_FALSE(allow_main_document(url)) << url;
}

TEST(IsWebUrl, TakesEveryHttpOrHttpsAddressAURLParserTakes) {
    for (const char* url :
         {"https://example.com/%FF", "http://example.com/?q=100%", "https://example.com/a%zz"})
        EXPECT_TRUE(is_web_url(url)) << url;
    for (const char* url : {"mailto:a%zz@example.com", "file:///tmp/100%", "data:text/html,100%"})
        EXPECT_FALSE(is_web_url(url)) << url;
}

}  // namespace
}  // namespace zeld::app
