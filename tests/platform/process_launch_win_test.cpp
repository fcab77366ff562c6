// The command line and environment block a Windows child is started with, and
// a child made inside a Job Object.

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_launch.h"
#include "platform/process_launch_win.h"
#include "platform/windows_support_win.h"

namespace zeld::platform::win {
namespace {

// How the child's C runtime (CommandLineToArgvW's rules) splits a command line.
std::vector<std::wstring> split_as_the_child_does(const std::wstring& line) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> split(words, words + count);
    ::LocalFree(words);
    return split;
}

TEST(CommandLine, QuotesEachArgumentByTheStandardRules) {
    struct Case {
        const char* name;
        std::wstring argument;
        std::wstring quoted;
    };
    const Case cases[] = {
        {"plain word", L"web", L"web"},
        {"empty", L"", L"\"\""},
        {"space", L"C:\\Program Files\\app\\bin.js", L"\"C:\\Program Files\\app\\bin.js\""},
        {"tab", L"a\tb", L"\"a\tb\""},
        {"backslashes without quote stay", L"C:\\dir\\", L"C:\\dir\\"},
        {"trailing backslash inside quotes doubled", L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {"quote escaped", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {"backslashes before a quote doubled", L"a\\\"b", L"\"a\\\\\\\"b\""},
        {"lone quote", L"\"", L"\"\\\"\""},
        {"non-ASCII", L"d\u00e9j\u00e0 vu", L"\"d\u00e9j\u00e0 vu\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote_argument(c.argument), c.quoted);
        const auto split = split_as_the_child_does(L"prog " + quote_argument(c.argument));
        ASSERT_EQ(split.size(), 2u);
        EXPECT_EQ(split[1], c.argument);
    }
}

TEST(CommandLine, ProgramIsQuotedAndArgumentsFollowInOrder) {
    const std::vector<std::string> arguments = {"C:\\app dir\\bin.js", "web", "--port", "0", "", "\"q\""};
    const auto line = command_line(L"C:\\Program Files\\node\\node.exe", arguments);
    const auto split = split_as_the_child_does(line);
    ASSERT_EQ(split.size(), arguments.size() + 1);
    EXPECT_EQ(split[0], L"C:\\Program Files\\node\\node.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(split[i + 1], to_wide(arguments[i]));
}

// Explorer splits its command line at commas as well as white space, with no
// escapes: a folder holding either is quoted as it is.
TEST(CommandLine, ExplorerGetsTheFolderWhole) {
    struct Case {
        const char* name;
        std::wstring folder;
        std::wstring argument;
    };
    const Case cases[] = {
        {"plain", L"C:\\Users\\a\\.zel\\logs", L"C:\\Users\\a\\.zel\\logs"},
        {"comma without space", L"C:\\Users\\a,b\\.zel\\logs", L"\"C:\\Users\\a,b\\.zel\\logs\""},
        {"space", L"C:\\Users\\J Doe\\.zel\\logs", L"\"C:\\Users\\J Doe\\.zel\\logs\""},
        {"trailing separator dropped", L"C:\\a b\\", L"\"C:\\a b\""},
        {"a drive's root as it is", L"C:\\", L"C:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(explorer_command_line(L"C:\\Windows\\explorer.exe", c.folder),
                  L"\"C:\\Windows\\explorer.exe\" " + c.argument);
    }
}

// System programs run by their full path, never found on the search path.
TEST(CommandLine, SystemProgramsByFullPath) {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(::GetSystemWindowsDirectoryW(folder, MAX_PATH), 0u);
    EXPECT_EQ(windows_folder_program(L"explorer.exe"), std::filesystem::path(folder) / L"explorer.exe");
    ASSERT_GT(::GetSystemDirectoryW(folder, MAX_PATH), 0u);
    EXPECT_EQ(system_folder_program(L"taskkill.exe"), std::filesystem::path(folder) / L"taskkill.exe");
}

std::vector<std::wstring> entries_of(const std::wstring& block) {
    std::vector<std::wstring> entries;
    for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
        const auto end = block.find(L'\0', at);
        entries.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

TEST(EnvironmentBlock, SortedByNameWithoutCaseFirstSpellingKept) {
    const std::wstring block = environment_block({
        {"PATH", "C:\\Windows"},
        {"HTTP_PROXY", "http://proxy:1"},
        {"http_proxy", "http://other:2"},
        {"ZEL_HOME", "C:\\Users\\\u00e9"},
        {"apple", "1"},
        {"=C:", "hidden drive entry"},
        {"", "no name"},
    });
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::wstring(L"\0\0", 2));
    const std::vector<std::wstring> expected = {L"apple=1", L"HTTP_PROXY=http://proxy:1", L"PATH=C:\\Windows",
                                                L"ZEL_HOME=C:\\Users\\\u00e9"};
    EXPECT_EQ(entries_of(block), expected);
}

TEST(EnvironmentBlock, EmptyEnvironmentIsTwoNulls) {
    EXPECT_EQ(environment_block({}), std::wstring(L"\0\0", 2));
}

// A child made with a job is in it from its creation, before it ever runs: a
// shell that ends right after the creation leaves nothing outside the job.
TEST(SuspendedChild, MadeWithAJobIsInItBeforeItRunsAndEndsWithIt) {
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ASSERT_TRUE(::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    auto pipe = create_output_pipe();
    ASSERT_TRUE(pipe.has_value());
    wchar_t system_folder[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system_folder, MAX_PATH), 0u);
    const ProcessSpec command{std::filesystem::path(system_folder) / L"cmd.exe", {"/c", "exit"}, {}, {}};

    auto child = create_suspended(command, pipe->write_end.fd(), pipe->write_end.fd(), as_native(job));
    ASSERT_TRUE(child.has_value()) << child.error().text();
    BOOL member = FALSE;
    ASSERT_TRUE(::IsProcessInJob(as_handle(child->process.fd()), job, &member));
    EXPECT_TRUE(member) << "the child exists outside the job until it is assigned";

    ::CloseHandle(job);  // as when the shell ends: the last handle to the job closes
    EXPECT_EQ(::WaitForSingleObject(as_handle(child->process.fd()), 5000), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace zeld::platform::win
