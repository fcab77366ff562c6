// The application file's web-view policy in a real WebKit web view on the
// virtual display: downloads (an attachment from the loopback server, an
// <a download> of a blob) go where the policy says and never over a file that
// is there; a page's permission requests and notifications follow the policy;
// the browser's extras stay off unless asked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "ui/gtk/browser_extras.h"
#include "ui/gtk/downloads.h"
#include "ui/gtk/permissions.h"
#include "web_view_fixture.h"

namespace zeld::ui::gtk {
namespace {

namespace fs = std::filesystem;
using bootpage::DownloadPolicy;
using bootpage::PermissionPolicy;
using testing_support::spin_until;

// Both texts view string literals, which live as long as the program, so the server can send this
// one as SOUP_MEMORY_STATIC without a copy.
constexpr std::string_view kAttachmentText = "attached by the server\n";
constexpr std::string_view kBlobText = "made by the page\n";

std::string content_of(const fs::path& file) { return testing_support::read_file(file); }

using testing_support::write_file;

// Only the notification policy varies between tests. The fixed values matter too: geolocation
// stays denied even when notifications are allowed, which one test relies on, and dev_tools stays
// false while the inspector test varies its own argument.
bootpage::WebViewPolicy policy_with(PermissionPolicy notifications) {
    return {.downloads = DownloadPolicy::Ask,
            .notifications = notifications,
            .clipboard = PermissionPolicy::Ask,
            .geolocation = PermissionPolicy::Deny,
            .camera = PermissionPolicy::Deny,
            .microphone = PermissionPolicy::Deny,
            .other = PermissionPolicy::Deny,
            .dev_tools = false,
            .browser_extras = false};
}

// A web view of its own (its profile in a folder of the test's: nothing lands in
// the user's folders) on a page of the loopback server, which also answers /report.txt as
// an attachment.
class WebViewPolicyTest : public testing_support::WebViewFixture {
protected:
    // Handlers go in before the server listens, and the web view comes last, once the origin is
    // known. A skip in the base SetUp only returns from that function, so it has to be checked
    // here before anything touches the display.
    void SetUp() override {
        WebViewFixture::SetUp();
        if (IsSkipped()) return;
        soup_server_add_handler(
            server_, "/report",
            +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
                // The suggested file name comes from this header and not from the request path:
                // the page asks for /report, yet the tests expect "report.txt".
                soup_message_headers_append(soup_server_message_get_response_headers(message),
                                            "Content-Disposition", "attachment; filename=\"report.txt\"");
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC,
                                                 kAttachmentText.data(), kAttachmentText.size());
            },
            nullptr, nullptr);
        soup_server_add_handler(
            server_, "/page",
            +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
                static constexpr std::string_view kPage = "<!doctype html><body>page</body>";
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage.data(),
                                                 kPage.size());
            },
            nullptr, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real port
        // is known only afterwards, which is why the origin is read back from the server. The text
        // ends in a slash, so open_page can append "page" directly.
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
        ASSERT_EQ(error, nullptr) << error->message;
        GSList* uris = soup_server_get_uris(server_);
        char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        origin_ = text;
        g_free(text);
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        adopt(new_web_view());
    }

    // Also runs after a skipped SetUp: the base checks for a null window, and the server and
    // folders exist from construction. The window goes first, so that the web view is let go
    // before its server and profile folder are removed.
    void TearDown() override {
        WebViewFixture::TearDown();
        g_object_unref(server_);
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(downloads_, ignored);
        fs::remove_all(profiles_, ignored);
    }

    // A web view with a profile of its own in a folder of the test's (an
    // ephemeral context denies every notification permission).
    WebKitWebView* new_web_view() {
        // The counter is raised before use, so the folders are "1", "2" and so on, and no two web
        // views of a test share stored permissions.
        const std::string folder = (profiles_ / std::to_string(++profile_count_)).string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", folder.c_str(), "base-cache-directory", folder.c_str(), nullptr);
        // The context keeps its own reference to the manager, and the web view keeps one to the
        // context, so the local references can be dropped at once. The web view is returned
        // floating; the container it is added to takes ownership.
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        g_object_unref(context);
        return web_view;
    }

    // A new web view in the window, with a context of its own.
    void replace_web_view() {
        // The window held the reference to the old web view, so web_view_ must not be used between
        // this line and the next. Handlers connected to the old view do not carry over: callers
        // attach theirs again after the swap.
        gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
        web_view_ = new_web_view();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
        gtk_widget_show(GTK_WIDGET(web_view_));
    }

    // The page, from the loopback server's origin (a secure context, as the sidecar's).
    void open_page() { load(origin_ + "page"); }

    // A desktop without dialogs: it records what it is asked and told, and answers from chosen_.
    // The callbacks hold `this`, so they are valid only while the test object lives.
    DownloadDesktop test_desktop() {
        return {.choose_destination =
                    [this](GtkWindow*, const std::string& name, const fs::path& folder, SaveAnswer answer) {
                        // The question is recorded at once but answered 100 ms later. chosen_ is
                        // copied now, so a test must set it before the download starts; a later
                        // change affects only the next question.
                        asked_.push_back({name, folder});
                        // Later, as a dialog answers.
                        auto* later =
                            new std::function<void()>([answer, chosen = chosen_] { answer(chosen); });
                        g_timeout_add(
                            100,
                            +[](gpointer data) -> gboolean {
                                std::unique_ptr<std::function<void()>> work(
                                    static_cast<std::function<void()>*>(data));
                                (*work)();
                                return G_SOURCE_REMOVE;
                            },
                            later);
                    },
                .downloads_folder = [this] { return downloads_; },
                .notify =
                    [this](std::string_view title, std::string_view body) {
                        notices_.push_back({std::string(title), std::string(body)});
                    }};
    }

