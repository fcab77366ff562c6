#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "platform/process.h"
#include "platform/system_error.h"

namespace zeld::platform {

// Who holds the TCP socket that a connection from this process to 127.0.0.1:port
// reaches, measured against a set of processes.
enum class ListenerOwner {
    Listed,  // each such socket is held by one of the processes
    Other,   // a process outside the set holds one
    Nobody,  // nothing listens there
    // The system does not tell who holds it, and none of those it names is
    // outside the set: Wine names no owner (process id 0) for any listener, where
    // Windows names each one's, the kernel's own as the System process.
    Unnamed,
};

// The sockets judged are those listening on that port at 127.0.0.1 (also as the
// IPv6 address ::ffff:127.0.0.1) where there are any: the system hands a
// connection to those first. Otherwise those listening there on every address
// (0.0.0.0 or ::). Several alike (a port shared by reuse) must all be held in
// `processes`. Fails with the system error when the system's listener table
// cannot be read.
std::expected<ListenerOwner, SystemError> loopback_listener_owner(std::uint16_t port,
                                                                  std::span<const ProcessId> processes);

}  // namespace zeld::platform
