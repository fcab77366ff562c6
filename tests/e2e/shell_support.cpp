/*
 * Runs a real desktop program in a child process and watches it from outside, by parsing what
 * command line tools, /proc and an accessibility script print. Shell builds an environment once,
 * spawns the program with it and keeps the pids that its window, page and tray methods query
 * afterwards. Most waiting goes through wait_until, and a search that times out gives an empty
 * result rather than an exception. Tools that look at the screen inherit DISPLAY, so a display has
 * to be named there before a Shell or TrayHost is made. Shells must be gone before their test
 * folder is removed.
 */
#include "shell_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/tray_menu.h"
#include "support/eventually.h"
#include "support/file_text.h"

namespace zeld::e2e {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testing_support::eventually(done, limit, 50ms);
}

std::string command_output(const std::string& command) {
    std::string output;
    // The appended redirection binds to the last command of the line only, so a caller can still
    // keep error text by writing "2>&1 |" earlier in a pipeline. The exit status is dropped: a
    // tool that fails or does not exist looks the same as one that printed nothing.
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
        // Empty lines are dropped, so a command that found nothing yields an empty vector and
        // callers can test just for that.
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
    // A group that took no part in the match, or whose number is too high, gives an empty string,
    // not nullopt; nullopt means the whole pattern matched nowhere.
    return match[group].str();
}

std::vector<std::string> all_matches(const std::string& text, const std::string& pattern, std::size_t group) {
    // The iterators keep a pointer to the expression, so it has to be a named object that outlives
    // the loop.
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
        // Only parentheses are escaped: "A (b)" becomes "^A \(b\)$". Any other regular expression
        // character in a name keeps its special meaning.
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
        // A label that is not found counts as 0, so a window that has gone reads as 0x0 at 0,0 and
        // not viewable instead of raising an error.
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
    // Without a colour in the output, the raw text is returned, so a failed comparison in a test
    // shows what the tool did print.
    return first_match(text, R"(#[0-9A-Fa-f]{6})").value_or(text);
}

fs::path built_zeld() { return fs::path(ZELD_BINARY_DIR) / "src/app/zeld"; }

double tray_menu_place(std::string_view id) {
    constexpr double kSeparatorRows = 0.5;
    double rows = 0;
    double middle = -1;
    for (const auto& item : core::kTrayMenu) {
        // Separators are the entries with an empty id. For item, separator, item the rows add up
        // to 2.5 and the last item's middle is 1.5 + 0.5 = 2, so its place is 2 / 2.5 = 0.8.
        const double height = item.id.empty() ? kSeparatorRows : 1.0;
        if (!item.id.empty() && item.id == id) middle = rows + height / 2;
        rows += height;
    }
    // EXPECT records the failure but does not return, so an unknown id still gives a result, a
    // negative one.
    EXPECT_GE(middle, 0) << "no tray menu item " << id;
    return middle / rows;
}

std::string tray_icon_of(pid_t pid, std::chrono::milliseconds limit) {
    std::string found;
    wait_until(
        [&] {
            for (const auto& w : lines(command_output("xdotool search --all --pid " + std::to_string(pid) +
                                                      " --name '^zeld$'"))) {
                const Geometry g = geometry(w);
                // Size and position tell the icon from other windows of the process with the same
                // name. The coordinates are absolute, so this holds only for a tray along the top
                // edge of the screen, where TrayHost puts its own.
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

// ---------------------------------------------------------------------------

bool is_alive(const ProcessInfo& process) {
    const auto now = process_info(process.pid);
    // Pids are reused, so the start time must match as well; otherwise an unrelated newcomer with
    // the same number would pass for the old process.
    return now && now->start == process.start && now->state != 'Z' && now->state != 'X';
}

bool is_alive(pid_t pid) {
    // With only a pid to go by, a later process that got the same number counts as alive too.
    const auto now = process_info(pid);
    return now && now->state != 'Z' && now->state != 'X';
}

std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> result;
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // /proc also holds entries such as "self" and "meminfo"; only the all-digit names are
            // processes.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            // A process can end between the directory read and this lookup, in which case it is
            // simply left out.
            if (auto info = process_info(std::stoi(name))) result.push_back(*info);
        }
        ::closedir(dir);
    }
    return result;
}

std::vector<ProcessInfo> descendants(pid_t root) {
    const auto processes = all_processes();
    std::set<pid_t> inside{root};
    std::vector<ProcessInfo> result;
    // The list may name a child before its parent, so passes repeat until one adds nothing. With
    // root 10 and the list 30 (parent 20), 20 (parent 10), the first pass adds 20, the second adds
    // 30 and the third ends the loop. A process whose parent has ended has been given a new parent
    // and is no longer found here.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& process : processes) {
            if (inside.contains(process.parent) && !inside.contains(process.pid) && process.state != 'Z') {
                inside.insert(process.pid);
                result.push_back(process);
                grew = true;
            }
        }
    }
    return result;
}

