// zeld on a Wayland session: a headless weston of the test's own, zeld on GTK's
// Wayland backend with no X display at all, the example app read through the
// accessibility tree (a D-Bus service, the same on Wayland as on X11), and the
// requests zeld's window sends to the compositor read from its protocol log
// (WAYLAND_DEBUG=client, on standard error).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "boot_support.h"
#include "bootpage/app_config.h"

namespace zeld::e2e {
namespace {

// A headless weston with its socket in a private runtime folder (0700), as a
// Wayland session has. Stopped, with its helper clients, when the object goes.
class HeadlessWeston {
public:
    HeadlessWeston(const std::string& program, const fs::path& log) {
        char folder[] = "/tmp/zeld-wl-XXXXXX";  // socket paths must stay short
        if (!::mkdtemp(folder)) return;
        runtime_dir_ = folder;
        socket_ = "zeld-test-" + std::to_string(::getpid());
        std::vector<std::string> env_text;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("WAYLAND_")) continue;
            env_text.push_back(text);
        }
        env_text.push_back("XDG_RUNTIME_DIR=" + runtime_dir_.string());
        std::vector<std::string> args = {program,         "--backend=headless-backend.so",
                                         "--use-pixman",  "--socket=" + socket_,
                                         "--idle-time=0", "--width=1920",
                                         "--height=1080", "--no-config"};
        pid_ = spawn_logged(args, env_text, log);
        ready_ = pid_ > 0 && wait_until([&] { return accepts_clients(); }, 20s);
    }
    ~HeadlessWeston() {
        if (pid_ > 0) {
            const auto helpers = descendants(pid_);
            ::kill(pid_, SIGTERM);
            if (!wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            for (const auto& helper : left_running(helpers, 2s)) ::kill(helper.pid, SIGKILL);
        }
        if (!runtime_dir_.empty()) fs::remove_all(runtime_dir_);
    }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }
    const fs::path& runtime_dir() const { return runtime_dir_; }

private:
    static pid_t spawn_logged(std::vector<std::string>& args, std::vector<std::string>& env_text,
                              const fs::path& log) {
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : env_text) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return error == 0 ? pid : -1;
    }

    bool accepts_clients() const {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;  // it ended
        const std::string path = (runtime_dir_ / socket_).string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return false;
        path.copy(address.sun_path, path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    fs::path runtime_dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct Size {
    int width = 0;
    int height = 0;
};

std::string text_of(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// Every value the client's protocol log shows for one request, in order, e.g.
// requests(log, "xdg_toplevel", "set_app_id") -> {"\"com.pellumb.zeld\""}.
std::vector<std::string> requests(const std::string& log, const std::string& interface,
                                  const std::string& request) {
    return all_matches(log, R"(-> )" + interface + R"(@\d+\.)" + request + R"(\((.*)\))", 1);
}

// The numbers of a request's arguments, e.g. "26, 23, 1280, 877".
std::vector<int> numbers(const std::string& arguments) {
    std::vector<int> result;
    for (const auto& number : all_matches(arguments, R"(-?\d+)")) result.push_back(std::stoi(number));
    return result;
}

// The end of a long log, for a failure message.
std::string tail_of(const std::string& log) {
    return log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
}

std::string joined(const std::set<std::string>& values) {
    std::string text;
    for (const auto& value : values) text += (text.empty() ? "" : ",") + value;
    return text;
}

class WaylandSession : public BootTest {
protected:
    void SetUp() override {
        const auto weston = lines(command_output("command -v weston"));
        if (weston.empty()) GTEST_SKIP() << "needs weston (scripts/install-deps.sh installs it)";
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus) GTEST_SKIP() << "needs a D-Bus session bus (scripts/with-display.sh runs one)";
        prepare_test_folder();
        if (HasFatalFailure()) return;
        weston_ = std::make_unique<HeadlessWeston>(weston.front(), dir_ / "weston.log");
        ASSERT_TRUE(weston_->ready()) << read_file(dir_ / "weston.log");
    }
    // The shells end before their compositor does.
    void TearDown() override {
        shells_.clear();
        weston_.reset();
        BootTest::TearDown();
    }

    // A launch of the installed zeld, runtime from PATH and the installed example
    // app, on the compositor's socket with no X display.
    Launch on_wayland() const {
        return Launch{{},
                      {{"ZEL_NODE_PATH", std::nullopt},
                       {"ZEL_WEB_BIN", std::nullopt},
                       {"DISPLAY", std::nullopt},
                       {"GDK_BACKEND", "wayland"},
                       {"WAYLAND_DISPLAY", weston_->socket()},
                       {"XDG_RUNTIME_DIR", weston_->runtime_dir().string()},
                       {"WAYLAND_DEBUG", "client"}},
                      {},
                      false};
    }

    std::unique_ptr<HeadlessWeston> weston_;
};

TEST_F(WaylandSession, ShowsTheExampleAppUnderTheApplicationIdAndEndsCleanly) {
    Shell& shell = start(on_wayland());
    Page page;
    ASSERT_TRUE(shell.wait_for_page([](const Page& p) { return p.is_example_app(); }, page, 40s))
        << page << "\n"
        << tail_of(shell.stderr_text());

    // What the window told the compositor, against the configuration. The window
    // geometry includes the decorations GTK draws itself on Wayland; the page's own
    // size tells them apart.
    const auto& config = bootpage::app_config();
    const auto& entry = config.windows.front();
    const std::string log = shell.stderr_text();
    const auto app_ids = requests(log, "xdg_toplevel", "set_app_id");
    const auto geometries = requests(log, "xdg_surface", "set_window_geometry");
    const auto minimums = requests(log, "xdg_toplevel", "set_min_size");
    ASSERT_FALSE(geometries.empty()) << tail_of(log);
    ASSERT_FALSE(minimums.empty()) << tail_of(log);
    const auto geometry = numbers(geometries.back());
    const auto minimum = numbers(minimums.back());
    ASSERT_EQ(geometry.size(), 4u) << geometries.back();
    ASSERT_EQ(minimum.size(), 2u) << minimums.back();
    const Size decorations{geometry[2] - page.width, geometry[3] - page.height};

    struct Expectation {
        const char* what;
        std::string seen;
        std::string wanted;
    };
    const Expectation expectations[] = {
        {"the toplevel's application ids (the desktop entry's name)",
         joined(std::set<std::string>(app_ids.begin(), app_ids.end())),
         "\"" + std::string(config.identity.identifier) + "\""},
        {"the page's size", text_of({page.width, page.height}), text_of({entry.width, entry.height})},
        {"the page's minimum size",
         text_of({minimum[0] - decorations.width, minimum[1] - decorations.height}),
         text_of({entry.min_width, entry.min_height})},
    };
    for (const auto& expectation : expectations) {
        EXPECT_EQ(expectation.seen, expectation.wanted)
            << expectation.what << " (window geometry " << geometries.back() << ", minimum "
            << minimums.back() << ")";
    }
    // GTK finds nothing misused (its tray icon, an X11 window, is not made here).
    for (const auto& line : lines(log)) EXPECT_TRUE(line.find("Gtk-CRITICAL") == std::string::npos) << line;

    // A second launch hands over to the running one and ends.
    Shell& second = start(on_wayland(), "second");
    EXPECT_EQ(second.wait_exit(), 0) << tail_of(second.stderr_text());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(shell.running());
    EXPECT_TRUE(shell.page() && shell.page()->is_example_app());

    // The session's end (SIGTERM) quits and takes the sidecar along.
    const auto processes = shell.processes();
    ASSERT_EQ(named(processes, "node").size(), 1u) << describe(processes);
    shell.send(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0) << tail_of(shell.stderr_text());
    EXPECT_FALSE(fs::exists(home_.pid_file()));
    EXPECT_TRUE(left_running(processes).empty()) << describe(left_running(processes, 0s));
    for (const auto& line : shell.diagnostics()) ADD_FAILURE() << "unexpected diagnostic: " << line;
}

}  // namespace
}  // namespace zeld::e2e
