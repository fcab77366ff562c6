// The main window's navigation and new-window policies in a real web view: web
// addresses off the loopback host go to the browser (a recording stand-in for the
// system opener, first on PATH) and the view stays where it is.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/web_view.h"
#include "bootpage/scheme.h"
#include "platform/opener.h"
#include "web_view_fixture.h"

namespace zeld::app {
namespace {

namespace fs = std::filesystem;
using testing_support::pause;
using testing_support::spin_until;

// Puts a small shell script in place of the system opener, and lets the tests read back which
// addresses it was given. Each test has a real view with the window policies attached, already on
// the boot page.
class WindowPolicy : public testing_support::WebViewFixture {
protected:
    void SetUp() override {
        WebViewFixture::SetUp();
        if (IsSkipped()) return;
        // The process id keeps test programs running at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("zeld-policy-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "bin");
        const fs::path opener = dir_ / "bin" / std::string(platform::kSystemOpener);
        // The script appends each argument as a line of its own, so an address split in two would
        // show up as two lines. The temporary stream closes at the end of the statement, so the
        // file is complete before it can be run.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir_ / "opened").string()
                              << "\"\n";
        fs::permissions(opener, fs::perms::owner_all);
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);

        WebKitWebView* web_view =
            create_web_view([](std::string_view) { return std::expected<void, std::string>{}; });
        // Attached before the first load, so the boot page itself also passes through the
        // policies.
        attach_window_policies(web_view);
        g_signal_connect(web_view, "ready-to-show",
                         G_CALLBACK(+[](WebKitWebView*, gpointer data) { ++*static_cast<int*>(data); }),
                         &new_views_);
        adopt(web_view);
        load(bootpage::embedded_url("index.html"));
    }
    // Runs after a skipped SetUp() too, when saved_path_ and dir_ are still empty; hence the two
    // checks.
    void TearDown() override {
        if (!saved_path_.empty()) ::setenv("PATH", saved_path_.c_str(), 1);
        WebViewFixture::TearDown();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Before the first address is opened the file does not exist; the stream then fails and the
    // list is empty.
    std::vector<std::string> opened() {
        std::ifstream in(dir_ / "opened");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The opener is a separate process that writes in its own time, so its file is polled for up
    // to 10 seconds.
    bool wait_for_opened(std::size_t count) {
        return spin_until([&] { return opened().size() >= count; }, std::chrono::seconds(10));
    }
    std::string current_uri() { return webkit_web_view_get_uri(web_view_); }

    fs::path dir_;
    std::string saved_path_;
    int new_views_ = 0;
};

TEST_F(WindowPolicy, InternetAndLocalhostAddressesGoToTheBrowserAndTheViewStays) {
    for (const std::string url : {"https://example.com/docs?a=1&b=2", "http://localhost:43117/"}) {
        // The file grows across the loop: the first address waits for 1 line, the second for 2.
        const std::size_t before = opened().size();
        evaluate("location.href = " + std::string("'") + url + "';");
        ASSERT_TRUE(wait_for_opened(before + 1)) << url;
        EXPECT_EQ(opened().back(), url);
        pause(std::chrono::milliseconds(200));
        EXPECT_EQ(current_uri(), "zeld://localhost/index.html");
        // The address alone would not prove that the view stayed; the boot page's own element must
        // still be there.
        EXPECT_EQ(call("return document.getElementById('stage') !== null;"), "true");
    }
}

TEST_F(WindowPolicy, FileAndMailtoAddressesAreRefusedAndNothingOpens) {
    evaluate("location.href = 'file:///etc/hostname';");
    evaluate("location.href = 'mailto:someone@example.com';");
    // Refusal leaves no event to wait for, so an unwanted opening gets half a second to appear.
    pause(std::chrono::milliseconds(500));
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(current_uri(), "zeld://localhost/index.html");
}

TEST_F(WindowPolicy, NewWindowsAreRefusedAndTheirAddressesGoToTheBrowser) {
    evaluate("window.open('http://example.org/from-script');");
    // Waiting here before the link is clicked fixes the order of the two lines compared below.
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

}  // namespace
}  // namespace zeld::app
