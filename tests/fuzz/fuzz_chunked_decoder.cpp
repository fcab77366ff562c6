// Feeds arbitrary bytes to the chunked decoder, and checks two properties: any
// input either decodes to no more bytes than it holds or fails as an invalid
// chunked body; and a well-formed chunked encoding of the input, cut into chunks
// of a size taken from the input, always decodes back to the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "http/response_parser.h"

namespace {

using zeld::boot::DesktopError;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

std::string hex(std::size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

std::string encode_chunked(std::string_view data, std::size_t chunk_size) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto decoded = zeld::http::decode_chunked(body);
    if (decoded) {
        check(decoded->size() <= body.size());
    } else {
        check(decoded.error().kind() == DesktopError::Kind::InvalidChunkedBody);
    }

    const std::size_t chunk_size = size == 0 ? 1 : 1 + data[0] % 64;
    const auto round_trip = zeld::http::decode_chunked(encode_chunked(body, chunk_size));
    check(round_trip.has_value() && *round_trip == body);
    return 0;
}
