/*
 * Checks the kind and the exact text of desktop errors, first for errors built directly, then for
 * I/O errors taken from real failed system calls. An I/O error wraps a platform::SystemError,
 * whose text ends in the system's error number when it was made from a code and stands alone when
 * it was made from fixed text. The expected numbers and phrases, such as 104 for ECONNRESET, are
 * those of Linux.
 */
#include "core/desktop_error.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/system_error.h"

namespace zeld::core {
namespace {

using Kind = DesktopError::Kind;

struct MessageCase {
    DesktopError error;
    Kind kind;
    std::string message;
};

TEST(DesktopErrorMessage, EveryKindHasItsExactText) {
    // The numeric rows use the ends of the range, 0 and 65535, to show that no value is dropped or
    // cut short. The size limit is given in bytes and printed in whole megabytes: 4 * 1024 * 1024
    // becomes "4MB".
    const std::vector<MessageCase> cases = {
        {DesktopError::non_loopback_target(), Kind::NonLoopbackTarget,
         "desktop overlay refused a non-loopback HTTP target"},
        {DesktopError::invalid_response(), Kind::InvalidResponse, "invalid HTTP response"},
        {DesktopError::invalid_chunked_body(), Kind::InvalidChunkedBody, "invalid chunked response body"},
        {DesktopError::io(platform::SystemError::fixed("failed to write whole buffer")), Kind::Io,
         "failed to write whole buffer"},
        {DesktopError::io(platform::SystemError::from_code(ECONNRESET)), Kind::Io,
         "Connection reset by peer (os error 104)"},
        {DesktopError::response_too_large(4 * 1024 * 1024), Kind::ResponseTooLarge,
         "HTTP response exceeded 4MB"},
        {DesktopError::index_status(401), Kind::IndexStatus, "index health check returned HTTP 401"},
        {DesktopError::index_status(0), Kind::IndexStatus, "index health check returned HTTP 0"},
        {DesktopError::index_status(65535), Kind::IndexStatus, "index health check returned HTTP 65535"},
        {DesktopError::missing_boot_marker("__ZEL_BOOT__"), Kind::MissingBootMarker,
         "index response is missing the __ZEL_BOOT__ marker"},
        {DesktopError::host_describe_not_ok(), Kind::HostDescribeNotOk, "host.describe result is not ok"},
        {DesktopError::client_not_ready(), Kind::ClientNotReady, "desktop client did not become ready"},
        {DesktopError::foreign_listener(517), Kind::ForeignListener,
         "port 517 announced by the sidecar is served by another process"},
        {DesktopError::no_listener(65535), Kind::NoListener,
         "port 65535 announced by the sidecar has no server listening"},
        {DesktopError::listener_unchecked(517, platform::SystemError::from_code(EACCES)),
         Kind::ListenerUnchecked,
         "port 517 announced by the sidecar could not be checked: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        // The expected text also names the row in a failure report, as the rows have no label.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

TEST(DesktopErrorMessage, IndexStatusKeepsTheStatus) {
    EXPECT_EQ(DesktopError::index_status(503).status(), 503);
}

TEST(DesktopErrorMessage, IoFromARefusedConnection) {
    // Take a free loopback port, close it, then connect to it: nothing listens.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so the test depends on no fixed number.
    address.sin_port = 0;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    // Writes the port the kernel picked back into address, which the connect below uses again;
    // without this it would still hold port 0.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(listener);

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const int result = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Read before close(), which may set errno itself and so replace the reason connect() left
    // there.
    const auto error = platform::SystemError::last();
    ::close(client);
    // Checked only after the client is closed, because a failed ASSERT returns from the test at
    // once.
    ASSERT_EQ(result, -1);

    const auto io = DesktopError::io(error);
    EXPECT_EQ(io.kind(), Kind::Io);
    EXPECT_EQ(io.system_error().code(), ECONNREFUSED);
    EXPECT_EQ(io.message(), "Connection refused (os error 111)");
}

TEST(DesktopErrorMessage, IoFromAMissingFile) {
    const int fd = ::open("/nonexistent-zeld-test/file", O_RDONLY | O_CLOEXEC);
    // Taken right after open(), before another call can change errno.
    const auto error = platform::SystemError::last();
    ASSERT_EQ(fd, -1);
    EXPECT_EQ(DesktopError::io(error).message(), "No such file or directory (os error 2)");
}

TEST(DesktopErrorMessage, UnknownCodeStillEndsWithItsNumber) {
    // The wording for a code the system does not know is left to the C library, so only the ending
    // is compared.
    const std::string message = DesktopError::io(platform::SystemError::from_code(99999)).message();
    const std::string suffix = " (os error 99999)";
    // Keeps the subtraction below from wrapping around: a message shorter than the 17 characters
    // of the suffix would give substr a huge start and make it throw. Being strictly longer also
    // proves that some text comes before the number.
    ASSERT_GT(message.size(), suffix.size());
    EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix);
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zeld::core
