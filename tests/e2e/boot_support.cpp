/*
 * Installs the build once per test program and gives each boot test a folder, a data home and
 * shells started from that install. BootTest::SetUp needs a display, then makes the folder;
 * start() fills in the installed program and keeps the shell until TearDown. An empty path or
 * string, or nullopt, is how the helpers report that something was not found or failed.
 */
#include "boot_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zeld::e2e {

// ---------------------------------------------------------------------------

const fs::path& InstalledTree::root() {
    // The install runs on the first call, and the tree is removed when the static is destroyed at
    // program exit.
    static InstalledTree tree;
    return tree.root_;
}

InstalledTree::InstalledTree() {
    root_ = fs::temp_directory_path() / ("zeld-e2e-dist-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    const std::string command = std::string(ZELD_CMAKE_COMMAND) + " --install '" + ZELD_BINARY_DIR +
                                "' --prefix '" + root_.string() + "' >/dev/null 2>&1";
    // The empty root marks the failure for callers and keeps the destructor from removing
    // anything.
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

std::string accessibility_bus_address() {
    const std::string reply = command_output(
        "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
        "org.a11y.Bus.GetAddress");
    const auto first = reply.find('\'');
    const auto last = reply.rfind('\'');
    // For ('unix:path=/x',) the quotes are at 1 and 14, giving the 12 characters between them. A
    // lone quote makes last equal first and yields an empty string.
    return first == std::string::npos || last <= first ? std::string()
                                                       : reply.substr(first + 1, last - first - 1);
}

// ---------------------------------------------------------------------------

std::optional<pid_t> DataHome::recorded_pid() const {
    std::istringstream in(read_file(pid_file()));
    long pid = 0;
    // Zero and negative values are refused because kill() would take them as process groups.
    if (!(in >> pid) || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

void DataHome::set_contract_options(const nlohmann::json& options) const {
    write_file(dir / "contract-sidecar.json", options.dump());
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

void BootTest::SetUp() {
    const char* display = std::getenv("DISPLAY");
    // The skip returns before dir_ is set, so TearDown has no folder to remove.
    if (!display || !*display) GTEST_SKIP() << "needs the test display (scripts/test.sh provides it)";
    prepare_test_folder();
}

void BootTest::TearDown() {
    // Shells work in dir_, so they are destroyed before it is removed.
    shells_.clear();
    if (!dir_.empty()) remove_test_folder(dir_);
}

void BootTest::prepare_test_folder() {
    ASSERT_FALSE(InstalledTree::root().empty()) << "cmake --install of the build failed";
    dir_ = make_test_folder("zeld-boot-");
    home_ = DataHome{dir_ / "home"};
}

Shell& BootTest::start(Launch launch, const std::string& name) {
    if (launch.program.empty()) launch.program = installed_zeld();
    // The count makes names distinct: zeld0, then zeld1. Holding shells by pointer keeps returned
    // references valid when the vector grows.
    shells_.push_back(
        std::make_unique<Shell>(dir_, name + std::to_string(shells_.size()), std::move(launch)));
    return *shells_.back();
}

Launch BootTest::with_entry(std::string_view fixture_name,
                            std::map<std::string, std::optional<std::string>> env) {
    // Replaces any ZEL_WEB_BIN the caller passed; the program stays empty for start() to fill.
    env["ZEL_WEB_BIN"] = fixture(fixture_name).string();
    return Launch{{}, std::move(env), {}, false};
}

void BootTest::expect_example_app(const Shell& shell, std::chrono::milliseconds limit) {
    Page page;
    EXPECT_TRUE(shell.wait_for_page([](const Page& p) { return p.is_example_app(); }, page, limit))
        << page << "\n"
        << shell.stderr_text();
}

}  // namespace zeld::e2e
