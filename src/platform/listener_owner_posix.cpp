#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/listener_owner.h"
#include "text/numbers.h"

// On Linux the kernel lists the TCP sockets of this process's network namespace,
// the one its connections are made in, in /proc/self/net/tcp and tcp6, each with
// its inode; a process holds a socket when one of its descriptors
// (/proc/<pid>/fd/*) names "socket:[<inode>]".

namespace zeld::platform {

namespace {

constexpr std::string_view kListenState = "0A";
constexpr std::string_view kSocketLinkPrefix = "socket:[";

struct Table {
    const char* path;
    bool optional;  // absent where the kernel has no IPv6
};
constexpr Table kTables[] = {{"/proc/self/net/tcp", false}, {"/proc/self/net/tcp6", true}};

enum class Match { None, Exact, Wildcard };

struct Listener {
    Match match;
    std::uint64_t inode;
};

// The address bytes of a table's hexadecimal address: each group of eight digits
// is one 32-bit word as it lies in memory, printed as a number of this machine.
std::optional<std::vector<unsigned char>> address_bytes(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    std::vector<unsigned char> bytes;
    for (std::size_t at = 0; at < hex.size(); at += 8) {
        const auto word = text::parse_number<std::uint32_t>(hex.substr(at, 8), 16);
        if (!word) return std::nullopt;
        unsigned char raw[4];
        std::memcpy(raw, &*word, sizeof raw);
        bytes.insert(bytes.end(), raw, raw + sizeof raw);
    }
    return bytes;
}

Match match_of(const std::vector<unsigned char>& address) {
    static const std::vector<unsigned char> loopback4{127, 0, 0, 1};
    static const std::vector<unsigned char> mapped_loopback{0, 0, 0,    0,    0,   0, 0, 0,
                                                            0, 0, 0xff, 0xff, 127, 0, 0, 1};
    if (address == loopback4 || address == mapped_loopback) return Match::Exact;
    if (std::all_of(address.begin(), address.end(), [](unsigned char byte) { return byte == 0; })) {
        return Match::Wildcard;
    }
    return Match::None;
}

// One line of a table: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...",
// the local and remote ends as <hex address>:<hex port>.
std::optional<Listener> listener_on(const std::string& line, std::uint16_t port) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode)) {
        return std::nullopt;
    }
    if (state != kListenState) return std::nullopt;
    const auto colon = local.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto local_port = text::parse_number<std::uint16_t>(std::string_view(local).substr(colon + 1), 16);
    if (!local_port || *local_port != port) return std::nullopt;
    const auto address = address_bytes(std::string_view(local).substr(0, colon));
    const auto number = text::parse_number<std::uint64_t>(inode);
    if (!address || !number) return std::nullopt;
    const Match match = match_of(*address);
    if (match == Match::None) return std::nullopt;
    return Listener{match, *number};
}

std::expected<std::vector<Listener>, SystemError> listeners_on(std::uint16_t port) {
    std::vector<Listener> found;
    for (const Table& table : kTables) {
        std::ifstream file(table.path);
        if (!file) {
            const int error = errno;
            if (table.optional && error == ENOENT) continue;
            return std::unexpected(SystemError::from_code(error != 0 ? error : EIO));
        }
        std::string line;
        std::getline(file, line);  // the heading
        while (std::getline(file, line)) {
            if (const auto listener = listener_on(line, port)) found.push_back(*listener);
        }
        if (file.bad()) return std::unexpected(SystemError::from_code(EIO));
    }
    return found;
}

// The inodes of the sockets a connection reaches: the exact listeners where there
// are any, else the wildcard ones.
std::set<std::uint64_t> reached(const std::vector<Listener>& listeners) {
    const bool any_exact = std::any_of(listeners.begin(), listeners.end(), [](const Listener& listener) {
        return listener.match == Match::Exact;
    });
    const Match wanted = any_exact ? Match::Exact : Match::Wildcard;
    std::set<std::uint64_t> inodes;
    for (const Listener& listener : listeners) {
        if (listener.match == wanted) inodes.insert(listener.inode);
    }
    return inodes;
}

std::optional<std::uint64_t> socket_inode(const std::filesystem::path& link) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(link, error).string();
    if (error || !target.starts_with(kSocketLinkPrefix) || !target.ends_with(']')) return std::nullopt;
    return text::parse_number<std::uint64_t>(std::string_view(target).substr(
        kSocketLinkPrefix.size(), target.size() - kSocketLinkPrefix.size() - 1));
}

// Takes from `wanted` every socket that `id` holds open. A process that has ended
// or cannot be read holds nothing.
void take_held(ProcessId id, std::set<std::uint64_t>& wanted) {
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(id) + "/fd", error);
    for (const std::filesystem::directory_iterator end; !error && it != end && !wanted.empty();
         it.increment(error)) {
        if (const auto inode = socket_inode(it->path())) wanted.erase(*inode);
    }
}

}  // namespace

std::expected<ListenerOwner, SystemError> loopback_listener_owner(std::uint16_t port,
                                                                  std::span<const ProcessId> processes) {
    const auto listeners = listeners_on(port);
    if (!listeners) return std::unexpected(listeners.error());
    std::set<std::uint64_t> unheld = reached(*listeners);
    if (unheld.empty()) return ListenerOwner::Nobody;
    for (const ProcessId id : processes) {
        take_held(id, unheld);
        if (unheld.empty()) return ListenerOwner::Listed;
    }
    return ListenerOwner::Other;
}

}  // namespace zeld::platform
