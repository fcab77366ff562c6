// The sidecar's remembered port: its written form, what a port file's text
// names, and the file in the data home (missing, unreadable, large, left
// half-written by a stop).

#include "paths/sidecar_port.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "paths/file_names.h"
#include "support/fifo_in_place.h"
#include "test_support.h"

namespace zeld::paths {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Pins down the remembered port on two levels: the conversion between number and text, then the
// file in a data home. The written form is the decimal number and one newline; reading also takes
// the number without the newline. The file tests work in fresh temporary folders and go through
// remember_sidecar_port and remembered_sidecar_port, with `sidecar-port` and its neighbour
// `sidecar-port.tmp` as the state between calls.
TEST(SidecarPort, TextNamesAPortOnlyInItsWrittenForm) {
    // A string_view can carry the NUL of the last case, whose length of 6 is given by hand because
    // a bare literal would end after 418. That literal is split because "\073" would be read as
    // one octal escape.
    const struct {
        std::string_view text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"41873\n", 41873},
        {"41873", 41873},
        {"1\n", 1},
        {"65535\n", 65535},
        {"0\n", std::nullopt},
        {"65536\n", std::nullopt},
        {"99999\n", std::nullopt},
        {"041873\n", std::nullopt},
        {"00080\n", std::nullopt},
        {"418730\n", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"41873\n\n", std::nullopt},
        {"41873\r\n", std::nullopt},
        {" 41873\n", std::nullopt},
        {"41873 \n", std::nullopt},
        {"+41873\n", std::nullopt},
        {"-1\n", std::nullopt},
        {"4187a\n", std::nullopt},
        {"0x1f\n", std::nullopt},
        {"{\"port\": 41873}", std::nullopt},
        {std::string_view("418\0"
                          "73",
                          6),
         std::nullopt},
    };
    // PrintToString writes control characters as escapes, so a failure message tells "41873\n"
    // from "41873\r\n".
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(sidecar_port_from_text(text), port) << testing::PrintToString(std::string(text));
    }
    // The round trip includes both ends of the valid range, 1 and 65535.
    for (const std::uint16_t port : {1, 80, 41873, 65535}) {
        EXPECT_EQ(sidecar_port_from_text(sidecar_port_text(port)), port);
    }
    EXPECT_EQ(sidecar_port_text(41873), "41873\n");
}

TEST(SidecarPort, IsRememberedInAFileOfItsOwnAndReadBack) {
    TempDir home;
    EXPECT_EQ(remembered_sidecar_port(home.path()), std::nullopt) << "no file yet";
    ASSERT_TRUE(remember_sidecar_port(home.path(), 41873));
    EXPECT_EQ(test::read_file(home / "sidecar-port"), "41873\n");
    EXPECT_EQ(remembered_sidecar_port(home.path()), 41873);
    // The second number is shorter on purpose: written over the old bytes without truncation, the
    // file would hold "80\n73\n", which names no port.
    ASSERT_TRUE(remember_sidecar_port(home.path(), 80));
    EXPECT_EQ(remembered_sidecar_port(home.path()), 80);
    EXPECT_FALSE(fs::exists(home / "sidecar-port.tmp"));
    EXPECT_FALSE(fs::exists(home / std::string(kDesktopStateFile))) << "the desktop state stays as it was";
}

TEST(SidecarPort, AFileThatHoldsNoPortIsIgnored) {
    const struct {
        const char* name;
        std::function<void(const fs::path& file)> make;
    } cases[] = {
        {"malformed", [](const fs::path& file) { test::write_file(file, "port 41873\n"); }},
        {"empty", [](const fs::path& file) { test::write_file(file, ""); }},
        {"a port followed by a large tail",
         [](const fs::path& file) { test::write_file(file, "41873\n" + std::string(1 << 20, '7')); }},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }},
        {"a pipe (never waited on)", [](const fs::path& file) { testing_support::make_fifo(file); }},
    };
    // Each case needs its own home, since the folder or pipe of one case would occupy the name the
    // next one creates.
    for (const auto& [name, make] : cases) {
        TempDir home;
        make(home / "sidecar-port");
        EXPECT_EQ(remembered_sidecar_port(home.path()), std::nullopt) << name;
    }
}

// A stop between the write of the temporary file and its rename leaves the old
// port in place and the temporary file beside it: the old port is read, and the
// next write replaces both.
TEST(SidecarPort, AWriteStoppedBeforeItsRenameLeavesTheOldPort) {
    TempDir home;
    ASSERT_TRUE(remember_sidecar_port(home.path(), 41873));
    // By the rules above "5" alone would pass for port 5, so reading the temporary file by mistake
    // would show.
    test::write_file(home / "sidecar-port.tmp", "5");
    EXPECT_EQ(remembered_sidecar_port(home.path()), 41873);
    ASSERT_TRUE(remember_sidecar_port(home.path(), 41874));
    EXPECT_EQ(remembered_sidecar_port(home.path()), 41874);
    EXPECT_FALSE(fs::exists(home / "sidecar-port.tmp"));
}

}  // namespace
}  // namespace zeld::paths
