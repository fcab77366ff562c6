// The embedded boot page in a real web view, served through the shell's own
// scheme handler and policy, with the shell's command bridge.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "boot/handoff.h"
#include "bootpage/assets.h"
#include "ui/gtk/boot_page_scheme.h"
#include "ui/gtk/web_view.h"
#include "ui/gtk/web_view_fixture.h"

namespace zeld::bootpage {
namespace {

using nlohmann::json;
using testing_support::LoopbackServer;
using testing_support::pause;
using testing_support::spin_until;
using testing_support::WebViewFixture;

constexpr const char* kLoadingText = "Starting the local host\u2026";
constexpr const char* kErrorText = "The local host did not become ready.";
constexpr const char* kMigrationText = "Imported existing CLI data into the desktop home.";
// Written in the rgb() form in which getComputedStyle reports a colour, so that it can be compared
// as text.
constexpr const char* kDanger = "rgb(255, 138, 122)";
constexpr const char* kDataFolderName = "org.example.zeld-boot-page-test";

// Body of a function run inside the page. It collects everything the tests compare in one object,
// so a single call gives one consistent snapshot. Colours, shadow and animation are computed
// values, which also depend on the style sheet having been loaded and applied.
constexpr const char* kReadPageState = R"JS(
  const byId = (id) => document.getElementById(id);
  const style = (selector) => getComputedStyle(document.querySelector(selector));
  return {
    state: byId("stage").dataset.state,
    status: byId("status").textContent,
    detail: byId("detail").textContent,
    detailHidden: byId("detail").hidden,
    detailElements: byId("detail").childElementCount,
    detailColour: style("#detail").color,
    buttonHidden: byId("open-logs").hidden,
    ringAnimation: style(".ring").animationName,
    coreBackground: style(".core").backgroundColor,
    coreShadow: style(".core").boxShadow,
  };
)JS";

// Opens the boot page in a view made by the shell's own create_web_view. The command handler given
// to the view records each command in commands_ and answers according to failure_, so a test can
// look at what the page asked for and choose how the request ends.
class BootPage : public WebViewFixture {
protected:
    void SetUp() override {
        WebViewFixture::SetUp();
        // A skip in the base SetUp() returns from that function only, so it has to be checked here
        // before a view is created.
        if (IsSkipped()) return;
        adopt(ui::gtk::create_web_view(
            [this](std::string_view command) -> std::expected<void, std::string> {
                commands_.emplace_back(command);
                // Read at the time of each command, so a test can switch from success to failure
                // without reloading the page.
                if (failure_) return std::unexpected(*failure_);
                return {};
            },
            kDataFolderName));
        load(ui::gtk::embedded_url("index.html"));
    }

    // call() hands back the script's result as JSON text, which is why strings compared directly
    // elsewhere carry their own quotes, as in "\"done\"".
    json page_state() { return json::parse(call(kReadPageState)); }

    std::vector<std::string> commands_;
    // While empty, commands succeed; once set, each command fails with this text.
    std::optional<std::string> failure_;
};

TEST_F(BootPage, OpensInTheLoadingStateWithItsStyleSheet) {
    EXPECT_EQ(webkit_web_view_get_uri(web_view_), std::string("zeld://localhost/index.html"));
    const json state = page_state();
    EXPECT_EQ(state["state"], "loading");
    EXPECT_EQ(state["status"], kLoadingText);
    EXPECT_EQ(state["detail"], "");
    EXPECT_EQ(state["detailHidden"], true);
    EXPECT_EQ(state["buttonHidden"], true);
    EXPECT_EQ(state["ringAnimation"], "pulse");
    EXPECT_EQ(state["coreBackground"], "rgb(125, 255, 179)");
    // typeof yields "undefined" for a missing function instead of throwing, so a page whose script
    // did not run shows up as a plain mismatch in this list.
    EXPECT_EQ(call("return [document.title, document.documentElement.lang, document.characterSet, "
                   "getComputedStyle(document.body).backgroundColor, typeof window.__ZEL_SHOW_ERROR__, "
                   "typeof window.__ZEL_SHOW_MIGRATION__];"),
              R"J(["zeld","en","UTF-8","rgb(7, 8, 11)","function","function"])J");
}

struct MessageCase {
    const char* name;
    std::string message;
};

// Each message would break a different kind of careless quoting: string delimiters, escapes, line
// ends, HTML and characters outside ASCII. The markup entry sets window.__pwned if any of it is
// run. U+2028 and U+2029 are legal in JSON strings but were line terminators inside older
// JavaScript string literals. The empty message checks that the detail is shown even without text.
const MessageCase kHostileMessages[] = {
    {"quotes", R"(he said "no" and 'left'; `tick`)"},
    {"backslashes", R"(C:\Users\me\.zel\logs \" \\ \n not a break)"},
    {"line breaks", "first line\nsecond line\r\n\tthird line\n"},
    {"markup",
     "<b>bold</b> <img src=x onerror=\"window.__pwned=1\"> </p><script>window.__pwned=1</script>&amp;"},
    {"non-ASCII", "Zürich — 東京 — emoji \U0001F680 — \u2028separator\u2029"},
    {"empty", ""},
};

// Named by the caller, not by the program's name (which differs between X11 and
// Wayland sessions).
TEST_F(BootPage, KeepsItsDataInFoldersOfTheGivenName) {
    WebKitWebsiteDataManager* manager =
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(web_view_));
    EXPECT_EQ(std::string(webkit_website_data_manager_get_base_data_directory(manager)),
              std::string(g_get_user_data_dir()) + "/" + kDataFolderName);
    EXPECT_EQ(std::string(webkit_website_data_manager_get_base_cache_directory(manager)),
              std::string(g_get_user_cache_dir()) + "/" + kDataFolderName);
}

