// A second application shipped on zeld (second-app/: "Sundial Notes", program
// sundial, identifier org.example.sundial, data home .sundial) installed with dpkg
// beside zeld's own package: its files land under its own names, it starts from
// its desktop entry's Exec on the test display and shows its own boot page and web
// app (Express from its node_modules, its page's template from views/ and its
// script from public/), and it runs at the same time as zeld with its own single
// instance, data home, lock, log and tray icon. Both end with status 0 on SIGTERM
// and leave nothing running; dpkg -P takes both packages away (a purge, so no
// postrm is left behind to mark them as still there).

#include <unistd.h>

#include <sstream>

#include "e2e/desktop_entry_keys.h"
#include "package/package_install.h"

namespace zeld::e2e {
namespace {

const fs::path kZeldPackage = ZELD_PACKAGE_FILE;
const fs::path kSecondPackage = ZELD_SECOND_PACKAGE_FILE;

// The names the second application's file gives it.
constexpr std::string_view kProductName = "Sundial Notes";
constexpr std::string_view kIdentifier = "org.example.sundial";
const fs::path kLink = "/usr/bin/sundial";
const fs::path kProgramDir = "/usr/lib/sundial";
const fs::path kDesktopEntry = "/usr/share/applications/org.example.sundial.desktop";
const fs::path kIcons = "/usr/share/icons/hicolor";

// Every path of either package that must not be there before they are installed.
const std::vector<fs::path> kOwnPaths = {
    kLink,
    kProgramDir,
    kDesktopEntry,
    "/usr/share/doc/sundial",
    "/usr/bin/zeld",
    "/usr/lib/zeld",
    fs::path("/usr/share/applications") / (std::string(ZELD_APP_ID) + ".desktop"),
    "/usr/share/doc/zeld"};

std::optional<std::string> reason_to_skip() { return reason_not_to_install({"zeld", "sundial"}, kOwnPaths); }

// The width of a square PNG file (0 when it is none).
int png_width(const fs::path& file) {
    const std::string header = read_file(file).substr(0, 24);
    if (header.size() < 24 || header.substr(12, 4) != "IHDR") return 0;
    auto number = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value * 256 + static_cast<unsigned char>(header[at + i]);
        return value;
    };
    return number(16) == number(20) ? number(16) : 0;
}

// The permission bits of a file, in octal ("755").
std::string mode_of(const fs::path& file) {
    std::error_code error;
    std::ostringstream text;
    text << std::oct << static_cast<unsigned>(fs::status(file, error).permissions() & fs::perms::mask);
    return text.str();
}

// The process's windows named `name`: the small one in the tray when `tray`,
// else the large main window.
std::string window_named(pid_t pid, std::string_view name, bool tray) {
    const std::string pattern = exact_name_pattern(name);
    std::string found;
    wait_until(
        [&] {
            for (const auto& w : lines(command_output("xdotool search --all --pid " + std::to_string(pid) +
                                                      " --name '" + pattern + "'"))) {
                const Geometry g = geometry(w);
                const bool small = g.width <= 64 && g.y < 40;
                if (g.viewable && small == tray) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        20s);
    return found;
}

// The process that owns `name` on the session bus (0 when none does).
pid_t bus_name_owner(const std::string& name) {
    const std::string reply = command_output(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
        "org.freedesktop.DBus.GetConnectionUnixProcessID " +
        name + " 2>/dev/null");
    const auto pid = first_match(reply, R"(uint32 (\d+))", 1);
    return pid ? std::stoi(*pid) : 0;
}

class SecondApp : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs the test display (scripts/test.sh provides it)";
        if (const auto reason = reason_to_skip()) GTEST_SKIP() << *reason;
        for (const auto& package : {kZeldPackage, kSecondPackage}) {
            ASSERT_TRUE(fs::is_regular_file(package)) << package << " was not built";
        }
        dir_ = fs::temp_directory_path() / ("zeld-second-app-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(user_home());
        installed_ = true;
        ASSERT_EQ(run_as_root("dpkg -i '" + kZeldPackage.string() + "' '" + kSecondPackage.string() + "'",
                              dpkg_log()),
                  0)
            << read_file(dpkg_log());
    }

    void TearDown() override {
        shells_.clear();
        if (installed_) {
            EXPECT_EQ(run_as_root("dpkg -P sundial zeld", dpkg_log()), 0) << read_file(dpkg_log());
            for (const auto& path : kOwnPaths) EXPECT_FALSE(exists_or_dangles(path)) << path << " is left";
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path dpkg_log() const { return dir_ / "dpkg.log"; }
    fs::path user_home() const { return dir_ / "user"; }

    // Starts `program` as a user would: one home shared by every program, no
    // ZEL_HOME, the runtime from PATH and the web app installed.
    Shell& start(const std::string& name, const fs::path& program,
                 std::map<std::string, std::optional<std::string>> env = {}) {
        env.merge(std::map<std::string, std::optional<std::string>>{{"HOME", user_home().string()},
                                                                    {"ZEL_HOME", std::nullopt},
                                                                    {"ZEL_NODE_PATH", std::nullopt},
                                                                    {"ZEL_WEB_BIN", std::nullopt}});
        shells_.push_back(std::make_unique<Shell>(dir_, name, Launch{program, std::move(env), {}, false}));
        return *shells_.back();
    }

    fs::path dir_;
    bool installed_ = false;
    std::vector<std::unique_ptr<Shell>> shells_;
};

TEST_F(SecondApp, InstallsUnderItsOwnNamesAndRunsBesideZeldWithItsOwnInstanceHomeLogAndTray) {
    // Its files, under its own names.
    EXPECT_EQ(fs::canonical(kLink), kProgramDir / "sundial");
    EXPECT_EQ(::access((kProgramDir / "zeld-keeper").c_str(), X_OK), 0);
    // The web app folder whole, the entry keeping its mode, less what its
    // package.json's "files", its application file's build.webAppIgnore and the
    // list of what never ships leave out.
    const fs::path app = kProgramDir / "app";
    EXPECT_EQ(mode_of(app / "lib/bin.js"), "755");
    EXPECT_EQ(mode_of(app / "views/index.html"), "644");
    const std::vector<std::pair<std::string, bool>> ships = {
        {"package.json", true},
        {"views/index.html", true},
        {"public/page.js", true},
        {"public/styles.css", true},
        {"node_modules/express/index.js", true},
        {"node_modules/qs/LICENSE.md", true},
        {"drafts/ideas.txt", false},           // not in "files"
        {"public/page.js.map", false},         // build.webAppIgnore
        {"lib/.eslintrc.json", false},         // lint settings
        {"test/page.test.js", false},          // the app's tests
        {".gitignore", false},                 // version control
        {"package-lock.json", false},          // npm's, not the runtime's
        {"node_modules/.bin", false},          // npm's links
        {"node_modules/qs/test", false},       // a package's tests
        {"node_modules/qs/.eslintrc", false},  // a package's lint settings
        {"node_modules/qs/README.md", false},  // a package's documentation
    };
    for (const auto& [path, shipped] : ships) EXPECT_EQ(exists_or_dangles(app / path), shipped) << path;
    const auto keys = entry_keys(kDesktopEntry);
    ASSERT_TRUE(keys.contains("Exec")) << read_file(kDesktopEntry);
    EXPECT_EQ(keys.at("Name"), kProductName);
    EXPECT_EQ(keys.at("Icon"), kIdentifier);
    EXPECT_EQ(keys.at("StartupWMClass"), kProductName);
    EXPECT_EQ(command_output("desktop-file-validate '" + kDesktopEntry.string() + "' 2>&1; echo status=$?"),
              "status=0\n");
    // The 256-pixel icon as given, the smaller sizes made from it by the build.
    for (const int size : {32, 128, 256}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(png_width(kIcons / folder / "apps" / (std::string(kIdentifier) + ".png")), size) << folder;
    }

    // Its boot page carries its own brand: shown here by a boot that cannot find
    // a runtime.
    {
        Shell& failing = start("sundial-failing", kLink, {{"ZEL_NODE_PATH", "/nonexistent/node"}});
        Page page;
        ASSERT_TRUE(failing.wait_for_page(
            [](const Page& p) { return p.is_boot_page() && !p.detail().empty(); }, page, 40s))
            << page << "\n"
            << failing.stderr_text();
        EXPECT_EQ(page.document, kProductName);
        EXPECT_NE(std::find(page.texts.begin(), page.texts.end(), kProductName), page.texts.end()) << page;
        failing.send(SIGTERM);
        EXPECT_EQ(failing.wait_exit(), 0) << failing.stderr_text();
        fs::remove_all(user_home() / ".sundial");
    }

    // Started from its desktop entry (a plain path: no arguments, no field codes),
    // and zeld beside it.
    const fs::path exec = keys.at("Exec");
    ASSERT_EQ(exec, kLink);
    Shell& second = start("sundial", exec);
    Shell& zeld = start("zeld", "/usr/bin/zeld");
    Page page;
    ASSERT_TRUE(second.wait_for_page(
        [](const Page& p) {
            return p.document == "Sundial Notes page" && p.id("info").starts_with("Node.js ");
        },
        page, 40s))
        << page << "\n"
        << second.stderr_text();
    EXPECT_EQ(page.id("face"), "Sundial face on Express 4.21.2");
    ASSERT_TRUE(zeld.wait_for_page([](const Page& p) { return p.is_example_app(); }, page, 40s))
        << page << "\n"
        << zeld.stderr_text();

    // Each shows its own window title and tray icon.
    EXPECT_FALSE(window_named(second.pid(), kProductName, false).empty()) << "no Sundial Notes window";
    EXPECT_FALSE(window_named(second.pid(), kProductName, true).empty()) << "no Sundial Notes tray icon";
    EXPECT_FALSE(window_named(zeld.pid(), kWindowTitle, false).empty()) << "no zeld window";
    EXPECT_FALSE(window_named(zeld.pid(), "zeld", true).empty()) << "no zeld tray icon";

    // Each has its own single instance (the application identifier's name on the
    // session bus), data home, lock, sidecar and log.
    EXPECT_EQ(bus_name_owner(std::string(kIdentifier)), second.pid());
    EXPECT_EQ(bus_name_owner(ZELD_APP_ID), zeld.pid());
    const DataHome second_home{user_home() / ".sundial"};
    const DataHome zeld_home{user_home() / ".zel"};
    for (auto [shell, home] : {std::pair{&second, &second_home}, std::pair{&zeld, &zeld_home}}) {
        SCOPED_TRACE(home->dir.string());
        EXPECT_TRUE(fs::is_regular_file(home->dir / "desktop.lock"));
        const auto sidecars = named(shell->processes(), "node");
        ASSERT_EQ(sidecars.size(), 1u) << describe(shell->processes());
        EXPECT_EQ(home->recorded_pid(), sidecars.front().pid);
        EXPECT_TRUE(home->log_has("zel web: http://127.0.0.1:")) << home->log_text();
    }

    // A second start of the application hands over to its running instance, not
    // to zeld's, and ends.
    Shell& again = start("sundial-again", exec);
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(zeld.running());

    // Both quit cleanly.
    const auto second_processes = second.processes();
    const auto zeld_processes = zeld.processes();
    second.send(SIGTERM);
    zeld.send(SIGTERM);
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
    EXPECT_EQ(zeld.wait_exit(), 0) << zeld.stderr_text();
    for (const auto* home : {&second_home, &zeld_home})
        EXPECT_FALSE(fs::exists(home->pid_file())) << home->dir;
    EXPECT_TRUE(left_running(second_processes).empty()) << describe(left_running(second_processes, 0s));
    EXPECT_TRUE(left_running(zeld_processes).empty()) << describe(left_running(zeld_processes, 0s));
    EXPECT_TRUE(second.diagnostics().empty()) << second.stderr_text();
    EXPECT_TRUE(zeld.diagnostics().empty()) << zeld.stderr_text();
}

}  // namespace
}  // namespace zeld::e2e
