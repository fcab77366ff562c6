/*
 * Checks the values that go into starting the sidecar and the texts that come out when starting
 * fails. Arguments built by make_launch_spec must pass check_overlay_args, and launch_sidecar must
 * refuse bad ones before it gets to the log or the program. The port tests remember a port under a
 * temporary home folder and let a real listener hold or free it, to see when port_to_offer falls
 * back to kAnyPort. Each test makes what it needs, so they can run in any order.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/messages.h"
#include "paths/sidecar_port.h"
#include "platform/system_error.h"
#include "sidecar/launch.h"
#include "test_support.h"

namespace zeld::sidecar {
namespace {

TEST(OverlayArgsTest, RefusesEveryNonLoopbackForm) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<OverlayRefusal> expected;
    };
    const std::vector<Case> cases = {
        {{"/app/lib/bin.js", "web", "--port", "0", "--host", "127.0.0.1"}, std::nullopt},
        {{"web", "--host=127.0.0.1"}, std::nullopt},
        {{"web", "--host", "0.0.0.0"}, OverlayRefusal::NonLoopbackBind},
        {{"web", "--host=localhost"}, OverlayRefusal::NonLoopbackBind},
        {{"web", "--host="}, OverlayRefusal::NonLoopbackBind},
        {{"web", "--host", "127.0.0.1", "--listen", "0.0.0.0"}, OverlayRefusal::NonLoopbackBind},
        {{"0.0.0.0", "--host", "127.0.0.1"}, OverlayRefusal::NonLoopbackBind},
        {{"web", "--host", "127.0.0.1", "--host", "127.0.0.2"}, OverlayRefusal::NonLoopbackBind},
        {{"web", "--HOST", "0.0.0.0", "--host", "127.0.0.1"}, OverlayRefusal::NonLoopbackBind},
        {{"web", "--host", "127.0.0.1", "--trusted-host"}, OverlayRefusal::TrustedHostExpansion},
        {{"web", "--trusted-host=example.com", "--host", "0.0.0.0"}, OverlayRefusal::TrustedHostExpansion},
        {{"web", "--trusted-host=", "--host", "127.0.0.1"}, OverlayRefusal::TrustedHostExpansion},
        {{"web", "--trusted-hosts", "--host", "127.0.0.1"}, std::nullopt},
        {{"web", "--port", "0"}, OverlayRefusal::HostRequired},
        {{"web", "--host"}, OverlayRefusal::HostRequired},
        {{}, OverlayRefusal::HostRequired},
    };
    for (const auto& c : cases) {
        std::string joined;
        // Brackets keep the borders between arguments visible when a case fails: web and --host=
        // show as [web][--host=].
        for (const auto& argument : c.arguments) joined += "[" + argument + "]";
        SCOPED_TRACE(joined);
        EXPECT_EQ(check_overlay_args(c.arguments), c.expected);
    }
}

TEST(LaunchSpecTest, AsksForTheGivenPortOrAnyPort) {
    // Without the last parameter the port argument is 0, which leaves the choice to the system. A
    // given port, 41873 below, must appear as decimal text in the same place.
    const auto any = make_launch_spec("/usr/bin/node", "/app/lib/bin.js", "/w", "/h", "t", "n");
    EXPECT_EQ(any.arguments,
              (std::vector<std::string>{"/app/lib/bin.js", "web", "--port", "0", "--host", "127.0.0.1"}));
    const auto given = make_launch_spec("/usr/bin/node", "/app/lib/bin.js", "/w", "/h", "t", "n", 41873);
    EXPECT_EQ(given.arguments,
              (std::vector<std::string>{"/app/lib/bin.js", "web", "--port", "41873", "--host", "127.0.0.1"}));
    EXPECT_EQ(check_overlay_args(given.arguments), std::nullopt);
}

// A listener on 127.0.0.1 at a port the system picks, as another program's.
struct Listener {
    Listener() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The braces leave sin_port at 0, so bind picks a free port and getsockname has to read
        // back which one. If a call fails, port keeps its 0, which the test checks before it goes
        // on.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 1) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~Listener() { ::close(fd); }
    int fd;
    std::uint16_t port = 0;
};

TEST(PortToOfferTest, OffersTheRememberedPortWhileItIsFreeAndAnyPortOtherwise) {
    testing::TempDir home;
    EXPECT_EQ(port_to_offer(home.path()), kAnyPort) << "nothing remembered";

    // Kept outside the block, because the listener has to be closed, and its port free again,
    // before the port is expected to be offered.
    std::uint16_t free_port = 0;
    {
        const Listener listener;
        ASSERT_NE(listener.port, 0);
        free_port = listener.port;
        ASSERT_TRUE(paths::remember_sidecar_port(home.path(), listener.port));
        EXPECT_EQ(port_to_offer(home.path()), kAnyPort) << "taken by another listener";
    }
    EXPECT_EQ(port_to_offer(home.path()), free_port) << "free again";

    testing::write_file(home / "sidecar-port", "not a port\n");
    EXPECT_EQ(port_to_offer(home.path()), kAnyPort) << "malformed";
}

TEST(OverlayArgsTest, LaunchRefusesBeforeTouchingAnything) {
    // Neither the program nor the log's folder exists, so opening the log or spawning first would
    // end in another error kind than OverlayRefused.
    SidecarLaunchSpec launch_spec;
    launch_spec.program = "/nonexistent/node";
    launch_spec.arguments = {"entry.js", "web", "--host", "0.0.0.0"};
    launch_spec.log_path = "/nonexistent/logs/sidecar.log";
    const auto launched = launch_sidecar(launch_spec);
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error().kind(), SidecarLaunchError::Kind::OverlayRefused);
    EXPECT_EQ(launched.error().message(), messages::kOverlayNonLoopbackBind);
}

TEST(LaunchErrorTest, ReasonTexts) {
    EXPECT_EQ(SidecarLaunchError::overlay_refused(OverlayRefusal::TrustedHostExpansion).message(),
              "desktop overlay refused a trusted-host expansion");
    EXPECT_EQ(SidecarLaunchError::overlay_refused(OverlayRefusal::HostRequired).message(),
              "desktop overlay requires --host 127.0.0.1");
    // On Linux, code 2 is ENOENT and code 20 is ENOTDIR; the system's own text and the number both
    // end up in the message.
    EXPECT_EQ(SidecarLaunchError::spawn(platform::SystemError::from_code(2)).message(),
              "failed to spawn sidecar: No such file or directory (os error 2)");
    EXPECT_EQ(SidecarLaunchError::open_log(platform::SystemError::from_code(20)).message(),
              "failed to open sidecar log: Not a directory (os error 20)");
    EXPECT_EQ(SidecarLaunchError::ready(ReadyLineError::TimedOut).message(), "sidecar ready line timed out");
    EXPECT_EQ(SidecarLaunchError::ready(ReadyLineError::ClosedBeforeReady).message(),
              "sidecar stdout closed before the ready line");
    EXPECT_EQ(SidecarLaunchError::ready(ReadyLineError::ReadFailed).message(), "sidecar stdout read failed");
}

TEST(RandomHexTokenTest, SixtyFourLowercaseHexDigitsEachTimeDifferent) {
    // The set drops duplicates, so a single repeated token would leave fewer than eight entries.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string token = random_hex_token();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace zeld::sidecar
