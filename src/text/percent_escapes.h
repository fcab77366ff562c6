#pragma once

#include <string>
#include <string_view>

namespace zeld::text {

// A URL parser as browsers have it keeps a '%' that starts no escape ("?q=100%",
// "/a%zz") as it is, where the system parsers refuse the whole address: each
// such '%' is written as "%25". Escapes that are there stay as they are.
std::string with_stray_percents_escaped(std::string_view text);

}  // namespace zeld::text
