#include "http/client.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "loopback_server.h"
#include "response_cases.h"

namespace zeld::http {
namespace {

using testing::Kind;
using testing::LoopbackServer;

// Fills in the port a server got at run time, which a table of expected requests can't know. Each
// search restarts at the front; this ends because a decimal number never contains the placeholder.
std::string with_port(std::string text, std::uint16_t port) {
    const std::string placeholder = "{port}";
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
        text.replace(at, placeholder.size(), std::to_string(port));
    }
    return text;
}

// A bare GET of "/" without headers or body, for tests that care only about the answer. Tests that
// wait for the time-out pass 1 second instead of 5.
std::expected<HttpResponse, core::DesktopError> get(std::uint16_t port, std::uint32_t timeout_seconds = 5) {
    return http_request("GET", port, "/", {}, std::nullopt, timeout_seconds);
}

// The count includes the entries "." and ".." and the descriptor opendir itself uses. That surplus
// is the same on each call, so compare two counts and don't read one as an exact number.
std::size_t open_descriptor_count() {
    std::size_t count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
    return count;
}

// A port that nothing listens on: one a server just gave up.
std::uint16_t closed_port() {
    LoopbackServer server(LoopbackServer::always(""));
    const std::uint16_t port = server.port();
    // stop() joins the serving thread and closes the listener before it returns, so a later
    // connect to this port finds no listener.
    server.stop();
    return port;
}

TEST(HttpRequest, ParsesWhatARealServerSends) {
    for (const auto& [name, raw, expected] : testing::response_cases()) {
        LoopbackServer server(LoopbackServer::always(raw));
        const auto result = get(server.port());
        if (result) {
            EXPECT_EQ(testing::Outcome(*result), expected) << name;
        } else {
            // Only the kind is compared: the table stores no message, so the error is reduced to
            // its kind before the comparison.
            EXPECT_EQ(testing::Outcome(std::unexpected(result.error().kind())), expected) << name;
        }
    }
}

TEST(HttpRequest, WholeResponseIsBoundedByFourMebibytes) {
    // The head is 38 bytes and counts towards the limit. Its Content-Length of 1 is deliberately
    // far too small: the accepted cases still expect the whole body, so the limit must be measured
    // on received bytes.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
    struct Case {
        std::size_t total_bytes;
        bool accepted;
    };
    // One byte below, exactly at and one byte above the limit pin down the comparison; the last
    // case overshoots by much more than a byte.
    const Case cases[] = {
        {kMaxResponseBytes - 1, true},
        {kMaxResponseBytes, true},
        {kMaxResponseBytes + 1, false},
        {kMaxResponseBytes + 100'000, false},
    };
    for (const auto& [total_bytes, accepted] : cases) {
        // Padding makes head and body together exactly total_bytes long, so at the limit the body
        // is kMaxResponseBytes - 38 bytes.
        LoopbackServer server(LoopbackServer::always(head + std::string(total_bytes - head.size(), 'x')));
        const auto result = get(server.port());
        if (accepted) {
            ASSERT_TRUE(result) << total_bytes << ": " << result.error().message();
            EXPECT_EQ(result->status, 200);
            EXPECT_EQ(result->body.size(), total_bytes - head.size());
        } else {
            ASSERT_FALSE(result) << total_bytes;
            EXPECT_EQ(result.error().kind(), Kind::ResponseTooLarge);
            EXPECT_EQ(result.error().message(), "HTTP response exceeded 4MB");
        }
    }
}

TEST(HttpRequest, WritesExactlyTheRequestHeadAndBody) {
    // 3 * 1024 * 1024 is the 3145728 written out in the expected Content-Length below; change both
    // together.
    const std::string large_body(3 * 1024 * 1024, 'b');
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::vector<HttpHeader> headers;
        std::optional<std::string> body;
        std::string expected;
    };
    // The expected texts fix the order: request line, Host, Connection, Content-Length if there is
    // a body, then the caller's headers as given. No body (nullopt) means no Content-Length, while
    // an empty string gives "Content-Length: 0".
    const Case cases[] = {
        {"GET without headers",
         "GET",
         "/",
         {},
         std::nullopt,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n"},
        {"GET with one header",
         "GET",
         "/__zeld_status",
         {{"X-ZEL-Bootstrap", "n0nce"}},
         std::nullopt,
         "GET /__zeld_status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
         "X-ZEL-Bootstrap: n0nce\r\n\r\n"},
        {"POST with headers in order and a body",
         "POST",
         "/api/host.describe",
         {{"Content-Type", "application/json"}, {"X-ZEL-Token", "t0ken"}},
         std::string(R"({"a":1})"),
         "POST /api/host.describe HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
         "Content-Length: 7\r\nContent-Type: application/json\r\nX-ZEL-Token: t0ken\r\n\r\n{\"a\":1}"},
        {"empty body still has a length",
         "POST",
         "/p?q=1",
         {},
         std::string(),
         "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        {"names and values verbatim",
         "PATCH",
         "/x",
         {{"x-lower", " two  spaces "}},
         std::nullopt,
         "PATCH /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\nx-lower:  two  spaces "
         "\r\n\r\n"},
        {"large body sent whole",
         "POST",
         "/upload",
         {},
         large_body,
         "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\nContent-Length: "
         "3145728\r\n\r\n" +
             large_body},
    };
    for (const auto& [name, method, path, headers, body, expected] : cases) {
        LoopbackServer server(LoopbackServer::always("HTTP/1.1 204 No Content\r\n\r\n"));
        const auto result = http_request(method, server.port(), path, headers, body, 5);
        ASSERT_TRUE(result) << name << ": " << result.error().message();
        EXPECT_EQ(result->status, 204) << name;
        // The server records a request before it answers, so once the 204 has arrived the record
        // is there to read.
        ASSERT_EQ(server.requests().size(), 1u) << name;
        EXPECT_EQ(server.requests().front(), with_port(expected, server.port())) << name;
    }
}

TEST(HttpRequest, SilentServerFailsAfterTheReceiveTimeout) {
    // Returning nothing keeps the connection open without a byte sent. The client therefore has to
    // run into its time-out; a closed connection would end the wait early.
    LoopbackServer server([](const std::string&) { return std::optional<std::string>(); });
    const auto started = std::chrono::steady_clock::now();
    const auto result = get(server.port(), 1);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Io);
    EXPECT_EQ(result.error().system_error().code(), EAGAIN);
    EXPECT_EQ(result.error().message(), "Resource temporarily unavailable (os error 11)");
    // The bound sits a little under the full second to tolerate timer rounding, yet still catches
    // a client that gives up at once.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
}

// Servers that keep every single wait of the client short while the exchange as
// a whole would take seconds: one drips its answer a byte every 300 ms (6 s in
// all), one takes a large request in slowly (about 1 MiB every 250 ms). The
// one-second time-out holds for the whole exchange.
TEST(HttpRequest, TheTimeoutBoundsTheWholeExchange) {
    using namespace std::chrono_literals;
    using testing::PacedServer;
    struct Case {
        const char* name;
        PacedServer::Serve serve;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"answer dripped byte by byte",
         [](int connection) {
             PacedServer::read_request_head(connection);
             // 20 bytes at 300 ms each make 6 s, and no single gap comes near the 1 s limit. A
             // time-out restarted at each receive would never fire here.
             PacedServer::drip(connection, "HTTP/1.1 200 OK\r\n\r\n", std::string(20, 'x'), 300ms);
         },
         std::nullopt},
        {"request taken in slowly",
         [](int connection) {
             // Static keeps 1 MiB off the thread's stack. Sharing it is fine because PacedServer
             // serves one connection at a time and the content is never looked at.
             static char sink[1024 * 1024];
             for (;;) {
                 std::this_thread::sleep_for(250ms);
                 // MSG_DONTWAIT takes only what has already arrived, so the pace is set by the
                 // sleep alone. EAGAIN just means nothing is waiting yet. End of stream or another
                 // error must leave the loop, since the server's destructor joins this thread.
                 const ssize_t count = ::recv(connection, sink, sizeof sink, MSG_DONTWAIT);
                 if (count == 0 || (count < 0 && errno != EAGAIN)) return;
             }
         },
         std::string(32 * 1024 * 1024, 'b')},
    };
    for (const auto& [name, serve, body] : cases) {
        PacedServer server(serve);
        const auto started = std::chrono::steady_clock::now();
        const auto result = http_request(body ? "POST" : "GET", server.port(), "/", {}, body, 1);
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_GE(waited, 900ms) << name;
        // 3 s leaves room for a slow machine but stays well below the 6 s and 8 s the exchanges
        // would need without an overall limit.
        EXPECT_LT(waited, 3s) << name;
        // An unexpected success is turned into text too, so it fails this comparison without
        // reading an error that isn't there.
        EXPECT_EQ(result ? "success" : result.error().message(),
                  "Resource temporarily unavailable (os error 11)")
            << name;
    }
}