public:
    // Going to an attachment starts a download instead of showing a new page. These starters are
    // public because a test takes their addresses through this class's name, which protected
    // access would not allow from a derived test class.
    void download_attachment() { evaluate("location.href = '/report';"); }
    // Asks as a click in the page would (a user's gesture), and waits for the answer.
    std::string request_notification_permission() {
        // The promise is parked on the window because evaluate does not wait for it; the second
        // script awaits it. The result is JSON text, so a granted request comes back as "granted"
        // with its quotes.
        evaluate("window.answer = Notification.requestPermission();");
        return call("return await window.answer;");
    }

    // A raw line break would be a syntax error inside the script's quoted string. The text's last
    // character is therefore cut off and written as an escape: the 16 characters of "made by the
    // page", then \n, which gives kBlobText again in the saved file.
    void download_blob() {
        evaluate(
            "const a = document.createElement('a');"
            "a.href = URL.createObjectURL(new Blob(['" +
            std::string(kBlobText.substr(0, kBlobText.size() - 1)) +
            "\\n'], {type: 'text/plain'}));"
            "a.download = 'report.txt'; document.body.appendChild(a); a.click();");
    }

protected:
    struct Asked {
        std::string name;
        fs::path folder;
    };
    struct Notice {
        std::string title;
        std::string body;
    };

    // Created with the object and not in SetUp, so that TearDown has a server to release even when
    // the test was skipped.
    SoupServer* server_ = soup_server_new(nullptr, nullptr);
    std::string origin_;
    fs::path downloads_ = testing_support::make_temp_dir("zeld-downloads-");
    fs::path profiles_ = testing_support::make_temp_dir("zeld-profiles-");
    int profile_count_ = 0;
    std::vector<Asked> asked_;
    // Empty means that the user cancels the save dialog.
    std::optional<fs::path> chosen_;
    std::vector<Notice> notices_;
};

