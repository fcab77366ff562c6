/*
 * Checks which addresses the window may load, which it refuses, and which it refuses but passes to
 * the browser. One table of addresses is run twice: as plain loads through a parameterised test,
 * then as steps through the history, where only the boot page's answer changes. A row added to the
 * table must therefore hold for both runs. Further tests swap the boot page's origin, since the
 * decision depends on the origin passed in, and check which addresses count as web addresses at
 * all.
 */
#include "app/navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zeld::app {
namespace {

using namespace std::string_view_literals;

// The origin the GTK web view serves the boot page from.
constexpr ui::BootPageOrigin kBootPage{"zeld", "localhost"};

// The url is a string_view because it carries its own length: the rows with a NUL inside would end
// early as C strings.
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

// GoogleTest finds this by the argument's namespace when it names a failing row. Printing through
// std::string shows a NUL as an escape instead of cutting the address.
void PrintTo(const NavigationCase& navigation, std::ostream* out) {
    *out << testing::PrintToString(std::string(navigation.url));
}

// The instantiated suite is registered as Addresses/AllowNavigation, so the plain tests named
// AllowNavigation below form a suite of their own and need not share this fixture.
class AllowNavigation : public testing::TestWithParam<NavigationCase> {};

TEST_P(AllowNavigation, DecidesByExactSchemeAndHost) {
    EXPECT_EQ(allow_navigation(GetParam().url, kBootPage), GetParam().expected)
        << testing::PrintToString(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Addresses, AllowNavigation, testing::ValuesIn(kCases));

// A web view that serves the boot page on an internal host name over https.
constexpr ui::BootPageOrigin kInternalHost{"https", "zeld.localhost"};

TEST(AllowNavigation, TakesTheBootPageOriginOfTheUserInterface) {
    const struct {
        std::string_view url;
        NavigationDecision expected;
    } cases[] = {
        {"https://zeld.localhost/index.html", NavigationDecision::Allow},
        {"https://zeld.localhost/", NavigationDecision::Allow},
        {"http://zeld.localhost/index.html", NavigationDecision::DenyAndOpenInBrowser},
        {"https://zeld.localhost.example.com/", NavigationDecision::DenyAndOpenInBrowser},
        {"zeld://localhost/index.html", NavigationDecision::Deny},
        {"http://127.0.0.1:43117/", NavigationDecision::Allow},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(allow_navigation(url, kInternalHost), expected) << url;
}

TEST(AllowNavigation, ShowsAsTheWindowsOwnDocumentNothingButTheBootPageAndTheLoopbackHost) {
    for (const char* url : {"http://127.0.0.1:43117/app", "zeld://localhost/index.html"})
        EXPECT_EQ(allow_navigation(url, kBootPage), NavigationDecision::Allow) << url;
    // Either kind of refusal passes here. The blob address contains the loopback host, but its
    // scheme is blob, so it is not allowed.
    for (const char* url :
         {"https://example.com/", "data:text/html,hi", "blob:http://127.0.0.1:1/x", "about:blank"})
        EXPECT_NE(allow_navigation(url, kBootPage), NavigationDecision::Allow) << url;
}

// The boot page is the shell's to show: a step back or forward through the
// window's history never brings it back (it would show its first state, of a
// boot that is not running). Everything else is decided as for a load.
TEST(AllowNavigation, RefusesTheBootPageOnlyAsAStepThroughTheHistory) {
    for (const auto& [url, expected] : kCases) {
        const auto on_history = allow_navigation(url, kBootPage, NavigationCause::History);
        // The closing slash matters: the row with a NUL right after localhost does not match and
        // stays in the other branch, where it is denied as before.
        if (url.starts_with("zeld://localhost/")) {
            // The same address is allowed as a load, so the refusal below comes from the cause
            // alone.
            EXPECT_EQ(allow_navigation(url, kBootPage, NavigationCause::Load), NavigationDecision::Allow)
                << url;
            EXPECT_EQ(on_history, NavigationDecision::Deny) << url;
        } else {
            EXPECT_EQ(on_history, expected) << testing::PrintToString(std::string(url));
        }
    }
    // The answer is a plain Deny although this is an https address: the boot page is not handed to
    // the browser either.
    EXPECT_EQ(allow_navigation("https://zeld.localhost/index.html", kInternalHost, NavigationCause::History),
              NavigationDecision::Deny);
    EXPECT_EQ(allow_navigation("http://127.0.0.1:43117/", kInternalHost, NavigationCause::History),
              NavigationDecision::Allow);
}

TEST(IsWebUrl, TakesEveryHttpOrHttpsAddressAURLParserTakes) {
    // The escapes are odd on purpose: %FF is not UTF-8, a lone % is incomplete and %zz is not
    // hexadecimal. The addresses refused below carry similar ones, so there the scheme decides.
    for (const char* url :
         {"https://example.com/%FF", "http://example.com/?q=100%", "https://example.com/a%zz"})
        EXPECT_TRUE(is_web_url(url)) << url;
    for (const char* url : {"mailto:a%zz@example.com", "file:///tmp/100%", "data:text/html,100%"})
        EXPECT_FALSE(is_web_url(url)) << url;
}

}  // namespace
}  // namespace zeld::app