std::vector<ProcessInfo> named(const std::vector<ProcessInfo>& processes, std::string_view name) {
    std::vector<ProcessInfo> result;
    for (const auto& process : processes) {
        if (process.name == name) result.push_back(process);
    }
    return result;
}

std::string describe(const std::vector<ProcessInfo>& processes) {
    std::string text;
    for (const auto& process : processes) text += process.name + "[" + std::to_string(process.pid) + "] ";
    return text;
}

std::vector<ProcessInfo> still_alive(const std::vector<ProcessInfo>& processes) {
    std::vector<ProcessInfo> result;
    for (const auto& process : processes) {
        if (is_alive(process)) result.push_back(process);
    }
    return result;
}

std::vector<ProcessInfo> left_running(const std::vector<ProcessInfo>& processes,
                                      std::chrono::milliseconds limit) {
    wait_until([&] { return still_alive(processes).empty(); }, limit);
    // Checked afresh rather than taken from the wait, so the answer is the state at return,
    // whether or not the limit ran out.
    return still_alive(processes);
}

std::ostream& operator<<(std::ostream& out, const Page& page) {
    out << "page '" << page.document << "' at " << page.url << ":";
    for (const auto& text : page.texts) out << " [" << text << "]";
    return out;
}

std::optional<Page> read_page(pid_t pid) {
    const std::string script = std::string(ZELD_SOURCE_DIR) + "/tests/e2e/boot_page_text.py";
    const std::string output = command_output("/usr/bin/python3 '" + script + "' " + std::to_string(pid));
    // The last argument turns parse exceptions off: empty or broken output gives a discarded
    // value, which becomes nullopt, and a polling caller just tries again.
    const auto json = nlohmann::json::parse(output, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    Page page;
    auto text_of = [](const nlohmann::json& value) {
        return value.is_string() ? value.get<std::string>() : "";
    };
    // json is const, so operator[] inserts nothing and needs the key to exist. The script
    // therefore has to print document, url, ids, texts and size in every object, with null or
    // another type where a value is unknown.
    page.document = text_of(json["document"]);
    page.url = text_of(json["url"]);
    if (json["ids"].is_object()) {
        for (const auto& [key, value] : json["ids"].items()) page.ids[key] = text_of(value);
    }
    if (json["texts"].is_array()) {
        for (const auto& text : json["texts"]) page.texts.push_back(text_of(text));
    }
    const auto& size = json["size"];
    // Only a pair of integers is taken; anything else leaves width and height at 0, which stands
    // for unknown.
    if (size.is_array() && size.size() == 2 && size[0].is_number_integer() && size[1].is_number_integer()) {
        page.width = size[0].get<int>();
        page.height = size[1].get<int>();
    }
    return page;
}

// ---------------------------------------------------------------------------

namespace {

int exit_status_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a process ended by SIGKILL, signal 9, is reported as 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// Layers the environment from weakest to strongest: the test's own variables, the defaults for
// this folder, launch.env, and last the runtime folder of a private session bus. The command line
// and environment are then frozen in argv_ and env_text_, so that launch_again repeats the same
// start.
Shell::Shell(const fs::path& dir, const std::string& name, Launch launch)
    : dir_(dir),
      name_(name),
      program_(std::move(launch.program)),
      working_dir_(std::move(launch.working_dir)) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Dropping the inherited ZEL_ variables keeps the settings of whoever runs the tests from
        // changing the outcome. The split is at the first equals sign, so "A=b=c" gives A the
        // value "b=c".
        if (equals == std::string::npos || text.starts_with("ZEL_")) continue;
        env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // The accessibility bridge is how the tests read the page.
    env.erase("NO_AT_BRIDGE");
    env["ZEL_HOME"] = home().string();
    env["ZEL_WORKSPACE"] = (dir_ / "workspace").string();
    env["ZEL_LEGACY_HOME"] = (dir_ / "no-legacy-home").string();
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
    // Applied after the defaults, so a launch can replace or remove any of them, ZEL_HOME and
    // NO_AT_BRIDGE included.
    for (const auto& [key, value] : launch.env) {
        if (value) {
            env[key] = *value;
        } else {
            env.erase(key);
        }
    }
    fs::create_directories(dir_ / "workspace");
    if (launch.own_session_bus) {
        // The services that bus starts (the accessibility bus) keep their sockets
        // in a runtime folder of its own, not in the one of the test display's bus.
        const fs::path runtime = dir_ / (name_ + "-runtime");
        fs::create_directories(runtime);
        // A runtime directory is expected to be accessible to its owner alone, and
        // create_directories leaves the mode to the umask.
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        env["XDG_RUNTIME_DIR"] = runtime.string();
    }
    for (const auto& [key, value] : env) env_text_.push_back(key + "=" + value);
    if (program_.empty()) program_ = built_zeld();
    if (working_dir_.empty()) working_dir_ = dir_;
    if (launch.own_session_bus) argv_ = {"/usr/bin/dbus-run-session", "--"};
    argv_.push_back(program_.string());
    // Taken before the spawn, so times measured from it include starting the process.
    launched_ = std::chrono::steady_clock::now();
    wrapper_ = spawn();
    if (!launch.own_session_bus) {
        pid_ = wrapper_;
    } else {
        // Here the spawned process is dbus-run-session and the shell runs somewhere below it, so
        // it has to be looked up by its process name. If none shows up in time, pid_ is -1.
        wait_until([&] { return !named(descendants(wrapper_), "zeld").empty(); }, 10s);
        const auto found = named(descendants(wrapper_), "zeld");
        pid_ = found.empty() ? -1 : found.front().pid;
    }
}

Shell::~Shell() {
    // Once the exit status has been collected, the pid may already belong to another process, so
    // nothing is signalled any more.
    if (!exit_status_) {
        // Listed before the kill: when the wrapper dies its children get another parent and could
        // not be found from it.
        const auto left = descendants(wrapper_);
        ::kill(wrapper_, SIGKILL);
        // The check for a positive pid matters, because kill with -1 signals every process the
        // user may signal.
        if (pid_ > 0 && pid_ != wrapper_) ::kill(pid_, SIGKILL);
        ::waitpid(wrapper_, nullptr, 0);
        for (const auto& process : left) {
            // is_alive also compares the start time, so a pid reused since the list was made is
            // spared.
            if (is_alive(process)) ::kill(process.pid, SIGKILL);
        }
    }
}

std::string Shell::stderr_text() const { return testing_support::read_file(stderr_path()); }

std::vector<std::string> Shell::diagnostics() const {
    std::vector<std::string> result;
    for (const auto& line : lines(stderr_text())) {
        if (line.starts_with("desktop: ")) result.push_back(line);
    }
    return result;
}

bool Shell::has_diagnostic(const std::string& line) const {
    const auto all = diagnostics();
    // The whole line has to be equal, "desktop: " prefix included.
    return std::find(all.begin(), all.end(), line) != all.end();
}

bool Shell::wait_for_diagnostic(const std::string& line, std::chrono::milliseconds limit) const {
    return wait_until([&] { return has_diagnostic(line); }, limit);
}

void Shell::send(int signal) const { ::kill(pid_, signal); }

std::optional<int> Shell::wait_exit(std::chrono::milliseconds limit) {
    wait_until([&] { return reap(); }, limit);
    // The status is kept, so later calls return it again. With a session bus of its own, it is the
    // status of dbus-run-session, the process that was spawned.
    return exit_status_;
}

std::optional<int> Shell::launch_again(std::chrono::milliseconds limit) {
    const pid_t pid = spawn();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // Waits for the new pid directly instead of through reap(), which tracks the first process and
    // would store the status as this Shell's own.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    return exit_status_of(status);
}

std::string Shell::main_window(std::chrono::milliseconds limit) {
    std::string found;
    wait_until(
        [&] {
            // --all requires the pid and the name to match together. Hidden windows are found as
            // well, which is why settled_main_window checks for viewable separately.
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
    // A boot that reports no failure within two seconds is accepted as it is. After a report, the
    // short sleep leaves time for the window to be shown and focused.
    if (wait_until([&] { return stderr_text().find(messages::kBootFailedPrefix) != std::string::npos; },
                   2s)) {
        std::this_thread::sleep_for(300ms);
    }
    return window;
}

std::string Shell::tray_icon(std::chrono::milliseconds limit) const { return tray_icon_of(pid_, limit); }

void Shell::click_tray(int button) const {
    const std::string icon = tray_icon();
    // ASSERT returns from this method only; the calling test goes on unless it checks for a fatal
    // failure itself.
    ASSERT_FALSE(icon.empty()) << "no tray icon";
    command_output("xdotool mousemove --window " + icon + " 11 15 click " + std::to_string(button));
}

void Shell::choose_from_tray_menu(std::string_view id) const {
    // The main window and the icon are noted before the click, because the menu is recognised as
    // the visible window of the same class that is neither of them.
    const auto windows = lines(command_output("xdotool search --all --pid " + std::to_string(pid_) +
                                              " --name '" + exact_name_pattern(kWindowTitle) + "'"));
    const std::string main = windows.empty() ? std::string() : windows.front();
    const std::string icon = tray_icon();
    ASSERT_FALSE(icon.empty()) << "no tray icon";
    auto menu_window = [&]() -> std::string {
        // The menu is a pop-up of the application's window class.
        for (const auto& w : lines(command_output("xdotool search --onlyvisible --classname '^zeld$'"))) {
            if (w != main && w != icon && geometry(w).viewable) return w;
        }
        return {};
    };
    click_tray(3);
    std::string menu;
    // The assignment inside the condition keeps the id of the window that ended the wait.
    ASSERT_TRUE(wait_until([&] { return !(menu = menu_window()).empty(); }, 10s))
        << "the tray menu did not open";
    const Geometry g = geometry(menu);
    const int x = g.width / 2;
    // tray_menu_place gives a fraction, so a place of 0.8 in a menu 100 pixels high is clicked at
    // y = 80.
    const int y = static_cast<int>(g.height * tray_menu_place(id));
    command_output("xdotool mousemove --window " + menu + " " + std::to_string(x) + " " + std::to_string(y) +
                   " sleep 0.2 click 1");
    // Waiting for the menu to close keeps the next step from meeting it still open; a menu that
    // stays is not reported here.
    wait_until([&] { return menu_window().empty(); }, 5s);
}

pid_t Shell::spawn() const {
    // posix_spawn takes pointers to writable strings, so it gets copies. The pointers refer into
    // these vectors, which must not change until the call is done.
    std::vector<std::string> env_text = env_text_;
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv_;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Appending without truncation lets launch_again write to the same file without losing the
    // first process's lines.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path().c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in order: a relative stderr path is opened from the test's directory, while
    // a relative program path is resolved after this change of directory.
    posix_spawn_file_actions_addchdir_np(&actions, working_dir_.c_str());
    pid_t pid = -1;
    // Unlike posix_spawnp, this does not search PATH, so argv[0] has to be a path.
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << "cannot start " << argv[0];
    return pid;
}

bool Shell::reap() {
    // A child can be waited for only once, so the stored status answers all later calls from
    // running() and wait_exit().
    if (exit_status_) return true;
    int status = 0;
    if (::waitpid(wrapper_, &status, WNOHANG) != wrapper_) return false;
    exit_status_ = exit_status_of(status);
    return true;
}

// ---------------------------------------------------------------------------

DisplayWithoutTray::DisplayWithoutTray() {
    // The pipe brings back the display number that Xvfb picks, written to descriptor 3. The parent
    // closes its own write end before reading; otherwise the read would never see the end of the
    // pipe if Xvfb died early.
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
    // Without the line feed the number may be cut short, so the display is not used and ready_
    // stays false.
    if (number_.empty() || c != '\n') return;
    const char* previous = std::getenv("DISPLAY");
    previous_ = previous ? previous : "";
    ::setenv("DISPLAY", (":" + number_).c_str(), 1);
    // Forked after DISPLAY is set, so openbox inherits the new display.
    window_manager_ = ::fork();
    if (window_manager_ == 0) {
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A window manager that follows the EWMH standard sets this property on the root window, so
    // its presence shows that openbox has taken over, not just that the server answers.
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
    // With WNOHANG, waitid also succeeds when the child has not ended; the zeroed si_pid is what
    // tells the two cases apart.
    if (info.si_pid == 0) return "running";
    if (info.si_code == CLD_EXITED) return "ended with status " + std::to_string(info.si_status);
    return "ended by signal " + std::to_string(info.si_status);
}

}  // namespace

std::string DisplayWithoutTray::failure() const {
    if (ready_) return {};
    if (number_.empty()) return "Xvfb named no display; Xvfb " + process_state(xvfb_);
    // The states are read at the time of the call, so ask before the object is destroyed.
    // xdpyinfo's error text is sent into the pipe because command_output would otherwise discard
    // it.
    return "display :" + number_ + ": Xvfb " + process_state(xvfb_) + ", openbox " +
           process_state(window_manager_) + ", xdpyinfo: " + command_output("xdpyinfo 2>&1 | head -n 3");
}

DisplayWithoutTray::~DisplayWithoutTray() {
    // The window manager goes first, while its display still exists.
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
    // If trayer cannot be executed the child exits with 127, no window appears, and ready_ becomes
    // false only after the full ten seconds.
    ready_ = pid_ > 0 &&
             wait_until(
                 [] { return !lines(command_output("xdotool search --classname '^trayer$'")).empty(); }, 10s);
}

void TrayHost::stop() {
    // Makes a second stop harmless, such as the destructor's after an explicit one. ready_ is not
    // reset: it says that the host came up, not that it still runs.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string wm_state(const std::string& window) {
    const std::string text = command_output("xprop -id " + window + " WM_STATE");
    for (const char* state : {"Iconic", "Normal"}) {
        // A withdrawn window and one that no longer exists both end up as the empty result.
        if (text.find(std::string("window state: ") + state) != std::string::npos) return state;
    }
    return {};
}

// ---------------------------------------------------------------------------

fs::path make_test_folder(std::string_view prefix) {
    // This is null outside a running test, so the function can be called only from a test or its
    // fixture.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
        // Parameterised tests have slashes in their names, which would create nested folders:
        // "Boot/Suite-starts/0" becomes "Boot_Suite-starts_0".
        if (c == '/') c = '_';
    }
    const fs::path dir =
        fs::temp_directory_path() / (std::string(prefix) + std::to_string(::getpid()) + "-" + name);
    // Process ids come round again, so a folder of the same name may be left from an earlier run.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void remove_test_folder(const fs::path& dir) {
    std::error_code error;
    // A hundred tries 50 ms apart give about five seconds. The error_code overload does not throw,
    // and a folder that is already gone counts as removed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        error.clear();
        fs::remove_all(dir, error);
        if (!error) return;
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the test folder " << dir << " could not be removed: " << error.message();
}

void ShellTest::SetUp() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs the test display (scripts/test.sh provides it)";
    dir_ = make_test_folder("zeld-e2e-");
    fs::create_directories(dir_ / "bin");
    const fs::path opener = dir_ / "bin" / "xdg-open";
    // Writes one line per argument and appends, so repeated openings add up. The temporary stream
    // is closed at the end of this statement, before the script can be run.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << opened_file().string() << "\"\n";
    // A newly written file has no execute permission, and without it the PATH search would pass
    // over the script.
    fs::permissions(opener, fs::perms::owner_all);
}

void ShellTest::TearDown() {
    // The shell has to end first, since its processes may still be writing to the folder. dir_ is
    // empty when SetUp skipped the test, as TearDown runs even then.
    shell_.reset();
    if (!dir_.empty()) remove_test_folder(dir_);
}

Shell& ShellTest::start_shell(std::map<std::string, std::string> extra_env, fs::path program) {
    const char* path = std::getenv("PATH");
    // NO_AT_BRIDGE is set again here, after Shell drops the inherited one, so these shells run
    // without the accessibility bridge.
    Launch launch{std::move(program),
                  {{"ZEL_NODE_PATH", "/nonexistent/node"},
                   {"ZEL_WEB_BIN", "/nonexistent/bin.js"},
                   {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "")},
                   {"NO_AT_BRIDGE", "1"}},
                  {},
                  false};
    // Applied last, so a test can replace any of the values above, PATH with its opener folder
    // included.
    for (auto& [name, value] : extra_env) launch.env[name] = std::move(value);
    shell_ = std::make_unique<Shell>(dir_, "zeld", std::move(launch));
    // The reference is valid until the next start_shell or TearDown, as both destroy the Shell it
    // refers to.
    return *shell_;
}

}  // namespace zeld::e2e
