#include "sidecar/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "paths/file_names.h"
#include "platform/process.h"
#include "platform/process_launch.h"
#include "platform/regular_file.h"
#include "sidecar/launch.h"
#include "support/fifo_in_place.h"
#include "support/file_size_limit.h"
#include "support/proc_text.h"
#include "test_support.h"

namespace zeld::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::filesystem::path pid_file(const TempDir& home) { return home / std::string(paths::kPidFile); }

// A shell with two sleeping children, started as a child of the test; it
// carries `home` as its data home, as a sidecar does, when one is given.
struct SmallTree {
    platform::Process root;
    std::vector<pid_t> pids;  // root first

    explicit SmallTree(const std::optional<std::filesystem::path>& home = std::nullopt) {
        std::vector<std::pair<std::string, std::string>> environment;
        if (home) environment.push_back(sidecar_home_variable(*home));
        const platform::ProcessSpec launch_spec{
            "/bin/sh", {"-c", "sleep 60 & sleep 60 & wait"}, "/", std::move(environment)};
        root = platform::spawn_process(launch_spec, STDOUT_FILENO, STDERR_FILENO).value();
        pids.push_back(static_cast<pid_t>(root.id()));
        testing::eventually([&] { return children().size() == 2; });
        for (const pid_t child : children()) pids.push_back(child);
    }
    ~SmallTree() {
        for (const pid_t pid : pids) ::kill(pid, SIGKILL);
        ::waitpid(pids.front(), nullptr, 0);
    }
    std::vector<pid_t> children() const {
        return testing_support::children_of(static_cast<pid_t>(root.id()));
    }
    bool any_alive() const { return std::ranges::any_of(pids, testing::process_alive); }
    bool all_alive() const { return std::ranges::all_of(pids, testing::process_alive); }
};