// The order of the cases matters. With report.txt already there, the first download becomes
// "report (1).txt"; that file stays, so the second one has to move on to "report (2).txt".
TEST_F(WebViewPolicyTest, IntoTheDownloadsFolderUnderAFreeNameAndSaidSo) {
    struct Case {
        const char* name;
        void (WebViewPolicyTest::*start)();
        std::string_view content;
        const char* saved_as;  // "report.txt" is the user's own; each download takes the next free name
    };
    const Case cases[] = {
        {"an attachment", &WebViewPolicyTest::download_attachment, kAttachmentText, "report (1).txt"},
        {"an <a download> of a blob", &WebViewPolicyTest::download_blob, kBlobText, "report (2).txt"},
    };
    // Attached once for both cases: the handling has to outlast the loading of a new page in the
    // same web view.
    handle_downloads(web_view_, GTK_WINDOW(window_), DownloadPolicy::DownloadsFolder, test_desktop());
    write_file(downloads_ / "report.txt", "the user's own\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_page();
        // Clearing first makes the wait below end on this case's notice and not on the previous
        // one's.
        notices_.clear();
        (this->*c.start)();
        // The content is read as soon as the notice is there, so this also checks that the notice
        // comes only after the file is complete.
        ASSERT_TRUE(spin_until([&] { return !notices_.empty(); })) << "no notice of the download";
        EXPECT_EQ(notices_[0].title, messages::kDownloadSaved);
        EXPECT_EQ(notices_[0].body, (downloads_ / c.saved_as).string());
        EXPECT_EQ(content_of(downloads_ / c.saved_as), c.content);
    }
    EXPECT_EQ(content_of(downloads_ / "report.txt"), "the user's own\n");
    EXPECT_TRUE(asked_.empty()) << "the Downloads folder policy asked where to save";
}

TEST_F(WebViewPolicyTest, AskingSavesWhereTheUserChoseOrNowhere) {
    handle_downloads(web_view_, GTK_WINDOW(window_), DownloadPolicy::Ask, test_desktop());
    const fs::path elsewhere = downloads_ / "chosen.txt";
    chosen_ = elsewhere;
    open_page();
    download_attachment();
    // Waits for the content and not just for the file, which can exist before all of its bytes are
    // written.
    ASSERT_TRUE(
        spin_until([&] { return fs::exists(elsewhere) && content_of(elsewhere) == kAttachmentText; }));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].name, "report.txt");
    EXPECT_EQ(asked_[0].folder, downloads_);

    chosen_.reset();  // the user cancels
    open_page();
    download_blob();
    // The count includes the question from the first half, so the second download has asked once
    // it reaches 2.
    ASSERT_TRUE(spin_until([&] { return asked_.size() == 2; }));
    // A file that must not appear gives no event to wait for. The cancelling answer comes 100 ms
    // after the question, so 300 ms leaves time for a wrongly saved file to show up.
    testing_support::pause(std::chrono::milliseconds(300));
    // The one entry is chosen.txt from the first half.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads_), fs::directory_iterator()), 1)
        << "a cancelled download left a file";
    // Covers both halves: under this policy neither the saved nor the cancelled download gives a
    // notice.
    EXPECT_TRUE(notices_.empty());
}

// The platform's own save dialog: GTK's file chooser, starting in the Downloads
// folder with the page's name, confirming before it overwrites.
TEST_F(WebViewPolicyTest, TheSaveDialogIsGtksFileChooserAndConfirmsOverwriting) {
    // The real dialog is kept, while the folder and the notices are replaced so that the test
    // stays out of the user's Downloads folder and off the desktop.
    DownloadDesktop desktop = platform_download_desktop();
    desktop.downloads_folder = [this] { return downloads_; };
    desktop.notify = [](std::string_view, std::string_view) {};
    handle_downloads(web_view_, GTK_WINDOW(window_), DownloadPolicy::Ask, desktop);
    open_page();
    download_attachment();
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* entry = windows; entry; entry = entry->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(entry->data) && gtk_widget_get_visible(GTK_WIDGET(entry->data)))
                chooser = GTK_FILE_CHOOSER(entry->data);
        // The list belongs to the caller but its windows do not, so only the list is freed.
        g_list_free(windows);
        return chooser != nullptr;
    })) << "no save dialog";
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)),
                 std::string(messages::kSaveDownloadTitle).c_str());
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "report.txt");
    g_free(name);
    gtk_file_chooser_set_current_folder(chooser, downloads_.c_str());
    gtk_file_chooser_set_current_name(chooser, "kept.txt");
    // GTK's chooser loads its folder asynchronously, so it gets time to settle on the new folder
    // and name before the click.
    testing_support::pause(std::chrono::milliseconds(500));
    // Clicking the button takes the same path as a user would, through the chooser's own handling.
    // kept.txt does not exist yet, so no overwrite question gets in the way.
    gtk_button_clicked(
        GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
    const fs::path kept = downloads_ / "kept.txt";
    EXPECT_TRUE(spin_until([&] { return fs::exists(kept) && content_of(kept) == kAttachmentText; }));
}