TEST(HttpRequest, NothingListeningIsConnectionRefused) {
    const auto result = get(closed_port());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Io);
    EXPECT_EQ(result.error().message(), "Connection refused (os error 111)");
}

// A peer that goes away while a large body is being sent: the send fails with an
// error instead of a SIGPIPE ending the process.
TEST(HttpRequest, PeerResetDuringSendIsAnError) {
    // A bare socket is used because LoopbackServer would read the whole request, and this test
    // needs data left unread at the close.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialisation, so the system picks a free one; getsockname
    // below writes it back into address.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread resetter([listener] {
        // Ending our side first and then closing with unread data answers the
        // client's next bytes with a reset: its following send fails with EPIPE.
        const int connection = ::accept(listener, nullptr, nullptr);
        ::shutdown(connection, SHUT_WR);
        // Gives the client time to connect and fill the buffers, so that unread data is there when
        // the connection closes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(connection);
    });
    // 64 MiB is far more than the socket buffers are expected to hold, so the client is still
    // sending when the peer goes away.
    const std::string body(64 * 1024 * 1024, 'x');
    const auto result = http_request("POST", ntohs(address.sin_port), "/", {}, body, 5);
    // Join before any ASSERT: a failing one returns from the test, and destroying a joinable
    // thread would end the process.
    resetter.join();
    ::close(listener);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Io);
    EXPECT_EQ(result.error().system_error().code(), EPIPE) << result.error().message();
}

TEST(HttpRequest, ClosesItsSocketOnEveryPath) {
    const std::size_t before = open_descriptor_count();
    {
        LoopbackServer ok(LoopbackServer::always("HTTP/1.1 200 OK\r\n\r\nfine"));
        LoopbackServer invalid(LoopbackServer::always("nonsense"));
        LoopbackServer too_large(LoopbackServer::always(std::string(kMaxResponseBytes + 1, 'x')));
        LoopbackServer silent([](const std::string&) { return std::optional<std::string>(); });
        // Taken after the four listeners are open, so the later comparison shows only what the
        // requests leave behind.
        const std::size_t with_servers = open_descriptor_count();
        EXPECT_TRUE(get(ok.port()));
        EXPECT_FALSE(get(invalid.port()));
        EXPECT_FALSE(get(too_large.port()));
        // One second keeps this path, which has to wait for the time-out, short.
        EXPECT_FALSE(get(silent.port(), 1));
        EXPECT_FALSE(get(closed_port()));
        // The silent server still holds its side of that connection.
        EXPECT_EQ(open_descriptor_count(), with_servers + 1);
    }
    // Leaving the block destroyed the servers, which closed their listeners and the silent
    // connection, so the count must be back at its start.
    EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
}  // namespace zeld::http
