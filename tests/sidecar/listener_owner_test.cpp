// The sidecar's own processes against the socket on the port it announces: the
// sidecar itself, a child of it, a daemon that left its tree (still in its job),
// and a server of another process that the sidecar names.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sidecar/launch.h"
#include "sidecar/supervisor.h"
#include "test_support.h"

namespace zeld::sidecar {
namespace {

using testing::TempDir;

// A listening socket of this test process on 127.0.0.1, a port the system picks.
class TestListener {
public:
    TestListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~TestListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

struct Serving {
    const char* name;
    nlohmann::json options;  // for the contract sidecar
    bool announce_foreign_port;
    platform::ListenerOwner expected;
};

void PrintTo(const Serving& serving, std::ostream* out) { *out << serving.name; }

class AnnouncedPort : public ::testing::TestWithParam<Serving> {};

TEST_P(AnnouncedPort, IsTheSidecarsOnlyWhenOneOfItsProcessesListens) {
    const Serving& serving = GetParam();
    TempDir home;
    const TestListener foreign;
    ASSERT_NE(foreign.port(), 0);
    nlohmann::json options = serving.options;
    if (serving.announce_foreign_port) {
        options["ready-line"] = "zel web: http://127.0.0.1:" + std::to_string(foreign.port());
    }
    testing::write_file(home / "contract-sidecar.json", options.dump());

    auto launched =
        launch_sidecar(testing::fixture_spec(home.path(), "contract-sidecar.js"), testing::kKeeper);
    ASSERT_TRUE(launched.has_value()) << launched.error().message();
    const auto port = wait_for_ready(launched->ready);
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(launched->handle.loopback_listener_owner(*port), serving.expected);
    launched->handle.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, AnnouncedPort,
    ::testing::Values(
        Serving{"TheSidecarItself", nlohmann::json::object(), false, platform::ListenerOwner::Listed},
        Serving{"ItsChild", {{"serve-from", "child"}}, false, platform::ListenerOwner::Listed},
        Serving{"ADaemonItStarted", {{"serve-from", "daemon"}}, false, platform::ListenerOwner::Listed},
        Serving{"AnotherProcess", nlohmann::json::object(), true, platform::ListenerOwner::Other}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeld::sidecar
