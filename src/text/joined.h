#pragma once

// Texts known at compile time joined into one, for a constant that is made of
// others: `Joined<kA, kB>::value` is a std::string_view of kA then kB.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace zeld::text {

template <const std::string_view&... Parts>
struct Joined {
private:
    static constexpr auto storage = [] {
        std::array<char, (Parts.size() + ... + 0)> joined{};
        auto out = joined.begin();
        ((out = std::ranges::copy(Parts, out).out), ...);
        return joined;
    }();

public:
    static constexpr std::string_view value{storage.data(), storage.size()};
};

}  // namespace zeld::text
