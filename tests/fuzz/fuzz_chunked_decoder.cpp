// Feeds arbitrary bytes to the chunked decoder, and checks two properties: any
// input either decodes to no more bytes than it holds or fails as an invalid
// chunked body; and a well-formed chunked encoding of the input, cut into chunks
// of a size taken from the input, always decodes back to the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/response_parser.h"

namespace {

using zeld::fuzz::check;
using zeld::fuzz::encode_chunked;

using zeld::core::DesktopError;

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
