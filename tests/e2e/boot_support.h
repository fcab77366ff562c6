#pragma once

// Whole boots of the installed zeld on the test display: a real web view, a real
// node sidecar, real files under a data home of the test's own, each shell driven
// by shell_support.h's Shell. The bodies are compiled once, in the
// e2e_boot_support library.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "shell_support.h"
#include "support/file_text.h"

namespace zeld::e2e {

using testing_support::read_file;
using testing_support::write_file;

// ---------------------------------------------------------------------------
// The installed tree (zeld, zeld-keeper, app/lib/bin.js), installed once per
// test program into a temporary prefix with the build's own install rules.

class InstalledTree {
public:
    // The prefix, or an empty path when the install failed.
    static const fs::path& root();

private:
    InstalledTree();
    ~InstalledTree();
    fs::path root_;
};

fs::path installed_zeld();
fs::path fixture(std::string_view name);

// The node runtime on PATH, as a shell would find it.
std::string node_path();

// ---------------------------------------------------------------------------

// The address of the session's accessibility bus, for a shell started in a
// session bus of its own that must still be seen by boot_page_text.py.
std::string accessibility_bus_address();

// ---------------------------------------------------------------------------
// The data home's files.

struct DataHome {
    fs::path dir;

    fs::path pid_file() const { return dir / "sidecar.pid"; }
    fs::path sidecar_log() const { return dir / "logs" / "sidecar.log"; }
    fs::path crash_log() const { return dir / "logs" / "crash.log"; }
    std::string log_text() const { return read_file(sidecar_log()); }
    bool log_has(std::string_view text) const { return log_text().find(text) != std::string::npos; }
    // The requests observed-contract-sidecar.js received, each recorded before its answer.
    std::string served_text() const { return read_file(dir / "served.txt"); }

    // The sidecar's process id as the pid file records it.
    std::optional<pid_t> recorded_pid() const;

    // Options for the contract sidecar fixtures.
    void set_contract_options(const nlohmann::json& options) const;
};

// ---------------------------------------------------------------------------

class BootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The installed tree and a fresh folder of this test's own, with its data home.
    void prepare_test_folder();

    // A shell of the installed tree unless `launch` names another program.
    Shell& start(Launch launch = {}, const std::string& name = "zeld");

    // A launch of the installed zeld with a fixture sidecar as its entry.
    static Launch with_entry(std::string_view fixture_name,
                             std::map<std::string, std::optional<std::string>> env = {});

    // Waits for the example application to be up in the window.
    static void expect_example_app(const Shell& shell, std::chrono::milliseconds limit = 40s);

    fs::path dir_;
    DataHome home_;
    std::vector<std::unique_ptr<Shell>> shells_;
};

}  // namespace zeld::e2e
