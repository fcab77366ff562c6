/*
 * Tests how the boot moves the window to the sidecar's page and how it brings a boot message back
 * into that window. A scripted window feeds the code under test a sequence of addresses and logs
 * each request in order, so a test can judge both the outcome and the sequence of calls. A
 * navigation that takes effect rewrites the scripted addresses, which ties the page asked for to
 * the page seen later. Time limits are shortened but still run in real time, so repeated
 * deliveries are checked with lower bounds.
 */
#include "boot/handoff.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/messages.h"

namespace zeld::boot {
namespace {

using namespace std::chrono_literals;

// A window that answers address queries from a script and records every request.
class ScriptedWindow : public WindowRequests {
public:
    std::deque<std::string> addresses;  // answers to current_url, the last one repeats
    std::string navigate_refusal;       // non-empty: navigate fails with this text
    // When false, navigate reports success but the page stays as scripted, so the addresses alone
    // decide what later queries see.
    bool navigation_takes_effect = true;
    std::vector<std::string> calls;

    std::expected<std::string, std::string> current_url() override {
        calls.push_back("current_url");
        if (addresses.empty()) return std::unexpected(std::string("no page"));
        std::string url = addresses.front();
        // Keeps the last address in place so that polling can run past the end of the script: {A,
        // B} answers A, B, B and so on.
        if (addresses.size() > 1) addresses.pop_front();
        return url;
    }
    std::expected<void, std::string> navigate(const std::string& url) override {
        calls.push_back("navigate " + url);
        // Checked before the addresses change, so a refused navigation leaves the window on its
        // old page, though the attempt is still logged.
        if (!navigate_refusal.empty()) return std::unexpected(navigate_refusal);
        if (navigation_takes_effect) addresses = {url};
        return {};
    }
    std::expected<void, std::string> evaluate_script(const std::string& script) override {
        calls.push_back("eval " + script);
        return {};
    }
    std::expected<void, std::string> show() override {
        calls.push_back("show");
        return {};
    }
    std::expected<void, std::string> focus() override {
        calls.push_back("focus");
        return {};
    }

