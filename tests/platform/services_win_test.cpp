// The Win32 platform services against the real system (under Wine in CI).

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "paths/data_lock.h"
#include "paths/desktop_state.h"
#include "paths/paths.h"
#include "platform/console_events.h"
#include "platform/console_events_win.h"
#include "platform/environment.h"
#include "platform/file_copy.h"
#include "platform/file_lock.h"
#include "platform/listener_owner.h"
#include "platform/pipe_read.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/regular_file.h"
#include "platform/socket.h"
#include "platform/url.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "winsock_listener.h"

namespace zeld::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the Win32 platform services against the real system and checks what they return, what they
// leave on disk and what other openers see. Cases that touch files work in a TempDir of their own.
// Expected failures are compared by Windows error code, by error kind or by the "(os error N)"
// ending of their text. Where a call has to block, it runs on a std::async thread: a short wait
// that times out shows the blocking, then the case releases the call and waits for it with a
// limit.
class TempDir {
public:
    TempDir() : path_(testing_support::make_temp_dir("zeld-win-")) {}
    ~TempDir() {
        // Errors are dropped because a destructor must not throw, and Windows can refuse to delete
        // a file that is still open. Locals declared after the TempDir are destroyed before it, so
        // whatever their destructors release is released by now.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const fs::path& child) const { return path_ / child; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_file(const fs::path& path) {
    // Binary mode keeps the stored bytes; text mode would turn "\r\n" into "\n" on Windows and
    // hide a difference. A file that cannot be opened reads as an empty string, which fails any
    // comparison with real content.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool ends_with(const std::string& text, const std::string& end) { return text.ends_with(end); }

TEST(SystemErrorText, SystemMessageThenTheCode) {
    const std::string text = SystemError::from_code(ERROR_FILE_NOT_FOUND).text();
    EXPECT_TRUE(ends_with(text, " (os error 2)")) << text;
    // The ending alone is 13 characters, so a longer text proves that a message stands before it.
    // The wording itself is not compared because it depends on the system's language.
    EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << "no system message in " << text;
    // Windows message texts usually end in a line break, which must not end up between the message
    // and the code.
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
        // These errors carry errno values in the generic category, so the number must be
        // translated and not passed on: file_exists is 17 as errno but 183 as
        // ERROR_ALREADY_EXISTS.
        const auto error = SystemError::from_error_code(std::make_error_code(c.error));
        EXPECT_TRUE(error.has_code());
        EXPECT_EQ(error.code(), c.windows_code);
    }
    // A system-category error already holds a Windows code, so its number must come through
    // unchanged.
    const auto system =
        SystemError::from_error_code(std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
    EXPECT_EQ(system.code(), ERROR_SHARING_VIOLATION);
}

TEST(Environment, NamesMatchWithoutCaseAndValuesAreUnicode) {
    testing_support::EnvGuard mixed("ZeldWinProbe", "caf\u00e9");
    EXPECT_EQ(environment_text("ZELDWINPROBE"), "caf\u00e9");
    EXPECT_EQ(environment_text("zeldwinprobe"), "caf\u00e9");
    // Set to empty and not set are two states: "" must come back as an empty string, nullopt as
    // nothing. The Win32 getter returns length 0 for both, so the length alone cannot tell them
    // apart.
    set_environment_variable("ZeldWinProbe", "");
    EXPECT_EQ(environment_text("ZeldWinProbe"), "");
    set_environment_variable("ZeldWinProbe", std::nullopt);
    EXPECT_EQ(environment_text("ZeldWinProbe"), std::nullopt);
    // An unpaired surrogate is not valid Unicode: the variable counts as unset.
    ::SetEnvironmentVariableW(L"ZeldWinProbe", L"a\xD800z");
    EXPECT_EQ(environment_text("ZeldWinProbe"), std::nullopt);
}

TEST(Environment, SearchPathSplitsAtSemicolonsWithQuotesGrouping) {
    struct Case {
        const char* value;
        std::vector<fs::path> folders;
    };
    // Empty entries are kept as empty paths, also after a trailing semicolon, yet a wholly empty
    // value gives no folders. Quotes are dropped and may start in the middle of an entry; a
    // backslash before one is no escape, so the last value becomes C:\sp ace\x.
    const Case cases[] = {
        {"C:\\a;C:\\b", {L"C:\\a", L"C:\\b"}},
        {"\"C:\\semi;colon\";C:\\b", {L"C:\\semi;colon", L"C:\\b"}},
        {"C:\\a;;C:\\b", {L"C:\\a", L"", L"C:\\b"}},
        {"C:\\a;", {L"C:\\a", L""}},
        {"", {}},
        {"C:\\sp ace\\\"x\"", {L"C:\\sp ace\\x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        testing_support::EnvGuard path("PATH", std::string(c.value));
        EXPECT_EQ(search_path_folders(), c.folders);
    }
}

TEST(DataLock, SharingViolationAndHeldByteBothMeanAnotherInstance) {
    TempDir home;
    // Must be the very file that lock_data_dir opens in the home, or the exclusive handle below
    // would block nothing.
    const auto lock_file = home / "desktop.lock";
    // Another opener that shares nothing: the open itself fails.
    const HANDLE exclusive = ::CreateFileW(lock_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    paths::DataLockSlot blocked;
    // A sharing violation at the open must be reported in the same words as a lock that is held.
    // The exclusive handle is closed right afterwards, or the next claim would fail for this
    // reason too.
    EXPECT_EQ(paths::lock_data_dir(home.path(), blocked),
              std::unexpected(std::string("another zeld instance is using the data directory")));
    ::CloseHandle(exclusive);

    paths::DataLockSlot first;
    ASSERT_TRUE(paths::lock_data_dir(home.path(), first).has_value());
    // Both slots live in one process, so the second claim is refused only if the lock belongs to
    // the open handle and not to the process.
    paths::DataLockSlot second;
    EXPECT_EQ(paths::lock_data_dir(home.path(), second),
              std::unexpected(std::string("another zeld instance is using the data directory")));
    // The lock file stays readable, writable and deletable for others.
    const HANDLE reader =
        ::CreateFileW(lock_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The open has to pass both ways: the lock holder must share reading, and the reader's own
    // share flags must cover the access the holder already has.
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    ::CloseHandle(reader);
}

TEST(DataLock, DataHomeBelowAFileFailsWithTheSystemText) {
    TempDir home;
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the next line uses it.
    std::ofstream(home / "file") << "x";
    paths::DataLockSlot slot;
    const auto locked = paths::lock_data_dir(home / "file" / "home", slot);
    ASSERT_FALSE(locked.has_value());
    EXPECT_TRUE(locked.error().starts_with("failed to lock data directory: ")) << locked.error();
    // Code 3 is ERROR_PATH_NOT_FOUND: a component on the way to the data home is a file, so no
    // folder can exist below it.
    EXPECT_TRUE(ends_with(locked.error(), " (os error 3)")) << locked.error();
}

TEST(FileServices, CopyReplaceAppendAndRename) {
    TempDir dir;
    std::ofstream(dir / "from", std::ios::binary) << "content";
    // The target starts with 16 bytes and the source has 7, so a copy that overwrites without
    // truncating would leave an old tail behind.
    std::ofstream(dir / "to", std::ios::binary) << "older and longer";
    ASSERT_TRUE(platform::copy_file(dir / "from", dir / "to").has_value());
    EXPECT_EQ(read_file(dir / "to"), "content");
    fs::create_directories(dir / "folder");
    EXPECT_FALSE(platform::copy_file(dir / "folder", dir / "copy").has_value());

    // The first call finds no target and the second replaces an existing one. The second content
    // is shorter, so nothing of "first" may survive, and the temporary name must be gone
    // afterwards.
    ASSERT_TRUE(replace_file(dir / "whole", dir / "whole.tmp", "first", NewFileAccess::Everyone).has_value());
    ASSERT_TRUE(replace_file(dir / "whole", dir / "whole.tmp", "2", NewFileAccess::Everyone).has_value());
    EXPECT_EQ(read_file(dir / "whole"), "2");
    EXPECT_FALSE(fs::exists(dir / "whole.tmp"));
    // The log is opened anew for each line, so the second line must land behind what the first
    // pass left. The comparison is on raw bytes, so "\n" must stay a single byte.
    for (const char* line : {"a\n", "b\n"}) {
        const auto log =
            open_regular_file_for_writing(dir / "log", WriteMode::Append, NewFileAccess::OwnerOnly);
        ASSERT_TRUE(log.has_value());
        ASSERT_TRUE(write_all(*log, line).has_value());
    }
    EXPECT_EQ(read_file(dir / "log"), "a\nb\n");

    // The target already exists here, a case in which a plain Win32 move without the replace flag
    // fails.
    ASSERT_TRUE(rename_replacing(dir / "log", dir / "whole").has_value());
    EXPECT_EQ(read_file(dir / "whole"), "a\nb\n");
    EXPECT_FALSE(fs::exists(dir / "log"));
    const auto into_folder =
        open_regular_file_for_writing(dir / "folder", WriteMode::Truncate, NewFileAccess::Everyone);
    ASSERT_FALSE(into_folder.has_value());
    // Windows answers an attempt to open a folder as a file with access denied, not with a code of
    // its own for folders.
    EXPECT_EQ(into_folder.error().code(), ERROR_ACCESS_DENIED);
}

TEST(FileServices, SmallFilesAreReadUpToTheirLimitAndSizesTold) {
    TempDir dir;
    // The limit is inclusive: 100 bytes pass a limit of 100, while 101 bytes are refused.
    std::ofstream(dir / "at the limit", std::ios::binary) << std::string(100, 'x');
    std::ofstream(dir / "one beyond", std::ios::binary) << std::string(101, 'x');
    std::ofstream(dir / "large", std::ios::binary) << "";
    // Sets the length to 1 GiB without writing the content, so the case stays quick while the file
    // is far too long.
    fs::resize_file(dir / "large", std::uintmax_t{1} << 30);
    EXPECT_EQ(read_small_regular_file(dir / "at the limit", 100).value_or(""), std::string(100, 'x'));
    for (const char* name : {"one beyond", "large"}) {
        // "large" is read with the services' own limit, the other file with 100. The comparison
        // goes through std::string because two char pointers would be compared by address.
        const auto read =
            read_small_regular_file(dir / name, name == std::string("large") ? kSmallFileLimitBytes : 100);
        ASSERT_FALSE(read.has_value()) << name;
        EXPECT_TRUE(is_file_too_large(read.error())) << name;
        EXPECT_EQ(read.error().code(), ERROR_FILE_TOO_LARGE) << name;
    }

    const auto log = open_regular_file_for_writing(dir / "log", WriteMode::Append, NewFileAccess::OwnerOnly);
    ASSERT_TRUE(log.has_value());
    ASSERT_TRUE(write_all(*log, "twelve bytes").has_value());
    // The size is asked of the handle that is still open for appending, so it must already include
    // the 12 bytes just written.
    EXPECT_EQ(open_file_size(*log).value_or(0), 12u);
    const PathEntry entry = path_entry(dir / "at the limit");
    EXPECT_EQ(entry.kind, PathEntry::Kind::RegularFile);
    EXPECT_EQ(entry.size, 100u);
    EXPECT_EQ(path_entry(dir / "missing").kind, PathEntry::Kind::Missing);
    fs::create_directories(dir / "folder");
    EXPECT_EQ(path_entry(dir / "folder").kind, PathEntry::Kind::Other);
}

TEST(Random, FillsEveryByteDifferentlyEachTime) {
    std::array<std::byte, 64> first{};
    std::array<std::byte, 64> second{};
    ASSERT_TRUE(fill_random(first).has_value());
    ASSERT_TRUE(fill_random(second).has_value());
    EXPECT_NE(first, second);
    // Compares with an all-zero array. Without this, a first call that reports success but writes
    // nothing would go unnoticed as long as the second one fills its array.
    EXPECT_NE(first, decltype(first){});
}

TEST(LoopbackSocket, RefusedConnectionCarriesTheWinsockCode) {
    // Nothing listens on port 1 of the loopback address.
    auto probe = LoopbackStream::connect(1);
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error().code(), WSAECONNREFUSED);
    EXPECT_TRUE(ends_with(probe.error().text(), " (os error 10061)")) << probe.error().text();
}

// The system's listener table names the owner of each listener: this program's
// own, judged by where a connection to 127.0.0.1 lands. Wine names no owner, so
// there only the addresses and ports are judged.
TEST(ListenerOwner, OwnListenersByTheirAddress) {
    using platform::ListenerOwner;
    struct Binding {
        const char* address;
        bool listening;
        ListenerOwner with_this_process;
        // The answer for an empty list: the same listener then belongs to a process that was not
        // named, hence Other. Nobody stays Nobody, since no listener is reached at all.
        ListenerOwner with_none;
    };
    const Binding bindings[] = {
        {"127.0.0.1", true, ListenerOwner::Listed, ListenerOwner::Other},
        {"0.0.0.0", true, ListenerOwner::Listed, ListenerOwner::Other},
        {"::", true, ListenerOwner::Listed, ListenerOwner::Other},
        {"127.0.0.2", true, ListenerOwner::Nobody, ListenerOwner::Nobody},
        {"127.0.0.1", false, ListenerOwner::Nobody, ListenerOwner::Nobody},
    };
    const platform::ProcessId self[] = {::GetCurrentProcessId()};
    for (const Binding& binding : bindings) {
        SCOPED_TRACE(std::string(binding.address) + (binding.listening ? " listening" : " bound"));
        // Lives until the end of the pass, so the port stays taken during both queries.
        const zeld::testing::WinsockListener socket(binding.address, binding.listening);
        if (!socket.ok() && std::string(binding.address) == "::") continue;  // no IPv6 here
        ASSERT_TRUE(socket.ok());
        EXPECT_EQ(platform::loopback_listener_owner(socket.port(), self),
                  zeld::testing::where_owners_are_named(binding.with_this_process));
        EXPECT_EQ(platform::loopback_listener_owner(socket.port(), {}),
                  zeld::testing::where_owners_are_named(binding.with_none));
    }
}

TEST(PipeRead, ReadsDataThenEndOfStream) {
    auto pipe = create_output_pipe();
    ASSERT_TRUE(pipe.has_value()) << pipe.error().text();
    auto cancel = CancelEvent::create();
    ASSERT_TRUE(cancel.has_value());
    DWORD written = 0;
    // fd() carries the Win32 handle as an integer, hence the cast. The five bytes fit into the
    // pipe's buffer, so the write returns although nobody is reading yet.
    ASSERT_TRUE(::WriteFile(reinterpret_cast<HANDLE>(pipe->write_end.fd()), "hello", 5, &written, nullptr));
    // Closes the only write end. Without this the second read would wait for more data instead of
    // seeing the end of the stream.
    pipe->write_end = OpenFile();
    std::array<std::byte, 16> buffer{};
    const auto got = read_pipe(pipe->read_end.fd(), *cancel, buffer);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 5u);
    // Windows reports a pipe without writers as a broken pipe; read_pipe must turn that into a
    // successful read of 0 bytes.
    const auto end = read_pipe(pipe->read_end.fd(), *cancel, buffer);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, 0u);
}

TEST(PipeRead, RaisingTheCancelEventAbortsABlockedRead) {
    auto pipe = create_output_pipe();
    ASSERT_TRUE(pipe.has_value());
    auto cancel = CancelEvent::create();
    ASSERT_TRUE(cancel.has_value());
    // The lambda uses pipe and cancel by reference. The future is declared after them and its
    // destructor waits for the thread, so both outlive the read.
    auto outcome = std::async(std::launch::async, [&] {
        std::array<std::byte, 16> buffer{};
        return read_pipe(pipe->read_end.fd(), *cancel, buffer);
    });
    EXPECT_EQ(outcome.wait_for(300ms), std::future_status::timeout);  // blocked: the writer is still open
    cancel->raise();
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    const auto result = outcome.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ReadFailure::Kind::Aborted);
    // The event stays raised after it has ended a read; the wait does not use it up.
    EXPECT_TRUE(cancel->is_raised());
}

TEST(PipeRead, ReadingWhatThePipeHoldsNeverWaits) {
    auto pipe = create_output_pipe();
    ASSERT_TRUE(pipe.has_value());
    std::array<std::byte, 16> buffer{};
    const auto empty = read_pipe_now(pipe->read_end.fd(), buffer);  // the writer is still open
    ASSERT_FALSE(empty.has_value());
    // An empty pipe with an open writer must not read as 0 bytes, since 0 means the end of the
    // stream.
    EXPECT_EQ(empty.error().kind, ReadFailure::Kind::WouldBlock);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(reinterpret_cast<HANDLE>(pipe->write_end.fd()), "last", 4, &written, nullptr));
    pipe->write_end = OpenFile();
    // Bytes written before the writer closed still come out first: 4 now, and only the next read
    // reports the end.
    const auto held = read_pipe_now(pipe->read_end.fd(), buffer);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, 4u);
    const auto end = read_pipe_now(pipe->read_end.fd(), buffer);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, 0u);
}

