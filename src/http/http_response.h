#pragma once

#include <cstdint>
#include <string>

namespace zeld::http {

// One loopback exchange's answer: the status code from the status line and the
// body as text (after chunked decoding, invalid UTF-8 replaced by U+FFFD).
struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;

    friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

}  // namespace zeld::http
