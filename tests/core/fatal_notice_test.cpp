// The message box a person reads when zeld cannot go on: the product's name
// and, for each cause the WebView2 runtime documents, what to do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messages.h"

namespace zeld::messages {
namespace {

TEST(FatalNotice, SaysWhatToDoForEachKnownCause) {
    struct Case {
        const char* name;
        std::string failure;  // as the shell reports it, HRESULT and all
        std::vector<std::string> says;
    };
    const std::string code = " (HRESULT 0x80070005)";
    const std::vector<Case> cases = {
        {"no runtime",
         std::string(kBuildFailedPrefix) + ": " + std::string(kWebView2RuntimeMissingPrefix) + code,
         {"Zeld needs the Microsoft Edge WebView2 Runtime", std::string(kWebView2RuntimeDownloadUrl)}},
        {"the runtime uninstalled",
         std::string(kWebView2RuntimeMissingPrefix) + std::string(kWebView2RuntimeUninstalled) + code,
         {"Zeld needs the Microsoft Edge WebView2 Runtime", std::string(kWebView2RuntimeDownloadUrl)}},
        {"the profile folder blocked",
         std::string(kWebView2ProfileBlockedPrefix) + std::string(kWebView2ProfileAccessDenied) +
             ": C:\\Users\\a\\AppData\\Local\\com.example" + code,
         {"Zeld cannot create or write the folder", "no file of the same name is in the way",
          "then start Zeld again"}},
        {"too many old runtime versions",
         std::string(kWebView2TooManyVersions) + code,
         {"Restart the computer, then start Zeld again."}},
        {"the profile in use with other settings",
         std::string(kWebView2ProfileInUse) + code,
         {"in use by another program", "Close that program"}},
        {"anything else",
         std::string(kWebView2CreateFailedPrefix) + code,
         {"Zeld could not go on and has closed.", "crash log, C:\\log."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string notice = fatal_notice("Zeld", c.failure, "C:\\log");
        for (const std::string& part : c.says) EXPECT_NE(notice.find(part), std::string::npos) << notice;
        // Never the code or the source place a person cannot act on.
        EXPECT_EQ(notice.find("HRESULT"), std::string::npos) << notice;
        EXPECT_EQ(notice.find(".cpp"), std::string::npos) << notice;
    }
}

}  // namespace
}  // namespace zeld::messages
