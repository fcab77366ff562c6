// The system's error texts and codes on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/system_error.h"

namespace zeld::platform {
namespace {

// Checks how SystemError turns Windows codes and standard library errors into a code and a text. A
// text made from a code must hold a one-line message before the "(os error N)" ending, while a
// fixed text stays as given.
TEST(SystemErrorText, SystemMessageThenTheCode) {
    const std::string text = SystemError::from_code(ERROR_FILE_NOT_FOUND).text();
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << "no system message in " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(SystemError::fixed("plain").text(), "plain");
}

TEST(SystemErrorText, StandardLibraryErrorsCarryWindowsCodes) {
    struct Case {
        std::errc error;
        int windows_code;
    };
    const Case cases[] = {{std::errc::no_such_file_or_directory, ERROR_FILE_NOT_FOUND},
                          {std::errc::not_a_directory, ERROR_PATH_NOT_FOUND},
                          {std::errc::file_exists, ERROR_ALREADY_EXISTS},
                          {std::errc::permission_denied, ERROR_ACCESS_DENIED}};
    for (const auto& c : cases) {
        // Generic errors hold errno values, so they need translating: permission_denied is 13
        // there but 5 as ERROR_ACCESS_DENIED.
        const auto error = SystemError::from_error_code(std::make_error_code(c.error));
        EXPECT_TRUE(error.has_code());
        EXPECT_EQ(error.code(), c.windows_code);
    }
    // Already a Windows code, 32, which must not be translated again.
    const auto system =
        SystemError::from_error_code(std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
    EXPECT_EQ(system.code(), ERROR_SHARING_VIOLATION);
}

}  // namespace
}  // namespace zeld::platform