    // Matches by prefix, so "navigate" counts navigations to whatever address, while "navigate "
    // with an address narrows the count to that target.
    int count(std::string_view prefix) const {
        int n = 0;
        for (const auto& call : calls) n += call.starts_with(prefix) ? 1 : 0;
        return n;
    }
};

// The limits are short enough to run out inside a test, yet long against the poll interval: 100 ms
// at 1 ms a poll leaves room for many queries.
HandoffTiming fast_timing() {
    HandoffTiming timing;
    timing.poll_interval = 1ms;
    timing.sidecar_navigation_limit = 100ms;
    timing.boot_page_return_limit = 100ms;
    timing.delivery_interval = 10ms;
    timing.delivery_period = 100ms;
    return timing;
}

constexpr const char* kBootPage = "zeld://localhost/index.html";

TEST(NavigateToSidecar, SucceedsOnceTheWebviewReportsAnyPageOfTheSidecar) {
    ScriptedWindow window;
    window.navigation_takes_effect = false;
    // The first two queries still see the boot page and the third sees /app, which counts although
    // the navigation asked for the root page.
    window.addresses = {kBootPage, kBootPage, "http://127.0.0.1:517/app"};
    EXPECT_TRUE(navigate_to_sidecar(window, 517, fast_timing()));
    EXPECT_EQ(window.calls.front(), "navigate http://127.0.0.1:517/");
}

TEST(NavigateToSidecar, CountsAnySidecarPageWhateverItsEscapes) {
    // A bare percent sign, an invalid escape and an escape that decodes to a byte that is not
    // UTF-8. Decoding the address strictly would reject them, although host and port already
    // identify the sidecar.
    for (const char* reported :
         {"http://127.0.0.1:517/search?q=100%", "http://127.0.0.1:517/a%zz", "http://127.0.0.1:517/caf%E9"}) {
        ScriptedWindow window;
        window.navigation_takes_effect = false;
        window.addresses = {reported};
        EXPECT_TRUE(navigate_to_sidecar(window, 517, fast_timing())) << reported;
    }
}

TEST(NavigateToSidecar, PassesARefusalOnUnchanged) {
    ScriptedWindow window;
    window.navigate_refusal = "navigation refused";
    EXPECT_EQ(navigate_to_sidecar(window, 517, fast_timing()).error(), "navigation refused");
}

TEST(NavigateToSidecar, FailsWhenTheSidecarAddressNeverAppears) {
    struct Case {
        const char* reported;
    };
    // Apart from the boot page, each address differs from the sidecar's in one part: port, host
    // name or scheme. The name localhost is not taken as equal to 127.0.0.1.
    for (const Case c : {Case{kBootPage}, Case{"http://127.0.0.1:518/"}, Case{"http://localhost:517/"},
                         Case{"https://127.0.0.1:517/"}}) {
        ScriptedWindow window;
        window.navigation_takes_effect = false;
        window.addresses = {c.reported};
        EXPECT_EQ(navigate_to_sidecar(window, 517, fast_timing()).error(), messages::kNavigationDidNotFinish)
            << c.reported;
    }
}

TEST(PageFunctionCall, EncodesTheMessageAsAJsonString) {
    // Quote, backslash and newline must be escaped, or the message would end or break the script's
    // string literal; markup and valid UTF-8 pass through as they are. The && guard skips the call
    // on a page that does not define the function.
    EXPECT_EQ(page_function_call(kShowErrorFunction, "say \"hi\"\\\n<b>é</b>"),
              "window.__ZEL_SHOW_ERROR__ && window.__ZEL_SHOW_ERROR__(\"say \\\"hi\\\"\\\\\\n<b>é</b>\")");
}

TEST(PageFunctionCall, ReplacesOnlyTheBytesThatAreNotUtf8) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // A system error text from a Latin-1 locale, a stray byte, a cut-off sequence.
    constexpr Case kCases[] = {
        {"open failed: Fichier d\xe9j\xe0 pr\xe9sent", "open failed: Fichier d\uFFFDj\uFFFD pr\uFFFDsent"},
        {"bad \xff byte", "bad \uFFFD byte"},
        {"cut off \xe2\x82", "cut off \uFFFD"},
        {"caf\xc3\xa9 \xc3", "caf\u00e9 \uFFFD"},
    };
    // Lone bytes are replaced one for one, but the cut-off sequence e2 82, two bytes of a
    // three-byte character, becomes a single replacement character.
    for (const Case& c : kCases) {
        EXPECT_EQ(page_function_call(kShowErrorFunction, c.message),
                  "window.__ZEL_SHOW_ERROR__ && window.__ZEL_SHOW_ERROR__(\"" + std::string(c.shown) + "\")")
            << c.message;
    }
}

TEST(ShowBootMessage, ReturnsToTheBootPageThenShowsFocusesAndDeliversRepeatedly) {
    ScriptedWindow window;
    window.addresses = {"http://127.0.0.1:517/"};
    show_boot_message(window, std::string(kBootPage), kShowErrorFunction, "broken", fast_timing());

    ASSERT_GE(window.calls.size(), 4u);
    EXPECT_EQ(window.calls[0], "current_url");
    EXPECT_EQ(window.calls[1], std::string("navigate ") + kBootPage);
    const auto show = std::find(window.calls.begin(), window.calls.end(), "show");
    ASSERT_NE(show, window.calls.end());
    EXPECT_EQ(*(show + 1), "focus");
    const auto first_eval = std::find_if(show, window.calls.end(),
                                         [](const std::string& call) { return call.starts_with("eval "); });
    ASSERT_NE(first_eval, window.calls.end());
    EXPECT_EQ(*first_eval, "eval window.__ZEL_SHOW_ERROR__ && window.__ZEL_SHOW_ERROR__(\"broken\")");
    EXPECT_EQ(window.count("navigate"), 1) << "the boot page stayed; no second way back is needed";
    // Delivered over the whole period, not once. About ten deliveries fit in it,
    // but a loaded machine may oversleep the 10 ms pauses: more than one is asked.
    EXPECT_GE(window.count("eval "), 2);
}

// The stopped sidecar's failed load can put WebKit's error page (under the
// sidecar's address) in the window after it went back to the boot page.
class LateErrorPageWindow : public ScriptedWindow {
public:
    // The swap happens inside the first delivery, after the way back to the boot page, so a check
    // made just once before delivering would miss it. The flag limits it to one swap; without it
    // each delivery would displace the boot page again.
    std::expected<void, std::string> evaluate_script(const std::string& script) override {
        if (!error_page_shown_) {
            error_page_shown_ = true;
            addresses = {"http://127.0.0.1:517/"};
        }
        return ScriptedWindow::evaluate_script(script);
    }

private:
    bool error_page_shown_ = false;
};

TEST(ShowBootMessage, BringsTheBootPageBackWhenALateLoadTookItsPlace) {
    LateErrorPageWindow window;
    window.addresses = {"http://127.0.0.1:517/"};
    show_boot_message(window, std::string(kBootPage), kShowErrorFunction, "broken", fast_timing());

    // One navigation leaves the sidecar's address the window starts on, the other undoes the swap
    // made during the first delivery.
    EXPECT_EQ(window.count(std::string("navigate ") + kBootPage), 2);
    // Searching backwards finds the last navigation, so the range from rbegin to it holds just the
    // calls made afterwards; a search that ends at last_navigation found no delivery there.
    const auto last_navigation =
        std::find(window.calls.rbegin(), window.calls.rend(), std::string("navigate ") + kBootPage);
    EXPECT_NE(std::find_if(window.calls.rbegin(), last_navigation,
                           [](const std::string& call) { return call.starts_with("eval "); }),
              last_navigation)
        << "the message was not delivered again after the boot page came back";
    EXPECT_EQ(window.current_url().value_or(""), kBootPage);
}

TEST(ShowBootMessage, StaysOnTheBootPageWhenAlreadyThere) {
    ScriptedWindow window;
    window.addresses = {kBootPage};
    show_boot_message(window, std::string(kBootPage), kShowErrorFunction, "x", fast_timing());
    EXPECT_EQ(window.count("navigate"), 0);
}

TEST(ShowBootMessage, WithoutABootPageAddressDeliversToWhateverPageIsShown) {
    ScriptedWindow window;
    window.addresses = {"http://127.0.0.1:517/"};
    show_boot_message(window, std::nullopt, kShowErrorFunction, "x", fast_timing());
    // With no address to return to there is nothing to compare the current page with, so the
    // window is not even asked for it.
    EXPECT_EQ(window.count("navigate"), 0);
    EXPECT_EQ(window.count("current_url"), 0);
    EXPECT_GT(window.count("eval "), 0);
}

TEST(ShowBootMessage, GoesOnWhenTheWayBackIsRefused) {
    ScriptedWindow window;
    window.addresses = {"http://127.0.0.1:517/"};
    // The refusal leaves the scripted address on the sidecar's page for the whole run, so the
    // message must be delivered without the boot page ever being reached.
    window.navigate_refusal = "no";
    show_boot_message(window, std::string(kBootPage), kShowErrorFunction, "x", fast_timing());
    EXPECT_EQ(window.count("show"), 1);
    EXPECT_GT(window.count("eval "), 0);
}

}  // namespace
}  // namespace zeld::boot
