#include "boot_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/proc_text.h"

namespace zeld::e2e {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// ---------------------------------------------------------------------------

std::optional<ProcessInfo> process_info(pid_t pid) {
    const std::string stat = testing_support::read_proc_text(testing_support::proc_entry(pid, "stat"));
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() < 20) return std::nullopt;
    info.state = fields[0][0];
    info.parent = std::stoi(fields[1]);
    info.start = std::stoull(fields[19]);
    return info;
}

bool is_alive(const ProcessInfo& process) {
    const auto now = process_info(process.pid);
    return now && now->start == process.start && now->state != 'Z' && now->state != 'X';
}

bool is_alive(pid_t pid) {
    const auto now = process_info(pid);
    return now && now->state != 'Z' && now->state != 'X';
}

std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> result;
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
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
    return still_alive(processes);
}

// ---------------------------------------------------------------------------

const fs::path& InstalledTree::root() {
    static InstalledTree tree;
    return tree.root_;
}

InstalledTree::InstalledTree() {
    root_ = fs::temp_directory_path() / ("zeld-e2e-dist-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    const std::string command = std::string(ZELD_CMAKE_COMMAND) + " --install '" + ZELD_BINARY_DIR +
                                "' --prefix '" + root_.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) root_.clear();
}

InstalledTree::~InstalledTree() {
    if (!root_.empty()) fs::remove_all(root_);
}

fs::path installed_zeld() { return InstalledTree::root() / "zeld"; }
fs::path fixture(std::string_view name) { return fs::path(ZELD_FIXTURES_DIR) / name; }

std::string node_path() {
    const auto found = lines(command_output("command -v node"));
    return found.empty() ? std::string() : found.front();
}

// ---------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const Page& page) {
    out << "page '" << page.document << "' at " << page.url << ":";
    for (const auto& text : page.texts) out << " [" << text << "]";
    return out;
}

std::optional<Page> read_page(pid_t pid) {
    const std::string script = std::string(ZELD_SOURCE_DIR) + "/tests/e2e/boot_page_text.py";
    const std::string output = command_output("/usr/bin/python3 '" + script + "' " + std::to_string(pid));
    const auto json = nlohmann::json::parse(output, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    Page page;
    auto text_of = [](const nlohmann::json& value) {
        return value.is_string() ? value.get<std::string>() : "";
    };
    page.document = text_of(json["document"]);
    page.url = text_of(json["url"]);
    if (json["ids"].is_object()) {
        for (const auto& [key, value] : json["ids"].items()) page.ids[key] = text_of(value);
    }
    if (json["texts"].is_array()) {
        for (const auto& text : json["texts"]) page.texts.push_back(text_of(text));
    }
    const auto& size = json["size"];
    if (size.is_array() && size.size() == 2 && size[0].is_number_integer() && size[1].is_number_integer()) {
        page.width = size[0].get<int>();
        page.height = size[1].get<int>();
    }
    return page;
}

std::string accessibility_bus_address() {
    const std::string reply = command_output(
        "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
        "org.a11y.Bus.GetAddress");
    const auto first = reply.find('\'');
    const auto last = reply.rfind('\'');
    return first == std::string::npos || last <= first ? std::string()
                                                       : reply.substr(first + 1, last - first - 1);
}

// ---------------------------------------------------------------------------

std::optional<pid_t> DataHome::recorded_pid() const {
    std::istringstream in(read_text(pid_file()));
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

void DataHome::set_contract_options(const nlohmann::json& options) const {
    write_text(dir / "contract-sidecar.json", options.dump());
}

// ---------------------------------------------------------------------------

BootShell::BootShell(const fs::path& dir, const std::string& name, Launch launch) : dir_(dir), name_(name) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals == std::string::npos || text.starts_with("ZEL_")) continue;
        env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // The accessibility bridge is how the tests read the page.
    env.erase("NO_AT_BRIDGE");
    env["ZEL_HOME"] = (dir_ / "home").string();
    env["ZEL_WORKSPACE"] = (dir_ / "workspace").string();
    env["ZEL_LEGACY_HOME"] = (dir_ / "no-legacy-home").string();
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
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
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        env["XDG_RUNTIME_DIR"] = runtime.string();
    }
    if (launch.program.empty()) launch.program = installed_zeld();
    if (launch.working_dir.empty()) launch.working_dir = dir_;
    launched_ = std::chrono::steady_clock::now();
    wrapper_ = spawn(launch, env);
    if (!launch.own_session_bus) {
        pid_ = wrapper_;
    } else {
        wait_until([&] { return !named(descendants(wrapper_), "zeld").empty(); }, 10s);
        const auto found = named(descendants(wrapper_), "zeld");
        pid_ = found.empty() ? -1 : found.front().pid;
    }
}

