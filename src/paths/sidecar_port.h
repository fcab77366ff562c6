#pragma once

// The sidecar's remembered port: a file of its own in the data home holding the
// port the sidecar announced at the last start, in decimal, followed by a line
// feed ("41873\n"). The page's origin is http://127.0.0.1:{port}; a page keeps
// its storage (local storage, IndexedDB, service workers) only while the origin
// stays the same, so the next start offers the sidecar that port again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace zeld::paths {

// The written form: the port in decimal and a line feed.
std::string sidecar_port_text(std::uint16_t port);

// The port a port file's text names: one to five ASCII digits, optionally
// followed by one line feed, for a port from 1 to 65535. Nothing for any other
// text (empty, a sign, white space, leading zeros, more lines, out of range).
std::optional<std::uint16_t> sidecar_port_from_text(std::string_view text);

// The port remembered in the data home; nothing when there is no port file or
// it cannot be read, is not a regular file, or does not hold a port. Only the
// first few bytes are read, however large the file.
std::optional<std::uint16_t> remembered_sidecar_port(const std::filesystem::path& data_home);

// Remembers `port` in the data home in one step (a temporary file beside the
// port file, renamed over it): a stop at any moment leaves the old port or the
// new one. Returns the system error of a failed write.
std::expected<void, platform::SystemError> remember_sidecar_port(const std::filesystem::path& data_home,
                                                                 std::uint16_t port);

}  // namespace zeld::paths
