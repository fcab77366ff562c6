// Loopback sockets on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/socket.h"

namespace zeld::platform {
namespace {

TEST(LoopbackSocket, RefusedConnectionCarriesTheWinsockCode) {
    // Nothing listens on port 1 of the loopback address.
    auto probe = LoopbackStream::connect(1);
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error().code(), WSAECONNREFUSED);
    EXPECT_TRUE(probe.error().text().ends_with(" (os error 10061)")) << probe.error().text();
}

}  // namespace
}  // namespace zeld::platform