BootShell::~BootShell() {
    if (!exit_status_) {
        const auto left = descendants(wrapper_);
        ::kill(wrapper_, SIGKILL);
        if (pid_ > 0 && pid_ != wrapper_) ::kill(pid_, SIGKILL);
        ::waitpid(wrapper_, nullptr, 0);
        for (const auto& process : left) {
            if (is_alive(process)) ::kill(process.pid, SIGKILL);
        }
    }
}

std::vector<std::string> BootShell::diagnostics() const {
    std::vector<std::string> result;
    for (const auto& line : lines(stderr_text())) {
        if (line.starts_with("desktop: ")) result.push_back(line);
    }
    return result;
}

bool BootShell::has_diagnostic(const std::string& line) const {
    const auto all = diagnostics();
    return std::find(all.begin(), all.end(), line) != all.end();
}

bool BootShell::wait_for_diagnostic(const std::string& line, std::chrono::milliseconds limit) const {
    return wait_until([&] { return has_diagnostic(line); }, limit);
}

void BootShell::send(int signal) const { ::kill(pid_, signal); }

std::optional<int> BootShell::wait_exit(std::chrono::milliseconds limit) {
    wait_until([&] { return reap(); }, limit);
    return exit_status_;
}

void BootShell::quit_from_tray() const {
    const std::string main = find_window(kWindowTitle);
    const std::string icon = tray_icon_of(pid_, 20s);
    ASSERT_FALSE(icon.empty()) << "no tray icon";
    auto menu_window = [&]() -> std::string {
        for (const auto& w : lines(command_output("xdotool search --onlyvisible --classname '^zeld$'"))) {
            if (w != main && w != icon && geometry(w).viewable) return w;
        }
        return {};
    };
    command_output("xdotool mousemove --window " + icon + " 11 15 click 3");
    std::string menu;
    ASSERT_TRUE(wait_until([&] { return !(menu = menu_window()).empty(); }, 10s))
        << "the tray menu did not open";
    // Items top to bottom: Show, Hide, separator, Open Log Directory, Quit.
    const Geometry g = geometry(menu);
    command_output("xdotool mousemove --window " + menu + " " + std::to_string(g.width / 2) + " " +
                   std::to_string(static_cast<int>(g.height * 0.88)) + " sleep 0.2 click 1");
}

std::string BootShell::find_window(const std::string& title) const {
    const auto found = lines(command_output("xdotool search --all --pid " + std::to_string(pid_) +
                                            " --name '" + exact_name_pattern(title) + "'"));
    return found.empty() ? std::string() : found.front();
}

pid_t BootShell::spawn(const Launch& launch, const std::map<std::string, std::string>& env) {
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args;
    if (launch.own_session_bus) args = {"/usr/bin/dbus-run-session", "--"};
    args.push_back(launch.program.string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path().c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, launch.working_dir.c_str());
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << "cannot start " << argv[0];
    return pid;
}

bool BootShell::reap() {
    if (exit_status_) return true;
    int status = 0;
    if (::waitpid(wrapper_, &status, WNOHANG) != wrapper_) return false;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// ---------------------------------------------------------------------------

void BootTest::SetUp() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs the test display (scripts/test.sh provides it)";
    prepare_test_folder();
}

void BootTest::TearDown() {
    shells_.clear();
    if (dir_.empty()) return;
    // WebKit's own processes may still be closing the page's storage in the
    // folder for a moment after the shell has ended: removed once they are done.
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        error.clear();
        fs::remove_all(dir_, error);
        if (!error) return;
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the test folder " << dir_ << " could not be removed: " << error.message();
}

void BootTest::prepare_test_folder() {
    ASSERT_FALSE(InstalledTree::root().empty()) << "cmake --install of the build failed";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("zeld-boot-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    home_ = DataHome{dir_ / "home"};
}

BootShell& BootTest::start(Launch launch, const std::string& name) {
    shells_.push_back(
        std::make_unique<BootShell>(dir_, name + std::to_string(shells_.size()), std::move(launch)));
    return *shells_.back();
}

Launch BootTest::with_entry(std::string_view fixture_name,
                            std::map<std::string, std::optional<std::string>> env) {
    env["ZEL_WEB_BIN"] = fixture(fixture_name).string();
    return Launch{{}, std::move(env), {}, false};
}

void BootTest::expect_example_app(const BootShell& shell, std::chrono::milliseconds limit) {
    Page page;
    EXPECT_TRUE(shell.wait_for_page([](const Page& p) { return p.is_example_app(); }, page, limit))
        << page << "\n"
        << shell.stderr_text();
}

}  // namespace zeld::e2e
