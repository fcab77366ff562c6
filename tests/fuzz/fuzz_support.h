#pragma once

// What the fuzz targets share: the failed-property trap and a chunked encoder
// that builds valid chunked bodies from fuzzer data.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace zeld::fuzz {

// A property that does not hold ends the run as a crash, which libFuzzer reports
// together with the input.
inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

inline std::string hex(std::size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

// `data` as a chunked body of chunks of at most `chunk_size` bytes.
inline std::string encode_chunked(std::string_view data, std::size_t chunk_size) {
    std::string encoded;
    while (!data.empty()) {
        const std::size_t size = std::min(chunk_size, data.size());
        encoded += hex(size) + "\r\n";
        encoded.append(data.substr(0, size));
        encoded += "\r\n";
        data.remove_prefix(size);
    }
    return encoded + "0\r\n\r\n";
}

}  // namespace zeld::fuzz