TEST_F(BootPage, ShowsHostileMessagesAsPlainTextInBothStates) {
    for (const auto& [name, message] : kHostileMessages) {
        for (const std::string_view function : {boot::kShowErrorFunction, boot::kShowMigrationFunction}) {
            SCOPED_TRACE(std::string(name) + " via " + std::string(function));
            // A fresh load for each pair, so that text or state left by the previous message
            // cannot satisfy the checks.
            load(ui::gtk::embedded_url("index.html"));
            // The shell repeats every call; repeating leaves the page as it was.
            evaluate(boot::page_function_call(function, message));
            evaluate(boot::page_function_call(function, message));
            const json state = page_state();
            const bool error = function == boot::kShowErrorFunction;
            EXPECT_EQ(state["state"], error ? "error" : "migration");
            EXPECT_EQ(state["status"], error ? kErrorText : kMigrationText);
            EXPECT_EQ(state["detail"], message);
            EXPECT_EQ(state["detailHidden"], false);
            // No child elements means the markup stayed text; comparing textContent alone would
            // not show whether tags had been parsed.
            EXPECT_EQ(state["detailElements"], 0);
            // The button to the logs is offered for an error but stays hidden for a migration
            // message.
            EXPECT_EQ(state["buttonHidden"], !error);
            EXPECT_EQ(call("return typeof window.__pwned;"), "\"undefined\"");
        }
    }
}

TEST_F(BootPage, ErrorAndMigrationLooks) {
    evaluate(boot::page_function_call(boot::kShowMigrationFunction, "copied 3 files"));
    json state = page_state();
    EXPECT_EQ(state["ringAnimation"], "none");
    EXPECT_EQ(state["detailColour"], kDanger);
    EXPECT_EQ(state["coreBackground"], "rgb(125, 255, 179)");

    // Starts from the migration state on purpose: an error must replace it, and a later error must
    // replace the text of an earlier one.
    evaluate(boot::page_function_call(boot::kShowErrorFunction, "first"));
    evaluate(boot::page_function_call(boot::kShowErrorFunction, "second"));
    state = page_state();
    EXPECT_EQ(state["detail"], "second");
    EXPECT_EQ(state["ringAnimation"], "none");
    EXPECT_EQ(state["coreBackground"], kDanger);
    EXPECT_EQ(state["coreShadow"], "none");
}

TEST_F(BootPage, CallsOnAPageWithoutTheFunctionsAreHarmless) {
    // This page defines neither function, so the generated call has to cope with their absence and
    // leave the document without text.
    load("about:blank");
    evaluate(boot::page_function_call(boot::kShowErrorFunction, "lost"));
    EXPECT_EQ(call("return document.body ? document.body.textContent : '';"), "\"\"");
}

TEST_F(BootPage, TheCommandBridgeRunsOpenLogDirectory) {
    EXPECT_EQ(call("await window.__ZEL_COMMANDS__.invoke('open_log_directory'); return 'done';"), "\"done\"");
    EXPECT_EQ(commands_, std::vector<std::string>{"open_log_directory"});

    // From here the handler refuses, so the promise from invoke() rejects before 'done' is
    // returned. call() reports a rejection as "error: " followed by the host's text, which must
    // arrive unchanged.
    failure_ = "No such file or directory (os error 2)";
    EXPECT_EQ(call("await window.__ZEL_COMMANDS__.invoke('open_log_directory'); return 'done';"),
              "error: No such file or directory (os error 2)");
}

