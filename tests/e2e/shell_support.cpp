#include "shell_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace zeld::e2e {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string command_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

bool has_match(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

std::optional<std::string> first_match(const std::string& text, const std::string& pattern,
                                       std::size_t group) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) return std::nullopt;
    return match[group].str();
}

std::vector<std::string> all_matches(const std::string& text, const std::string& pattern, std::size_t group) {
    const std::regex expression(pattern);
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
        found.push_back((*it)[group].str());
    }
    return found;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string exact_name_pattern(std::string_view name) {
    std::string pattern = "^";
    for (const char c : name) {
        if (c == '(' || c == ')') pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

Geometry geometry(const std::string& window) {
    const std::string info = command_output("xwininfo -id " + window);
    Geometry g;
    auto number = [&](const char* label) {
        const auto found = first_match(info, std::string(label) + R"(:\s+(-?\d+))", 1);
        return found ? std::stoi(*found) : 0;
    };
    g.x = number("Absolute upper-left X");
    g.y = number("Absolute upper-left Y");
    g.width = number("Width");
    g.height = number("Height");
    g.viewable = info.find("Map State: IsViewable") != std::string::npos;
    return g;
}

std::string pixel(int x, int y) {
    const std::string text = command_output("import -window root -crop 1x1+" + std::to_string(x) + "+" +
                                            std::to_string(y) + " -depth 8 txt:-");
    return first_match(text, R"(#[0-9A-Fa-f]{6})").value_or(text);
}

fs::path built_zeld() { return fs::path(ZELD_BINARY_DIR) / "src/app/zeld"; }

// ---------------------------------------------------------------------------

Shell::Shell(const fs::path& dir, std::map<std::string, std::string> extra_env, fs::path program)
    : dir_(dir), program_(std::move(program)) {
    fs::create_directories(dir_ / "bin");
    const fs::path opener = dir_ / "bin" / "xdg-open";
    if (!fs::exists(opener)) {
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir_ / "opened").string()
                              << "\"\n";
        fs::permissions(opener, fs::perms::owner_all);
    }
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    env["ZEL_HOME"] = home().string();
    env["ZEL_NODE_PATH"] = "/nonexistent/node";
    env["ZEL_WEB_BIN"] = "/nonexistent/bin.js";
    env["PATH"] = (dir_ / "bin").string() + ":" + env["PATH"];
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
    env["NO_AT_BRIDGE"] = "1";
    for (auto& [name, value] : extra_env) env[name] = value;
    for (auto& [name, value] : env) env_text_.push_back(name + "=" + value);
    start();
}

Shell::~Shell() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Shell::launch_again(std::chrono::milliseconds limit) {
    const pid_t pid = spawn();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    return decode(status);
}

std::optional<int> Shell::wait_exit(std::chrono::milliseconds limit) {
    wait_until([&] { return reap(0); }, limit);
    return exit_status_;
}

std::string Shell::stderr_text() const {
    std::ifstream in(dir_ / "stderr.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Shell::main_window(std::chrono::milliseconds limit) {
    std::string found;
    wait_until(
        [&] {
            for (const auto& w :
                 lines(command_output("xdotool search --all --pid " + std::to_string(pid_) + " --name '" +
                                      exact_name_pattern(kWindowTitle) + "'"))) {
                found = w;
                return true;
            }
            return false;
        },
        limit);
    return found;
}

std::string Shell::settled_main_window() {
    const std::string window = main_window();
    if (window.empty()) return window;
    wait_until([&] { return geometry(window).viewable; });
    if (wait_until([&] { return stderr_text().find(messages::kBootFailedPrefix) != std::string::npos; },
                   2s)) {
        std::this_thread::sleep_for(300ms);
    }
    return window;
}

std::string tray_icon_of(pid_t pid, std::chrono::milliseconds limit) {
    std::string found;
    wait_until(
        [&] {
            for (const auto& w : lines(command_output("xdotool search --all --pid " + std::to_string(pid) +
                                                      " --name '^zeld$'"))) {
                const Geometry g = geometry(w);
                if (g.viewable && g.width <= 64 && g.y < 40) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

std::string Shell::tray_icon(std::chrono::milliseconds limit) { return tray_icon_of(pid_, limit); }

void Shell::click_tray(int button) {
    const std::string icon = tray_icon();
    ASSERT_FALSE(icon.empty()) << "no tray icon";
    command_output("xdotool mousemove --window " + icon + " 11 15 click " + std::to_string(button));
}

void Shell::choose_from_tray_menu(const std::string& id) {
    const std::string main = main_window();
    const std::string icon = tray_icon();
    auto menu_window = [&]() -> std::string {
        // The menu is a pop-up of the application's window class.
        for (const auto& w : lines(command_output("xdotool search --onlyvisible --classname '^zeld$'"))) {
            if (w != main && w != icon && geometry(w).viewable) return w;
        }
        return {};
    };
    click_tray(3);
    std::string menu;
    ASSERT_TRUE(wait_until([&] { return !(menu = menu_window()).empty(); }, 10s))
        << "the tray menu did not open";
    // Items top to bottom: Show, Hide, separator, Open Log Directory, Quit.
    const std::map<std::string, double> place = {
        {"show", 0.15}, {"hide", 0.38}, {"logs", 0.65}, {"quit", 0.88}};
    const Geometry g = geometry(menu);
    const int x = g.width / 2;
    const int y = static_cast<int>(g.height * place.at(id));
    command_output("xdotool mousemove --window " + menu + " " + std::to_string(x) + " " + std::to_string(y) +
                   " sleep 0.2 click 1");
    wait_until([&] { return menu_window().empty(); }, 5s);
}

pid_t Shell::spawn() {
    std::vector<char*> envp;
    for (auto& entry : env_text_) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string program = program_.string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "stderr.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << "cannot start " << program;
    return pid;
}

int Shell::decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool Shell::reap(int flags) {
    if (exit_status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, flags | WNOHANG) != pid_) return false;
    exit_status_ = decode(status);
    return true;
}

// ---------------------------------------------------------------------------

DisplayWithoutTray::DisplayWithoutTray() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
        ::dup2(ends[1], 3);
        // -noreset: without it, the server resets whenever its last client leaves,
        // and drops the connections still being set up. The window manager and
        // the first readiness check connect at the same moment; a check that
        // came and went first made openbox fail to open the display.
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    // Xvfb writes the display's number and a line feed once it accepts clients.
    char c = 0;
    while (::read(ends[0], &c, 1) == 1 && c != '\n') number_ += c;
    ::close(ends[0]);
    if (number_.empty() || c != '\n') return;
    const char* previous = std::getenv("DISPLAY");
    previous_ = previous ? previous : "";
    ::setenv("DISPLAY", (":" + number_).c_str(), 1);
    window_manager_ = ::fork();
    if (window_manager_ == 0) {
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ready_ = wait_until(
        [] {
            return command_output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                   std::string::npos;
        },
        10s);
}

namespace {

// "running", or how the process ended; an ended process is left for its owner to reap.
std::string process_state(pid_t pid) {
    if (pid <= 0) return "not started";
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "unknown";
    if (info.si_pid == 0) return "running";
    if (info.si_code == CLD_EXITED) return "ended with status " + std::to_string(info.si_status);
    return "ended by signal " + std::to_string(info.si_status);
}

}  // namespace

std::string DisplayWithoutTray::failure() const {
    if (ready_) return {};
    if (number_.empty()) return "Xvfb named no display; Xvfb " + process_state(xvfb_);
    return "display :" + number_ + ": Xvfb " + process_state(xvfb_) + ", openbox " +
           process_state(window_manager_) + ", xdpyinfo: " + command_output("xdpyinfo 2>&1 | head -n 3");
}

DisplayWithoutTray::~DisplayWithoutTray() {
    for (const pid_t pid : {window_manager_, xvfb_}) {
        if (pid <= 0) continue;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    ::setenv("DISPLAY", previous_.c_str(), 1);
}

TrayHost::TrayHost() {
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                 "120", "--heighttype", "pixel", "--height", "32", "--SetDockType", "true",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ready_ = pid_ > 0 &&
             wait_until(
                 [] { return !lines(command_output("xdotool search --classname '^trayer$'")).empty(); }, 10s);
}

void TrayHost::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string wm_state(const std::string& window) {
    const std::string text = command_output("xprop -id " + window + " WM_STATE");
    for (const char* state : {"Iconic", "Normal"}) {
        if (text.find(std::string("window state: ") + state) != std::string::npos) return state;
    }
    return {};
}

// ---------------------------------------------------------------------------

void ShellTest::SetUp() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs the test display (scripts/test.sh provides it)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("zeld-e2e-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

void ShellTest::TearDown() {
    shell_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
}

Shell& ShellTest::start_shell(std::map<std::string, std::string> extra_env, fs::path program) {
    shell_ = std::make_unique<Shell>(dir_, std::move(extra_env), std::move(program));
    return *shell_;
}

}  // namespace zeld::e2e
