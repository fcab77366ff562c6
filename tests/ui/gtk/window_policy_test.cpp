// The main window's navigation and new-window policies in a real web view: web
// addresses off the loopback host go to the browser (a recording stand-in for the
// system opener, first on PATH) and the view stays where it is; frames inside a
// page load as the page decides.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell_handlers.h"
#include "platform/opener.h"
#include "ui/gtk/boot_page_scheme.h"
#include "ui/gtk/main_window.h"
#include "ui/gtk/web_view.h"
#include "web_view_fixture.h"

namespace zeld::app {
namespace {

namespace fs = std::filesystem;
using testing_support::pause;
using testing_support::spin_until;

// Drives the shell's navigation policies in a live web view and watches them from two sides. An
// opener script, placed first on PATH, appends the addresses it is given to a file that the tests
// read back, while two signal recorders note what the view was asked to load and which loads
// failed. The recorders are connected before the policies under test, because a handler that deals
// with a decision ends the emission. Tests start navigations from script, wait for the file or the
// recorders, then check that the view's address has not moved. Every test starts from the embedded
// index page with an empty record.
class WindowPolicy : public testing_support::WebViewFixture {
protected:
    void SetUp() override {
        WebViewFixture::SetUp();
        // A skip in the base class returns from that function alone, so it has to be checked here
        // before anything is created. dir_ then stays empty, which TearDown checks.
        if (IsSkipped()) return;
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("zeld-policy-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "bin");
        const fs::path opener = dir_ / "bin" / std::string(platform::kSystemOpener);
        // The script writes one argument per line, which is the format opened() reads. The
        // temporary stream closes the file at the end of this statement, before anything can run
        // it.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir_ / "opened").string()
                              << "\"\n";
        fs::permissions(opener, fs::perms::owner_all);
        // Kept so that TearDown can put PATH back; the old value also stays behind the script's
        // folder, so other programs are still found.
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);

        WebKitWebView* web_view =
            ui::gtk::create_web_view([](std::string_view) { return std::expected<void, std::string>{}; },
                                     "org.example.zeld-window-policy-test");
        // Ahead of the window's own handlers, which end the emissions they handle.
        g_signal_connect(web_view, "decide-policy", G_CALLBACK(record_navigation), &navigations_);
        // Also connected ahead of the window's policies, so a handler there that ends the emission
        // cannot hide a failure from the record.
        g_signal_connect(web_view, "load-failed", G_CALLBACK(record_failure), &failures_);
        ui::gtk::attach_window_policies(web_view, handlers());
        g_signal_connect(web_view, "ready-to-show",
                         G_CALLBACK(+[](WebKitWebView*, gpointer data) { ++*static_cast<int*>(data); }),
                         &new_views_);
        adopt(web_view);
        load(ui::gtk::embedded_url("index.html"));
    }
    // The shell's own policies, for a shell on this user interface.
    static const ui::ShellHandlers& handlers() {
        // Made on first use, shared by all tests in the process and not deleted, so handlers built
        // from the App can be called for as long as the process runs.
        static App* const app = new App(ui::make_user_interface());
        static const ui::ShellHandlers* const shell = new ui::ShellHandlers(make_shell_handlers(*app));
        return *shell;
    }

    void TearDown() override {
        if (!saved_path_.empty()) ::setenv("PATH", saved_path_.c_str(), 1);
        WebViewFixture::TearDown();
        // dir_ is empty when SetUp stopped at a skip, and then there is nothing to remove.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::vector<std::string> opened() {
        // Before the first address is opened the file does not exist; the stream then fails at
        // once and the list is empty.
        std::ifstream in(dir_ / "opened");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool wait_for_opened(std::size_t count) {
        // The opener is a separate process, so its line arrives some time after the navigation;
        // the file is read afresh on every poll.
        return spin_until([&] { return opened().size() >= count; }, std::chrono::seconds(10));
    }
    std::string current_uri() { return webkit_web_view_get_uri(web_view_); }

    static gboolean record_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
        // New-window and response decisions reach this signal too and are left out of the record.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        static_cast<std::vector<std::string>*>(data)->push_back(
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        // FALSE lets the emission go on to the window's own handler, so recording does not change
        // the decision.
        return FALSE;
    }
    static gboolean record_failure(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(uri);
        return FALSE;
    }
    static bool has_prefix(const std::vector<std::string>& uris, const std::string& prefix) {
        for (const auto& uri : uris)
            if (uri.starts_with(prefix)) return true;
        return false;
    }

