#pragma once

#include <string_view>

namespace zeld::bootpage {

// The embedded boot page is served from zeld://localhost/.
inline constexpr std::string_view kScheme = "zeld";
inline constexpr std::string_view kHost = "localhost";

}  // namespace zeld::bootpage