TEST(ConsoleEvents, EachControlEventRunsTheHandlerOnce) {
    // Atomic because the handler counts on another thread than the one polling here.
    std::atomic<int> events{0};
    ASSERT_TRUE(start_console_event_waiter([&] { ++events; }).has_value());
    // Raising an event fails in a process without a console, so one is allocated and the call
    // repeated. Group 0 addresses every process on the console, this one included.
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        ::AllocConsole();
        // Wine without a terminal has no console whose events could be raised.
        if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) GTEST_SKIP() << "no console control events here";
    }
    // One deadline covers both waits, so the two events together get ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (events.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(events.load(), 1);
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
    while (events.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(events.load(), 2);
}

// Windows ends the process when the handler of a closing console, a log-off or
// a shutdown returns: that handler waits for the shutdown it started, while
// Ctrl+C only wakes the waiter.
TEST(ConsoleEvents, ClosingLogOffAndShutdownWaitForTheShutdownToFinish) {
    std::mutex mutex;
    std::condition_variable changed;
    // `open` and `finished` are only touched under the mutex. The one condition variable serves
    // both directions, and each waiter checks its own predicate.
    bool open = false;
    int finished = 0;
    ASSERT_TRUE(start_console_event_waiter([&] {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return open; });
                    // Closes the gate again, so every run needs an open_gate() of its own and a
                    // later run cannot slip through on an earlier one.
                    open = false;
                    ++finished;
                    changed.notify_all();
                }).has_value());
    const auto open_gate = [&] {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    };
    const auto finished_runs = [&] {
        std::lock_guard lock(mutex);
        return finished;
    };

    const auto wait_for_runs = [&](int runs) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return finished >= runs; });
    };

    EXPECT_TRUE(handle_console_event(CTRL_C_EVENT));  // returns with the shutdown still running
    EXPECT_EQ(finished_runs(), 0);
    open_gate();
    // The Ctrl+C run must be over before the loop starts, or its end could be counted for the
    // first closing event.
    ASSERT_TRUE(wait_for_runs(1));
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(event);
        const int before = finished_runs();
        // The call blocks until the gate opens, and this thread has to open it, so the call needs
        // a thread of its own.
        auto handled = std::async(std::launch::async, [event] { return handle_console_event(event); });
        EXPECT_EQ(handled.wait_for(300ms), std::future_status::timeout)
            << "returned before the shutdown ended";
        open_gate();
        ASSERT_EQ(handled.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(handled.get());
        // The count was taken before the event, so a higher one after the return shows that a run
        // ended in between.
        EXPECT_GT(finished_runs(), before);
    }
}