    fs::path dir_;
    std::string saved_path_;
    int new_views_ = 0;
    std::vector<std::string> navigations_;  // every navigation the view was asked about
    std::vector<std::string> failures_;     // every failed load of the page itself
};

TEST_F(WindowPolicy, InternetAndLocalhostAddressesGoToTheBrowserAndTheViewStays) {
    for (const std::string url : {"https://example.com/docs?a=1&b=2", "http://localhost:43117/"}) {
        // The file grows across the loop, so each round waits for one line more than it found: 0
        // then 1 for the first address, 1 then 2 for the second.
        const std::size_t before = opened().size();
        evaluate("location.href = " + std::string("'") + url + "';");
        ASSERT_TRUE(wait_for_opened(before + 1)) << url;
        EXPECT_EQ(opened().back(), url);
        // The address is handed over before a wrongly allowed load would show, so the view gets a
        // moment to move before its address is checked.
        pause(std::chrono::milliseconds(200));
        EXPECT_EQ(current_uri(), "zeld://localhost/index.html");
        // The address alone could stay while the document is replaced; an element of the boot page
        // shows that the page is still there.
        EXPECT_EQ(call("return document.getElementById('stage') !== null;"), "true");
    }
}

TEST_F(WindowPolicy, FileAndMailtoAddressesAreRefusedAndNothingOpens) {
    evaluate("location.href = 'file:///etc/hostname';");
    evaluate("location.href = 'mailto:someone@example.com';");
    // Something that must not happen cannot be waited for, so the test gives the opener half a
    // second to write a line.
    pause(std::chrono::milliseconds(500));
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(current_uri(), "zeld://localhost/index.html");
}

TEST_F(WindowPolicy, NewWindowsAreRefusedAndTheirAddressesGoToTheBrowser) {
    evaluate("window.open('http://example.org/from-script');");
    // Waiting here before the link is clicked fixes the order of the two lines, which come from
    // separate opener processes.
    ASSERT_TRUE(wait_for_opened(1));
    evaluate(
        "const link = document.createElement('a'); link.href = 'https://example.net/from-link'; "
        "link.target = '_blank'; document.body.appendChild(link); link.click();");
    ASSERT_TRUE(wait_for_opened(2));
    EXPECT_EQ(opened(),
              (std::vector<std::string>{"http://example.org/from-script", "https://example.net/from-link"}));
    pause(std::chrono::milliseconds(200));
    EXPECT_EQ(new_views_, 0);
    EXPECT_EQ(current_uri(), "zeld://localhost/index.html");
}

// Each frame tells the page that it loaded.
std::string page_with_frames(unsigned port) {
    // The script uses double quotes because it is placed inside single-quoted attributes. The
    // target "*" is needed since a data: frame has an opaque origin.
    const std::string report = "<script>parent.postMessage(\"%s\", \"*\")</script>";
    auto reporting = [&](const char* name) {
        std::string script = report;
        script.replace(script.find("%s"), 2, name);
        return script;
    };
    // The blob's closing script tag is written with a backslash so that the HTML parser does not
    // end the surrounding script there.
    return "<!doctype html><title>frames</title><script>window.frames_loaded = [];"
           "addEventListener('message', (event) => window.frames_loaded.push(event.data));</script>"
           "<iframe src='http://localhost:" +
           std::to_string(port) +
           "/frame'></iframe>"
           "<iframe src='data:text/html," +
           reporting("data") +
           "'></iframe>"
           "<iframe srcdoc='" +
           reporting("srcdoc") +
           "'></iframe>"
           "<iframe id='from-blob'></iframe><script>document.getElementById('from-blob').src = "
           "URL.createObjectURL(new Blob([" +
           "'<script>parent.postMessage(\"blob\", \"*\")<\\/script>'], {type: 'text/html'}));</script>";
}

TEST_F(WindowPolicy, FramesInsideAPageLoadAndNothingGoesToTheBrowser) {
    testing_support::LoopbackServer server("<!doctype html><title>empty</title>");
    // The page names the server's port, so the server has to exist before the page can be built.
    server.serve("/frames", page_with_frames(server.port()));
    server.serve("/frame", "<!doctype html><script>parent.postMessage('localhost', '*')</script>");
    load(server.url() + "frames");

    // call() gives its result as JSON text, hence the comparison with "4", one message for each
    // frame.
    EXPECT_TRUE(spin_until([&] { return call("return window.frames_loaded.length;") == "4"; },
                           std::chrono::seconds(10)))
        << call("return window.frames_loaded;");
    // The frames finish in no fixed order, so the names are sorted before they are compared.
    EXPECT_EQ(call("return window.frames_loaded.sort();"), R"J(["blob","data","localhost","srcdoc"])J");
    pause(std::chrono::milliseconds(300));
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(opened().empty()) << opened().front();
    EXPECT_EQ(current_uri(), server.url() + "frames");
}

TEST_F(WindowPolicy, ThePagesOwnNavigationsAwayWithoutTheUserAreRefusedQuietly) {
    testing_support::LoopbackServer server("<!doctype html><title>away</title>");
    struct Case {
        const char* name;
        std::string target;  // a script expression
        // A blob address ends in a generated identifier, so attempts are matched by their
        // beginning. The lists are not cleared between cases, so the prefixes must differ from one
        // another.
        std::string target_prefix;
    };
    const std::string localhost = "http://localhost:" + std::to_string(server.port()) + "/away";
    const Case cases[] = {
        {"reachable", "'" + localhost + "'", localhost},
        {"unreachable", "'https://zeld-test.invalid/away'", "https://zeld-test.invalid/"},
        {"data", "'data:text/html,away'", "data:"},
        {"blob", "URL.createObjectURL(new Blob(['away'], {type: 'text/html'}))", "blob:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t opened_before = opened().size();
        // The path starts with a slash and server.url() ends with one, hence substr(1) where the
        // two are joined.
        const std::string path = std::string("/leave-") + c.name;
        // Started by the page itself after it loaded: no user gesture.
        server.serve(path,
                     "<!doctype html><title>stays</title><script>addEventListener('load', () => "
                     "setTimeout(() => { location.href = " +
                         c.target + "; }, 0));</script>");
        load(server.url() + path.substr(1));
        // Shows that the page did try to leave; without this, a script that never ran would pass
        // the checks below.
        ASSERT_TRUE(
            spin_until([&] { return has_prefix(navigations_, c.target_prefix); }, std::chrono::seconds(10)));
        // Refused once its response is in (or failed without it): either way a failed load.
        spin_until([&] { return has_prefix(failures_, c.target_prefix); }, std::chrono::seconds(10));
        pause(std::chrono::milliseconds(500));

        EXPECT_EQ(current_uri(), server.url() + path.substr(1));
        EXPECT_EQ(call("return document.title;"), "\"stays\"");
        EXPECT_EQ(opened().size(), opened_before) << opened().back();
    }
}

}  // namespace
}  // namespace zeld::app
