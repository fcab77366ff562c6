// Who owns a loopback listener, from the system's listener table on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/listener_owner.h"
#include "platform/process.h"
#include "support/winsock_listener_win.h"

namespace zeld::platform {
namespace {

// The system's listener table names the owner of each listener: this program's
// own, judged by where a connection to 127.0.0.1 lands. Wine names no owner, so
// there only the addresses and ports are judged.
TEST(ListenerOwner, OwnListenersByTheirAddress) {
    using platform::ListenerOwner;
    struct Binding {
        const char* address;
        bool listening;
        ListenerOwner with_this_process;
        ListenerOwner with_none;
    };
    const Binding bindings[] = {
        {"127.0.0.1", true, ListenerOwner::Listed, ListenerOwner::Other},
        {"0.0.0.0", true, ListenerOwner::Listed, ListenerOwner::Other},
        {"::", true, ListenerOwner::Listed, ListenerOwner::Other},
        {"127.0.0.2", true, ListenerOwner::Nobody, ListenerOwner::Nobody},
        {"127.0.0.1", false, ListenerOwner::Nobody, ListenerOwner::Nobody},
    };
    const platform::ProcessId self[] = {::GetCurrentProcessId()};
    for (const Binding& binding : bindings) {
        SCOPED_TRACE(std::string(binding.address) + (binding.listening ? " listening" : " bound"));
        const zeld::testing::WinsockListener socket(binding.address, binding.listening);
        if (!socket.ok() && std::string(binding.address) == "::") continue;  // no IPv6 here
        ASSERT_TRUE(socket.ok());
        EXPECT_EQ(platform::loopback_listener_owner(socket.port(), self),
                  zeld::testing::where_owners_are_named(binding.with_this_process));
        EXPECT_EQ(platform::loopback_listener_owner(socket.port(), {}),
                  zeld::testing::where_owners_are_named(binding.with_none));
    }
}

}  // namespace
}  // namespace zeld::platform
