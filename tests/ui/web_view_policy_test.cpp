// The web-view policy both backends follow: the answer to each kind of
// permission, DevTools from the application file or the app author's switch,
// and the free name a download gets beside the files already there.

#include "ui/web_view_policy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zeld::ui {
namespace {

using bootpage::PermissionPolicy;
using enum PermissionKind;

// Builds a policy whose kinds have different answers, so that a lookup of the wrong field shows
// up, and leaves camera and microphone to the caller. The permission tests query it for one kind,
// several kinds or none, and the DevTools test changes its switch before asking. The download
// tests need no policy: they pass suggested names through the cleaning step and then through the
// search for a free name, with a set of strings in place of a folder on disk.
bootpage::WebViewPolicy policy_with(PermissionPolicy camera, PermissionPolicy microphone) {
    return {.downloads = bootpage::DownloadPolicy::Ask,
            .notifications = PermissionPolicy::Allow,
            .clipboard = PermissionPolicy::Ask,
            .geolocation = PermissionPolicy::Deny,
            .camera = camera,
            .microphone = microphone,
            .other = PermissionPolicy::Deny,
            .dev_tools = false,
            .browser_extras = false};
}

TEST(WebViewPolicy, ARequestForSeveralKindsTakesTheStrictestAnswer) {
    struct Case {
        PermissionPolicy camera;
        PermissionPolicy microphone;
        PermissionPolicy both;
    };
    using enum PermissionPolicy;
    // Deny outweighs Ask and Ask outweighs Allow, whichever of the two kinds it comes from.
    const Case cases[] = {
        {Allow, Allow, Allow}, {Allow, Ask, Ask},   {Ask, Allow, Ask}, {Ask, Ask, Ask},
        {Allow, Deny, Deny},   {Deny, Allow, Deny}, {Ask, Deny, Deny}, {Deny, Deny, Deny},
    };
    for (const Case& c : cases) {
        const auto policy = policy_with(c.camera, c.microphone);
        const std::vector<PermissionKind> both{Camera, Microphone};
        EXPECT_EQ(permission_policy(policy, both), c.both)
            << static_cast<int>(c.camera) << " " << static_cast<int>(c.microphone);
        EXPECT_EQ(permission_policy(policy, Camera), c.camera);
        EXPECT_EQ(permission_policy(policy, Microphone), c.microphone);
    }
}

TEST(WebViewPolicy, EachKindHasItsOwnAnswerAndNoKindCountsAsOther) {
    const auto policy = policy_with(PermissionPolicy::Allow, PermissionPolicy::Allow);
    EXPECT_EQ(permission_policy(policy, Notifications), PermissionPolicy::Allow);
    EXPECT_EQ(permission_policy(policy, Clipboard), PermissionPolicy::Ask);
    EXPECT_EQ(permission_policy(policy, Geolocation), PermissionPolicy::Deny);
    EXPECT_EQ(permission_policy(policy, Other), PermissionPolicy::Deny);
    // An empty list gets the answer for Other, here Deny, and does not pass as a request with
    // nothing to refuse.
    EXPECT_EQ(permission_policy(policy, std::vector<PermissionKind>{}), PermissionPolicy::Deny);
}

TEST(WebViewPolicy, DevToolsComeFromTheApplicationFileOrTheAuthorsSwitch) {
    struct Case {
        bool in_file;
        std::optional<std::string> variable;
        bool on;
    };
    // The variable turns DevTools on with exactly "1"; "0", "yes" and an empty value leave them
    // off. It cannot turn them off: a file that says true wins over "0".
    const Case cases[] = {
        {false, std::nullopt, false}, {false, "1", true},         {false, "0", false}, {false, "", false},
        {false, "yes", false},        {true, std::nullopt, true}, {true, "0", true},
    };
    for (const Case& c : cases) {
        auto policy = policy_with(PermissionPolicy::Deny, PermissionPolicy::Deny);
        policy.dev_tools = c.in_file;
        EXPECT_EQ(dev_tools_enabled(policy, c.variable), c.on)
            << c.in_file << " " << c.variable.value_or("unset");
    }
}

TEST(WebViewPolicy, ASuggestedNameBecomesOnePlainFileName) {
    struct Case {
        const char* suggested;
        const char* name;
    };
    // The part after the last slash or backslash is kept, control characters are dropped, and
    // spaces and dots are trimmed at the ends. "../../.bashrc" becomes ".bashrc" and then
    // "bashrc"; "folder/" leaves nothing and falls back to "download".
    const Case cases[] = {
        {"report.txt", "report.txt"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Windows\\win.ini", "win.ini"},
        {"a\nb\tc.txt", "abc.txt"},
        {"  notes.md. ", "notes.md"},
        {"", "download"},
        {"..", "download"},
        {"folder/", "download"},
        {"Grüße.pdf", "Grüße.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.name) << c.suggested;
}

TEST(WebViewPolicy, ADownloadNeverTakesANameThatIsTaken) {
    struct Case {
        const char* suggested;
        std::set<std::string> taken;
        const char* chosen;
    };
    // The number goes before the extension, and ".tar.gz" counts as one extension while
    // "my.notes.md" has just ".md". Names are cleaned first: ".profile" becomes "profile", which
    // is free, so it gets no number, while an empty name becomes "download", which is taken.
    const Case cases[] = {
        {"report.txt", {}, "report.txt"},
        {"report.txt", {"report.txt"}, "report (1).txt"},
        {"report.txt", {"report.txt", "report (1).txt", "report (2).txt"}, "report (3).txt"},
        {"README", {"README"}, "README (1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive (1).tar.gz"},
        {"my.notes.md", {"my.notes.md"}, "my.notes (1).md"},
        {".profile", {".profile"}, "profile"},
        {"", {"download"}, "download (1)"},
    };
    const std::filesystem::path folder = "/downloads";
    for (const Case& c : cases) {
        // The callback answers whether a path is taken, so no real folder is needed. It also
        // checks that each candidate lies directly in the download folder.
        const auto chosen = free_download_path(folder, c.suggested, [&](const std::filesystem::path& path) {
            EXPECT_EQ(path.parent_path(), folder);
            return c.taken.contains(path.filename().string());
        });
        EXPECT_EQ(chosen, folder / c.chosen) << c.suggested;
    }
}

}  // namespace
}  // namespace zeld::ui
