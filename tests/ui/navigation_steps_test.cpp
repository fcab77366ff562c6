// How a web view that cannot tell the page's own navigations from a frame's
// applies the window's policy.
#include "ui/navigation_steps.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zeld::ui {
namespace {

// The policy of the window the cases come from: the boot page, the loopback host,
// other web addresses to the browser.
NavigationDecision policy(std::string_view url) {
    if (url.starts_with("zeld://localhost/") || url.starts_with("http://127.0.0.1:"))
        return NavigationDecision::Allow;
    if (url.starts_with("http:") || url.starts_with("https:"))
        return NavigationDecision::DenyAndOpenInBrowser;
    return NavigationDecision::Deny;
}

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
    EXPECT_EQ(navigation_step(policy(GetParam().url), GetParam().url, GetParam().user_navigation),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Navigations, NavigationSteps, testing::ValuesIn(kStepCases));

}  // namespace
}  // namespace zeld::ui
