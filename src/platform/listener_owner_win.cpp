// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/listener_owner.h"
#include "platform/windows_support_win.h"

// On Windows the TCP tables (GetExtendedTcpTable) name the owning process of
// each listening socket, for IPv4 and for IPv6 sockets (a dual-mode socket is
// listed with IPv6 only). iphlpapi.dll is no known DLL: the function comes from
// the system folder, never from an import.

namespace zeld::platform {

namespace {

// The owner a row has when the system does not name one.
constexpr ProcessId kNoOwner = 0;

enum class Match { None, Exact, Wildcard };

struct Listener {
    Match match;
    ProcessId owner;
};

using GetExtendedTcpTableFunction = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

// The table of `family`'s listeners with their owners, read again, larger, while
// it grows between the size query and the read.
std::expected<std::vector<unsigned char>, SystemError> listener_table(ULONG family) {
    static const auto get_table =
        win::system_function<GetExtendedTcpTableFunction>(L"iphlpapi.dll", "GetExtendedTcpTable");
    if (get_table == nullptr) return std::unexpected(SystemError::from_code(ERROR_PROC_NOT_FOUND));
    DWORD size = 0;
    std::vector<unsigned char> table;
    for (int attempt = 0; attempt < 8; ++attempt) {
        table.resize(size);
        const DWORD result = get_table(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                       TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR) return table;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            return std::unexpected(SystemError::from_code(static_cast<int>(result)));
    }
    return std::unexpected(SystemError::from_code(ERROR_INSUFFICIENT_BUFFER));
}

std::uint16_t port_of(DWORD local_port) { return ::ntohs(static_cast<u_short>(local_port & 0xffff)); }

Match match_of(const unsigned char* address, std::size_t size) {
    static constexpr std::array<unsigned char, 4> kLoopback4{127, 0, 0, 1};
    static constexpr std::array<unsigned char, 16> kMappedLoopback{0, 0, 0,    0,    0,   0, 0, 0,
                                                                   0, 0, 0xff, 0xff, 127, 0, 0, 1};
    if (size == kLoopback4.size() && std::equal(kLoopback4.begin(), kLoopback4.end(), address))
        return Match::Exact;
    if (size == kMappedLoopback.size() &&
        std::equal(kMappedLoopback.begin(), kMappedLoopback.end(), address)) {
        return Match::Exact;
    }
    if (std::all_of(address, address + size, [](unsigned char byte) { return byte == 0; }))
        return Match::Wildcard;
    return Match::None;
}

std::expected<void, SystemError> add_ipv4(std::uint16_t port, std::vector<Listener>& found) {
    const auto table = listener_table(AF_INET);
    if (!table) return std::unexpected(table.error());
    if (table->size() < sizeof(DWORD)) return {};
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        if (port_of(row.dwLocalPort) != port) continue;
        unsigned char address[4];
        std::memcpy(address, &row.dwLocalAddr, sizeof address);  // network order, as it lies in memory
        if (const Match match = match_of(address, sizeof address); match != Match::None) {
            found.push_back({match, row.dwOwningPid});
        }
    }
    return {};
}

std::expected<void, SystemError> add_ipv6(std::uint16_t port, std::vector<Listener>& found) {
    const auto table = listener_table(AF_INET6);
    if (!table) {
        // A system without IPv6 has no such table.
        if (table.error().code() == ERROR_NOT_SUPPORTED) return {};
        return std::unexpected(table.error());
    }
    if (table->size() < sizeof(DWORD)) return {};
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
        if (port_of(row.dwLocalPort) != port) continue;
        if (const Match match = match_of(row.ucLocalAddr, sizeof row.ucLocalAddr); match != Match::None) {
            found.push_back({match, row.dwOwningPid});
        }
    }
    return {};
}

}  // namespace

std::expected<ListenerOwner, SystemError> loopback_listener_owner(std::uint16_t port,
                                                                  std::span<const ProcessId> processes) {
    std::vector<Listener> listeners;
    if (auto added = add_ipv4(port, listeners); !added) return std::unexpected(added.error());
    if (auto added = add_ipv6(port, listeners); !added) return std::unexpected(added.error());
    // A socket bound to the loopback address itself takes the connection before
    // one bound to every address.
    const bool any_exact =
        std::ranges::any_of(listeners, [](const Listener& l) { return l.match == Match::Exact; });
    const Match wanted = any_exact ? Match::Exact : Match::Wildcard;
    bool any = false;
    bool unnamed = false;
    for (const Listener& listener : listeners) {
        if (listener.match != wanted) continue;
        any = true;
        if (listener.owner == kNoOwner) {
            unnamed = true;
        } else if (std::ranges::find(processes, listener.owner) == processes.end()) {
            return ListenerOwner::Other;
        }
    }
    if (!any) return ListenerOwner::Nobody;
    return unnamed ? ListenerOwner::Unnamed : ListenerOwner::Listed;
}

}  // namespace zeld::platform