TEST(PidFileTest, WritesIdEntryAndCreationTime) {
    TempDir home;
    write_pid_file(home.path(), 4242, "/opt/zeld/app/lib/bin.js", 133'000'000'000'000'000ULL);
    EXPECT_EQ(testing::read_file(pid_file(home)), "4242\n/opt/zeld/app/lib/bin.js\n133000000000000000\n");
    write_pid_file(home.path(), 7, "entry.js", std::nullopt);
    EXPECT_EQ(testing::read_file(pid_file(home)), "7\nentry.js\n");
    write_pid_file(home / "missing", 7, "entry.js", std::nullopt);  // swallowed
}

// A pipe where the pid file belongs counts as a pid file that cannot be read
// (reaping leaves it in place) or written (the write is dropped); neither waits.
TEST(PidFileTest, APipeInItsPlaceIsNeverWaitedOn) {
    TempDir home;
    testing_support::make_fifo(pid_file(home));
    struct Case {
        const char* name;
        std::function<void()> step;
    };
    const Case cases[] = {
        {"reaping", [&] { reap_stale_sidecar(home.path()); }},
        {"writing", [&] { write_pid_file(home.path(), 7, "entry.js", std::nullopt); }},
    };
    for (const auto& [name, step] : cases) {
        EXPECT_TRUE(testing_support::finishes_within(4s, pid_file(home), step)) << name;
        EXPECT_EQ(std::filesystem::symlink_status(pid_file(home)).type(), std::filesystem::file_type::fifo)
            << name;
    }
}

// A full disk (or a stop) during the write leaves the pid file as it was, never
// a part of the new one, and nothing beside it.
TEST(PidFileTest, AFailedWriteLeavesTheFileAsItWasAndNothingBesideIt) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nothing: no pid file yet
    };
    for (const Case& c : {Case{"an earlier pid file", "4242\n/opt/zeld/app/lib/bin.js\n133000000000000000\n"},
                          Case{"no pid file", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        if (c.before) testing::write_file(pid_file(home), *c.before);
        {
            testing_support::FileSizeLimit full_disk(10);
            write_pid_file(home.path(), 77, "/opt/zeld/app/lib/other.js", 134'000'000'000'000'000ULL);
        }
        EXPECT_EQ(std::filesystem::exists(pid_file(home)), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(testing::read_file(pid_file(home)), *c.before);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), c.before ? 1 : 0)
            << "nothing left beside it";

        write_pid_file(home.path(), 77, "/opt/zeld/app/lib/other.js", 134'000'000'000'000'000ULL);
        EXPECT_EQ(testing::read_file(pid_file(home)), "77\n/opt/zeld/app/lib/other.js\n134000000000000000\n");
    }
}

// A link in the place of the pid file is neither written through nor replaced.
TEST(PidFileTest, ALinkInItsPlaceIsLeftAlone) {
    TempDir home;
    TempDir elsewhere;
    testing::write_file(elsewhere / "notes", "mine\n");
    std::filesystem::create_symlink(elsewhere / "notes", pid_file(home));
    write_pid_file(home.path(), 77, "entry.js", std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(pid_file(home)));
    EXPECT_EQ(testing::read_file(elsewhere / "notes"), "mine\n");
}

TEST(PidFileTest, CreationTimeMatchesTheProcessClock) {
    SmallTree tree;
    const auto created = platform::process_creation_time(tree.root.id());
    ASSERT_TRUE(created.has_value());
    // 100 ns units since 1601: compare with the wall clock (started within the last minute).
    const auto now_unix =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto created_unix = static_cast<std::int64_t>(*created / 10'000'000ULL) - 11'644'473'600LL;
    EXPECT_LE(std::llabs(now_unix - created_unix), 60);
    EXPECT_EQ(platform::process_creation_time(tree.root.id()), created);
}

// Only the process the record names is killed, while it is the same process
// (the id was not given to another meanwhile) and carries this data home: a copy
// of the data home (cp -a) started elsewhere holds a pid file that names the
// original's live sidecar.
TEST(ReapStaleSidecarTest, KillsOnlyARecordedProcessThatIsStillTheSame) {
    struct Case {
        const char* name;
        std::function<std::string(std::uint32_t pid, std::uint64_t created)> text;
        bool killed;
        bool of_another_home = false;  // the process carries another data home
    };
    const std::vector<Case> cases = {
        {"matching id and creation time",
         [](auto pid, auto created) {
             return std::to_string(pid) + "\nentry.js\n" + std::to_string(created) + "\n";
         },
         true},
        {"leading plus, CR LF and spaces",
         [](auto pid, auto created) {
             return " +" + std::to_string(pid) + " \r\n entry.js\r\n" + std::to_string(created) + "\r\n";
         },
         true},
        {"other creation time",
         [](auto pid, auto created) {
             return std::to_string(pid) + "\nentry.js\n" + std::to_string(created + 1) + "\n";
         },
         false},
        {"only two lines", [](auto pid, auto) { return std::to_string(pid) + "\nentry.js\n"; }, false},
        {"empty second line",
         [](auto pid, auto created) { return std::to_string(pid) + "\n\n" + std::to_string(created) + "\n"; },
         false},
        {"letters in place of the id",
         [](auto, auto created) { return "abc\nentry.js\n" + std::to_string(created) + "\n"; }, false},
        {"id out of range",
         [](auto, auto created) { return "4294967296\nentry.js\n" + std::to_string(created) + "\n"; }, false},
        {"another data home's sidecar",
         [](auto pid, auto created) {
             return std::to_string(pid) + "\nentry.js\n" + std::to_string(created) + "\n";
         },
         false, true},
        // Far larger than the shell ever writes there: not read, as if malformed.
        {"a valid record padded past the size limit",
         [](auto pid, auto created) {
             return std::to_string(pid) + "\nentry.js\n" + std::to_string(created) + "\n" +
                    std::string(platform::kSmallFileLimitBytes, '\n');
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        TempDir original;
        SmallTree tree(c.of_another_home ? original.path() : home.path());
        ASSERT_TRUE(tree.all_alive());
        const auto created = platform::process_creation_time(tree.root.id()).value();
        testing::write_file(pid_file(home), c.text(tree.root.id(), created));
        reap_stale_sidecar(home.path());
        EXPECT_FALSE(std::filesystem::exists(pid_file(home)));
        if (c.killed) {
            EXPECT_FALSE(tree.any_alive());
        } else {
            EXPECT_TRUE(tree.all_alive());
        }
    }
}

// Linux paths may hold bytes that are not UTF-8 and line feeds; the file written
// for such an entry must still lead the next start to the sidecar.
TEST(ReapStaleSidecarTest, ReapsASidecarWhateverItsEntryPath) {
    for (const std::string entry : {"/opt/caf\xE9/app/lib/bin.js", "/opt/two\nlines/app/lib/bin.js"}) {
        SCOPED_TRACE(entry);
        TempDir home;
        SmallTree tree(home.path());
        write_pid_file(home.path(), tree.root.id(), entry, platform::process_creation_time(tree.root.id()));
        reap_stale_sidecar(home.path());
        EXPECT_FALSE(std::filesystem::exists(pid_file(home)));
        EXPECT_FALSE(tree.any_alive());
    }
}

// A sidecar killed together with everything that contained it (no group kept
// its tree) leaves its descendants in the session it leads. The pid file names
// that session; its processes are ended when they carry the data home the
// sidecar was given, and only then.
TEST(ReapStaleSidecarTest, ReachesTheSessionOfARecordedSidecarThatHasEnded) {
    struct Case {
        const char* name;
        bool same_home;
    };
    for (const Case& c : {Case{"same data home", true}, Case{"another data home", false}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        TempDir other_home;
        const auto [name, value] = sidecar_home_variable(c.same_home ? home.path() : other_home.path());
        const platform::ProcessSpec launch_spec{
            "/bin/sh", {"-c", "sleep 60 & sleep 61 & wait"}, "/", {{name, value}, {"PATH", "/usr/bin:/bin"}}};
        auto leader = platform::spawn_process(launch_spec, STDOUT_FILENO, STDERR_FILENO).value();
        const auto leader_id = static_cast<pid_t>(leader.id());
        ASSERT_TRUE(testing::eventually([&] { return testing_support::children_of(leader_id).size() == 2; }));
        const auto left = testing_support::children_of(leader_id);
        write_pid_file(home.path(), leader.id(), "entry.js", platform::process_creation_time(leader.id()));
        leader.kill();
        ::waitpid(leader_id, nullptr, 0);
        for (const pid_t pid : left) ASSERT_EQ(::getsid(pid), leader_id);

        reap_stale_sidecar(home.path());
        EXPECT_FALSE(std::filesystem::exists(pid_file(home)));
        for (const pid_t pid : left) {
            EXPECT_EQ(testing::process_alive(static_cast<platform::ProcessId>(pid)), !c.same_home) << pid;
            ::kill(pid, SIGKILL);
        }
    }
}

TEST(ReapStaleSidecarTest, DeadProcessUnreadableAndMissingFiles) {
    TempDir home;
    // A process that has ended and been collected.
    auto ended = platform::spawn_process({"/bin/true", {}, "/", {}}, STDOUT_FILENO, STDERR_FILENO).value();
    ::waitpid(static_cast<pid_t>(ended.id()), nullptr, 0);
    testing::write_file(pid_file(home), std::to_string(ended.id()) + "\nentry.js\n133000000000000000\n");
    reap_stale_sidecar(home.path());
    EXPECT_FALSE(std::filesystem::exists(pid_file(home)));

    testing::write_file(pid_file(home), "12\nentry\xff.js\n133000000000000000\n");  // not UTF-8: kept
    reap_stale_sidecar(home.path());
    EXPECT_TRUE(std::filesystem::exists(pid_file(home)));
    std::filesystem::remove(pid_file(home));

    // A sparse file of 1 GiB is refused by its size, not read.
    testing::write_file(pid_file(home), "");
    std::filesystem::resize_file(pid_file(home), std::uintmax_t{1} << 30);
    reap_stale_sidecar(home.path());
    EXPECT_FALSE(std::filesystem::exists(pid_file(home)));

    reap_stale_sidecar(home.path());  // no file: nothing happens
    EXPECT_FALSE(std::filesystem::exists(pid_file(home)));
}

}  // namespace
}  // namespace zeld::sidecar