TEST_F(BootPage, TheOpenLogsButtonInvokesTheCommandThenTheHostHook) {
    evaluate(boot::page_function_call(boot::kShowErrorFunction, "boot failed"));
    // The hook is installed before the click and counts its calls, so a second run would show as
    // 2. The script returns null at once; the command itself reaches the shell later.
    call(
        "window.__ZEL_OPEN_LOGS__ = () => { window.__hookCalls = (window.__hookCalls || 0) + 1; };"
        "document.getElementById('open-logs').click(); return null;");
    // The command crosses from the page to this process asynchronously, so the main loop must turn
    // until it arrives.
    EXPECT_TRUE(spin_until([&] { return !commands_.empty(); }));
    EXPECT_EQ(commands_, std::vector<std::string>{"open_log_directory"});
    EXPECT_EQ(call("return window.__hookCalls;"), "1");
}

TEST_F(BootPage, APageFromTheLoopbackHostCannotReachTheCommand) {
    LoopbackServer sidecar("<!doctype html><title>sidecar</title><p>web app</p>");
    // A search limited to position 0 is a prefix test: the page must come from the loopback
    // address for the checks below to mean anything.
    ASSERT_EQ(sidecar.url().rfind("http://127.0.0.1:", 0), 0u) << sidecar.url();
    load(sidecar.url());
    EXPECT_EQ(
        call("return [typeof window.__ZEL_COMMANDS__, typeof (window.webkit && window.webkit.messageHandlers "
             "&& window.webkit.messageHandlers.zeldCommand)];"),
        R"J(["undefined","undefined"])J");
    // The request event the bridge listens for reaches nothing on this page.
    call(
        "document.dispatchEvent(new CustomEvent('zeld:command-request', { detail: JSON.stringify({ id: 1, "
        "command: 'open_log_directory' }) })); return null;");
    // That nothing arrives cannot be waited for as an event, so a stray command gets a fixed 300
    // ms to turn up.
    pause(std::chrono::milliseconds(300));
    EXPECT_TRUE(commands_.empty());

    // The same view back on the boot page reaches it again.
    load(ui::gtk::embedded_url("index.html"));
    // Shows that the silence above came from the page's origin and not from a bridge that had
    // stopped working. The single entry expected next is this call's.
    EXPECT_EQ(call("await window.__ZEL_COMMANDS__.invoke('open_log_directory'); return 'done';"), "\"done\"");
    EXPECT_EQ(commands_, std::vector<std::string>{"open_log_directory"});
}

// Serves the boot page with `edit` applied to the document, under the policy
// built for the original document.
class EditedBootPage : public WebViewFixture {
protected:
    // Serves the page through a handler of its own, in place of the shell's view. The edit is
    // stored before the load because the handler reads it through self when the request comes in.
    void serve(std::function<std::string(std::string)> edit) {
        edit_ = std::move(edit);
        WebKitWebContext* context = webkit_web_context_new();
        // The leading plus turns the lambda into a plain C function pointer, which cannot capture;
        // the fixture therefore travels as the data argument and must outlive the view's requests.
        webkit_web_context_register_uri_scheme(
            context, std::string(ui::gtk::kBootPageScheme).c_str(),
            +[](WebKitURISchemeRequest* request, gpointer data) {
                auto* self = static_cast<EditedBootPage*>(data);
                const std::string path = webkit_uri_scheme_request_get_path(request);
                auto response = *boot_page_response(path);
                // Changes the document alone. The style sheet passes through untouched, and the
                // response keeps the policy whose hash was made from the unedited script.
                if (path == "/" || path == "/index.html") response.content = self->edit_(response.content);
                ui::gtk::answer_with(request, std::move(response));
            },
            this, nullptr);
        // The context is a construct-only property, so it has to be given while the view is being
        // created.
        auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        // The view holds its own reference to the context, so the one from
        // webkit_web_context_new() is dropped here.
        g_object_unref(context);
        adopt(web_view);
        load(ui::gtk::embedded_url("index.html"));
    }

    std::function<std::string(std::string)> edit_;
};

// The control for the next test: with an edit that changes nothing the script runs, so a refusal
// there is due to the altered text and not to this fixture's way of serving.
TEST_F(EditedBootPage, TheUnchangedDocumentRunsItsScriptUnderThePolicy) {
    serve([](std::string html) { return html; });
    EXPECT_EQ(call("return typeof window.__ZEL_SHOW_ERROR__;"), "\"function\"");
}

TEST_F(EditedBootPage, AnAlteredInlineScriptIsRefusedByThePolicy) {
    serve([](std::string html) {
        const auto at = html.find("window.__ZEL_SHOW_ERROR__ = function");
        return html.insert(at, "window.__altered = true;\n        ");
    });
    // Both names are missing, the original function as well as the added variable: the hash covers
    // the whole script, so one inserted line stops all of it.
    EXPECT_EQ(call("return [typeof window.__ZEL_SHOW_ERROR__, typeof window.__altered];"),
              R"J(["undefined","undefined"])J");
}

}  // namespace
}  // namespace zeld::bootpage