TEST_F(WebViewPolicyTest, NotificationPermissionFollowsThePolicy) {
    struct Case {
        PermissionPolicy policy;
        // Empty also means that no question may be asked; the count below then has to be 0 instead
        // of 1.
        std::optional<bool> user_answer;  // when asked
        const char* result;
        const char* queried;  // navigator.permissions.query before the request
    };
    const Case cases[] = {
        {PermissionPolicy::Allow, std::nullopt, "granted", "granted"},
        // WebKit shows the page a denial it has not asked for yet as "prompt".
        {PermissionPolicy::Deny, std::nullopt, "denied", "prompt"},
        {PermissionPolicy::Ask, true, "granted", "prompt"},
        {PermissionPolicy::Ask, false, "denied", "prompt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // A fresh web view each time: WebKit remembers an origin's answer.
        replace_web_view();
        std::vector<std::string> questions;
        // Attached before the page opens, because the page's first query already has to see the
        // policy: with Allow it reads "granted" before any request was made.
        handle_permission_requests(
            web_view_, GTK_WINDOW(window_), policy_with(c.policy),
            {.ask =
                 [&](GtkWindow*, const std::string& question, std::function<void(bool)> answer) {
                     questions.push_back(question);
                     answer(c.user_answer.value_or(false));
                 },
             .notify =
                 [this](std::string_view title, std::string_view body) {
                     notices_.push_back({std::string(title), std::string(body)});
                 }});
        open_page();
        EXPECT_EQ(call("return (await navigator.permissions.query({name: 'notifications'})).state;"),
                  std::string("\"") + c.queried + "\"");
        EXPECT_EQ(request_notification_permission(), std::string("\"") + c.result + "\"");
        EXPECT_EQ(questions.size(), c.user_answer ? 1u : 0u);
        if (c.user_answer && !questions.empty()) {
            EXPECT_EQ(questions[0], messages::permission_question(messages::kPermissionNotifications));
        }
    }
}

TEST_F(WebViewPolicyTest, AGrantedNotificationShowsOnTheDesktopAndOtherKindsAreDenied) {
    std::vector<std::string> questions;
    handle_permission_requests(
        web_view_, GTK_WINDOW(window_), policy_with(PermissionPolicy::Allow),
        {.ask = [&](GtkWindow*, const std::string& question,
                    std::function<void(bool)> answer) { questions.push_back(question), answer(true); },
         .notify =
             [this](std::string_view title, std::string_view body) {
                 notices_.push_back({std::string(title), std::string(body)});
             }});
    open_page();
    ASSERT_EQ(request_notification_permission(), "\"granted\"");
    evaluate("new Notification('Reminder', {body: 'The kettle has boiled'});");
    ASSERT_TRUE(spin_until([&] { return !notices_.empty(); }));
    EXPECT_EQ(notices_[0].title, "Reminder");
    EXPECT_EQ(notices_[0].body, "The kettle has boiled");
    // Geolocation is denied by this policy without a question.
    EXPECT_EQ(call("return await new Promise((resolve) => navigator.geolocation.getCurrentPosition("
                   "() => resolve('position'), (error) => resolve(error.code)));"),
              "1");
    EXPECT_TRUE(questions.empty());
}

// The first shown top-level window of `type`, if any.
GtkWindow* shown_window_of_type(GType type) {
    GtkWindow* found = nullptr;
    if (type == 0) return nullptr;  // not registered yet: none was made
    GList* windows = gtk_window_list_toplevels();
    for (GList* entry = windows; entry; entry = entry->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(entry->data, type) && gtk_widget_get_visible(GTK_WIDGET(entry->data)))
            found = GTK_WINDOW(entry->data);
    g_list_free(windows);
    return found;
}

// A file input and window.print() use the platform's dialogs (WebKit's own
// handling, which the shell leaves in place).
TEST_F(WebViewPolicyTest, AFileInputAndPrintingOpenThePlatformsDialogs) {
    // Both handlers are attached although neither is tested here: the point is that the platform's
    // dialogs still open with them in place.
    handle_downloads(web_view_, GTK_WINDOW(window_), DownloadPolicy::Ask, test_desktop());
    handle_permission_requests(web_view_, GTK_WINDOW(window_), policy_with(PermissionPolicy::Deny));
    open_page();
    evaluate(
        "const input = document.createElement('input'); input.type = 'file';"
        "document.body.appendChild(input); input.click();");
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = shown_window_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG)); }))
        << "no file chooser";
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);

    // WebKit runs the print dialog in a loop of its own: it is answered from there.
    bool print_dialog_shown = false;
    // Has to be running before the page prints, because the test's own code gets no turn while the
    // dialog's loop runs; a timer on the default main context still does. It looks every 50 ms
    // until the dialog is visible, then cancels it.
    const guint watch = g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
            // Looked up by name at each tick, since the type is registered only once GTK first
            // needs it; until then the name gives 0.
            GtkWindow* dialog = shown_window_of_type(g_type_from_name("GtkPrintUnixDialog"));
            if (!dialog) return G_SOURCE_CONTINUE;
            *static_cast<bool*>(data) = true;
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            return G_SOURCE_REMOVE;
        },
        &print_dialog_shown);
    // The zero timeout lets this script finish before printing starts, so evaluate is not held up
    // by the dialog.
    evaluate("setTimeout(() => window.print(), 0);");
    EXPECT_TRUE(spin_until([&] { return print_dialog_shown; })) << "no print dialog";
    // A timer that has fired its answer has removed itself, and removing it twice is an error in
    // GLib. One still waiting must go, as it points to a local variable of this test.
    if (!print_dialog_shown) g_source_remove(watch);
}

