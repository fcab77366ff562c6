// Who holds the socket that a connection to 127.0.0.1:port reaches: sockets of
// this test process, bound in every way that does or does not take such a
// connection, and a listener of another process.

#include "platform/listener_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_launch.h"

namespace zeld::platform {
namespace {

using namespace std::chrono_literals;

const ProcessId kSelf = static_cast<ProcessId>(::getpid());

// A TCP socket of this process bound to `address` (IPv4 or IPv6 text) and `port`
// (0: one the system picks), listening when asked.
class BoundSocket {
public:
    BoundSocket(const std::string& address, std::uint16_t port, bool listening, bool v6_only = false) {
        // One zeroed buffer with room for either family, seen through two typed pointers; the
        // family stored in it later selects the kind of socket.
        sockaddr_storage storage{};
        socklen_t size = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            size = sizeof *v4;
        } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            size = sizeof *v6;
        } else {
            ADD_FAILURE() << "not an address: " << address;
            return;
        }
        fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        // Set explicitly in both directions, because the system default can differ, and before
        // bind, after which it can no longer change. With 0, a socket on "::" takes IPv4
        // connections too, as the dual-stack row expects.
        const int only = v6_only ? 1 : 0;
        if (storage.ss_family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
            (listening && ::listen(fd_, 4) != 0)) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &size);
        // With port 0 the system picks the number during bind, so it is known only from
        // getsockname.
        port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    }
    ~BoundSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Opening a socket is the whole probe; no address is bound.
bool has_ipv6() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

struct Binding {
    const char* name;
    const char* address;
    bool listening;
    // The two expectations differ only when the socket takes the connection: Listed with its owner
    // on the list, Other with an empty one. Otherwise both are Nobody.
    ListenerOwner with_this_process;  // measured against this process
    ListenerOwner with_none;          // against no process
};

// GoogleTest finds this through the argument's type and shows the row's name instead of the raw
// bytes of the struct.
void PrintTo(const Binding& binding, std::ostream* out) { *out << binding.name; }

class OwnSocket : public ::testing::TestWithParam<Binding> {};

TEST_P(OwnSocket, IsJudgedByWhereAConnectionToTheLoopbackAddressLands) {
    const Binding& binding = GetParam();
    // Only IPv6 text contains a colon, so the IPv4 rows still run on a machine without IPv6.
    if (std::string(binding.address).find(':') != std::string::npos && !has_ipv6()) GTEST_SKIP() << "no IPv6";
    const BoundSocket socket(binding.address, 0, binding.listening);
    ASSERT_TRUE(socket.ok()) << binding.address;
    const ProcessId self[] = {kSelf};
    EXPECT_EQ(loopback_listener_owner(socket.port(), self), binding.with_this_process);
    EXPECT_EQ(loopback_listener_owner(socket.port(), {}), binding.with_none);
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, OwnSocket,
    ::testing::Values(
        Binding{"Loopback", "127.0.0.1", true, ListenerOwner::Listed, ListenerOwner::Other},
        Binding{"EveryIpv4Address", "0.0.0.0", true, ListenerOwner::Listed, ListenerOwner::Other},
        Binding{"EveryAddressDualStack", "::", true, ListenerOwner::Listed, ListenerOwner::Other},
        Binding{"MappedLoopback", "::ffff:127.0.0.1", true, ListenerOwner::Listed, ListenerOwner::Other},
        Binding{"AnotherLoopbackAddress", "127.0.0.2", true, ListenerOwner::Nobody, ListenerOwner::Nobody},
        Binding{"Ipv6Loopback", "::1", true, ListenerOwner::Nobody, ListenerOwner::Nobody},
        Binding{"BoundButNotListening", "127.0.0.1", false, ListenerOwner::Nobody, ListenerOwner::Nobody}),
    [](const auto& info) { return std::string(info.param.name); });

// A node process that listens on 127.0.0.1:`port` (0: one the system picks) and
// reports the port once it listens; killed with the test.
class NodeListener {
public:
    // Blocks until node has written a full line. port_ stays 0 if the pipe or the process cannot
    // be created, or if the output ends before a newline.
    explicit NodeListener(std::uint16_t port) {
        auto pipe = create_output_pipe();
        if (!pipe) return;
        // `function` rather than an arrow makes `this` the server, whose address() holds the port
        // actually bound. The timer, due only every 1 << 30 ms or about 12 days, keeps the event
        // loop occupied.
        const std::string script = "require('net').createServer().listen(" + std::to_string(port) +
                                   ", '127.0.0.1', function () { console.log(this.address().port); });"
                                   "setInterval(() => {}, 1 << 30);";
        ProcessSpec listener{ZELD_NODE_EXECUTABLE, {"-e", script}, std::filesystem::current_path(), {}};
        auto started = spawn_process(listener, pipe->write_end.fd(), pipe->write_end.fd());
        if (!started) return;
        process_ = std::move(*started);
        // The parent gives up its own write end before reading; while it stayed open, the loop
        // below would never see the end of output if node exited early.
        pipe->write_end = OpenFile();
        std::string text;
        char buffer[64];
        ssize_t got = 0;
        // The pipe may deliver the line in pieces, so parsing waits for the newline: otherwise
        // 41873 could be taken for 418.
        while (text.find('\n') == std::string::npos &&
               (got = ::read(pipe->read_end.fd(), buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        if (text.find('\n') != std::string::npos) port_ = static_cast<std::uint16_t>(std::stoul(text));
    }
    // The script does not end by itself, so it is killed first, given up to five seconds to exit,
    // and then reaped.
    ~NodeListener() {
        process_.kill();
        process_.wait_for_exit(5s);
        process_.reap();
    }

    ProcessId id() const { return process_.id(); }
    std::uint16_t port() const { return port_; }

private:
    Process process_;
    std::uint16_t port_ = 0;
};

TEST(ListenerOwner, AnotherProcesssListenerIsItsOwn) {
    const NodeListener other(0);
    ASSERT_NE(other.port(), 0) << "the node listener did not start";
    const ProcessId self[] = {kSelf};
    // One matching id is enough for Listed, even beside an id that does not own the listener.
    const ProcessId both[] = {kSelf, other.id()};
    EXPECT_EQ(loopback_listener_owner(other.port(), self), ListenerOwner::Other);
    EXPECT_EQ(loopback_listener_owner(other.port(), both), ListenerOwner::Listed);
}

// A socket on the loopback address takes the connection before one on every
// address: only its owner counts, whoever holds the other.
TEST(ListenerOwner, TheLoopbackListenerCountsBeforeOneOnEveryAddress) {
    if (!has_ipv6()) GTEST_SKIP() << "no IPv6";
    const BoundSocket wildcard("::", 0, true, /*v6_only=*/true);
    ASSERT_TRUE(wildcard.ok());
    const NodeListener loopback(wildcard.port());
    ASSERT_NE(loopback.port(), 0) << "the node listener did not start on port " << wildcard.port();
    const ProcessId self[] = {kSelf};
    const ProcessId other[] = {loopback.id()};
    // This process does listen on that port number, yet the answer is Other, because the
    // connection reaches node's socket.
    EXPECT_EQ(loopback_listener_owner(wildcard.port(), self), ListenerOwner::Other);
    EXPECT_EQ(loopback_listener_owner(wildcard.port(), other), ListenerOwner::Listed);
}

}  // namespace
}  // namespace zeld::platform
