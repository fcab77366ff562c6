#pragma once

// The loopback address the sidecar listens on and the shell talks to: the only
// host its command line may name, the host of the page's origin, and the Host
// of every request the shell's HTTP client sends.

#include <string_view>

#include "text/joined.h"

namespace zeld::core {

inline constexpr std::string_view kLoopbackHost = "127.0.0.1";

namespace detail {
inline constexpr std::string_view kHttpScheme = "http://";
inline constexpr std::string_view kPortSeparator = ":";
}  // namespace detail

// "http://127.0.0.1:", which a port and a path follow in the sidecar's addresses.
inline constexpr std::string_view kLoopbackHttpPrefix =
    text::Joined<detail::kHttpScheme, kLoopbackHost, detail::kPortSeparator>::value;

}  // namespace zeld::core