// Seven items go in: four for navigation, a separator, Copy and Paste. Two remain, so the
// separator that would otherwise head the menu goes as well.
TEST(BrowserExtras, TheContextMenuLosesItsNavigationItemsOnly) {
    if (!testing_support::display_available()) GTEST_SKIP() << "needs an X display";
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                              WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD})
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_COPY));
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_PASTE));
    remove_navigation_items(menu);
    // Must hold before positions 0 and 1 are read.
    ASSERT_EQ(webkit_context_menu_get_n_items(menu), 2u);
    EXPECT_EQ(webkit_context_menu_item_get_stock_action(webkit_context_menu_get_item_at_position(menu, 0)),
              WEBKIT_CONTEXT_MENU_ACTION_COPY);
    EXPECT_EQ(webkit_context_menu_item_get_stock_action(webkit_context_menu_get_item_at_position(menu, 1)),
              WEBKIT_CONTEXT_MENU_ACTION_PASTE);
    g_object_unref(menu);
}

TEST(BrowserExtras, TheInspectorOnlyWhenAskedFor) {
    if (!testing_support::display_available()) GTEST_SKIP() << "needs an X display";
    for (const bool dev_tools : {false, true}) {
        // No container takes this web view, so the test turns the floating reference into its own
        // and releases it at the end of each round.
        auto* web_view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        // Starts from the opposite of the expected value, so that a call which changes nothing
        // fails in both rounds.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_view), !dev_tools);
        // The policy has dev_tools off in both rounds, so the separate argument alone decides the
        // result.
        apply_browser_extras(web_view, policy_with(PermissionPolicy::Deny), dev_tools);
        EXPECT_EQ(
            webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(web_view)) != FALSE,
            dev_tools);
        g_object_unref(web_view);
    }
}

}  // namespace
}  // namespace zeld::ui::gtk