TEST(Url, SchemeAndHostLowerCasePortOnlyWhenWritten) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:5173/", "http", "127.0.0.1", 5173},
        {"HTTP://LOCALHOST/app", "http", "localhost", std::nullopt},
        {"https://example.com:8443/", "https", "example.com", 8443},
        // A scheme's default port counts as not written, as in the URL Standard.
        {"https://example.com:443/", "https", "example.com", std::nullopt},
        {"https://example.com/", "https", "example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_url(c.url);
        // The result is asserted before it is dereferenced; the error text is only evaluated when
        // parsing failed.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->scheme, c.scheme);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
    EXPECT_FALSE(parse_url("not a url at all").has_value());
}

TEST(WindowsPaths, ProfileFolderAndBackslashesDoubledInTheStateFile) {
    // HOME and ZEL_HOME are unset so that neither can decide the folder and the profile folder has
    // to.
    testing_support::EnvGuard home("HOME", std::nullopt);
    testing_support::EnvGuard zel_home("ZEL_HOME", std::nullopt);
    testing_support::EnvGuard profile("USERPROFILE", "C:\\Users\\J\u00fcrgen");
    EXPECT_EQ(paths::data_home_dir(".zel"), fs::path(L"C:\\Users\\J\u00fcrgen\\.zel"));
    // JSON escapes each backslash as two, and the C++ literal doubles them again, hence four here.
    // The umlaut is stored as it is, not as an escape.
    EXPECT_EQ(paths::desktop_state_text(fs::path(L"C:\\Users\\J\u00fcrgen\\Documents")),
              "{\n  \"workspace\": \"C:\\\\Users\\\\J\u00fcrgen\\\\Documents\"\n}");
}

TEST(Processes, CreationTimeOfThisProcessIsAFileTimeInThePast) {
    const auto created = process_creation_time(::GetCurrentProcessId());
    ASSERT_TRUE(created.has_value());
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // A FILETIME is a 64-bit count of 100 ns ticks in two halves; they are joined so that times
    // can be compared as numbers.
    const std::uint64_t now_value =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    EXPECT_LE(*created, now_value);
    // 10 * 60 * 10'000'000 is 6'000'000'000 ticks, which is ten minutes.
    EXPECT_GT(*created, now_value - 10ull * 60 * 10'000'000);  // started within ten minutes
    const auto self = current_executable_path();
    ASSERT_TRUE(self.has_value());
    // Tied to the name of the test program: renaming the executable needs a change here.
    EXPECT_EQ(self->filename(), "platform_win_tests.exe");
}

}  // namespace
}  // namespace zeld::platform
