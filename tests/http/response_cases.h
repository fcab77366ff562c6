/*
 * Builds a table that pairs the exact bytes of a server's answer with the expected result: a
 * status and decoded body, or an error kind. answer and fails make the two sorts of result, and
 * response_cases puts them into rows, each complete in itself, so a test can loop over them in any
 * order. Both sorts share one type, Outcome, which lets a test compare a result with a single
 * equality check.
 */
#pragma once

// Raw server answers and what the client makes of them. The parser tests run them
// directly; the client tests send each one from a real server.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/desktop_error.h"
#include "http/http_response.h"

namespace zeld::testing {

using Kind = core::DesktopError::Kind;
using Outcome = std::expected<http::HttpResponse, Kind>;

// The client test unpacks rows by position as name, raw, expected, so the order of the members
// matters. The first two have the same type, and swapping them would still compile.
struct ResponseCase {
    // Printed when a row fails, so it should tell that row from the others.
    std::string name;
    // A std::string and not a C string, because one row holds a NUL byte in its body.
    std::string raw;
    Outcome outcome;
};

// The body is the text after chunk decoding and UTF-8 replacement, not the bytes as sent. A 404
// also belongs here: an HTTP error status is still a successful request.
inline Outcome answer(std::uint16_t status, std::string body) {
    return http::HttpResponse{status, std::move(body)};
}
// Carries the kind alone, so a row does not depend on the wording of an error message.
inline Outcome fails(Kind kind) { return std::unexpected(kind); }

// Builds a new table on each call, so a caller may keep or change its copy. A new row is picked up
// by each test that loops over the result.
inline std::vector<ResponseCase> response_cases() {
    // One chunk of 5 bytes, then the zero-size chunk and empty line that end the body. Rows that
    // count as chunked expect "hello"; rows whose header must not count expect this whole text
    // back unchanged, which shows that no decoding took place.
    const std::string chunked_hello = "5\r\nhello\r\n0\r\n\r\n";
    // Rows come in pairs around a rule where they can: status 65535 is accepted and 65536 refused,
    // since a status has 16 bits. Two details are easy to break. Literals are split after \xff and
    // \xBD because the following "c" and "d" are hex digits and would join the escape. The NUL row
    // needs explicit lengths, as a plain literal would stop at the NUL: 19 bytes of head plus 3 of
    // body make 22. In the invalid UTF-8 row, the cut-off pair e2 82 becomes one replacement
    // character, not two.
    return {
        // Framing.
        {"empty", "", fails(Kind::InvalidResponse)},
        {"shorter than four bytes", "HTT", fails(Kind::InvalidResponse)},
        {"no empty line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", fails(Kind::InvalidResponse)},
        {"bare LF empty line is not the end of the head", "HTTP/1.1 200 OK\n\nbody",
         fails(Kind::InvalidResponse)},
        {"only the empty line", "\r\n\r\n", fails(Kind::InvalidResponse)},
        {"empty body", "HTTP/1.1 200 OK\r\n\r\n", answer(200, "")},
        {"body runs to the end of the stream", "HTTP/1.1 200 OK\r\n\r\nline\r\n\r\nmore",
         answer(200, "line\r\n\r\nmore")},

        // Status lines.
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\nhi", answer(200, "hi")},
        {"HTTP/2 without reason", "HTTP/2 200\r\n\r\n", answer(200, "")},
        {"version not checked", "XYZ 200\r\n\r\n", answer(200, "")},
        {"plus sign", "HTTP/1.1 +204\r\n\r\n", answer(204, "")},
        {"404 is a success of the request", "HTTP/1.1 404 Not Found\r\n\r\nnope", answer(404, "nope")},
        {"tabs and repeated spaces", "HTTP/1.1 \t 301\t Moved\r\n\r\n", answer(301, "")},
        {"leading zeros", "HTTP/1.1 0200 OK\r\n\r\n", answer(200, "")},
        {"zero", "HTTP/1.1 0\r\n\r\n", answer(0, "")},
        {"largest status", "HTTP/1.1 65535\r\n\r\n", answer(65535, "")},
        {"reason phrase not valid UTF-8", "HTTP/1.1 200 \xff\xfe\r\n\r\nok", answer(200, "ok")},
        {"status only", "HTTP/1.1\r\n\r\n", fails(Kind::InvalidResponse)},
        {"status abc", "HTTP/1.1 abc\r\n\r\n", fails(Kind::InvalidResponse)},
        {"status -1", "HTTP/1.1 -1\r\n\r\n", fails(Kind::InvalidResponse)},
        {"status above 65535", "HTTP/1.1 65536\r\n\r\n", fails(Kind::InvalidResponse)},
        {"status far above 65535", "HTTP/1.1 99999999999999999999999\r\n\r\n", fails(Kind::InvalidResponse)},
        {"lone plus", "HTTP/1.1 + 200\r\n\r\n", fails(Kind::InvalidResponse)},
        {"two plus signs", "HTTP/1.1 ++200\r\n\r\n", fails(Kind::InvalidResponse)},
        {"letter inside the status", "HTTP/1.1 2O0\r\n\r\n", fails(Kind::InvalidResponse)},
        {"status on the second line does not count", "HTTP/1.1\r\n200\r\n\r\n", fails(Kind::InvalidResponse)},

        // Content-Length never cuts the body.
        {"Content-Length smaller than the body",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n01234567890123456789",
         answer(200, "01234567890123456789")},
        {"Content-Length larger than the body", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nshort",
         answer(200, "short")},

        // Transfer-Encoding.
        {"upper case name and value",
         "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING:  Chunked\r\n\r\n" + chunked_hello, answer(200, "hello")},
        {"chunked after gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunked_hello,
         answer(200, "hello")},
        {"gzip alone is not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + chunked_hello,
         answer(200, chunked_hello)},
        {"later line names chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\ntransfer-encoding: chunked\r\n\r\n" + chunked_hello,
         answer(200, "hello")},
        {"white space around the name",
         "HTTP/1.1 200 OK\r\n Transfer-Encoding :chunked\r\n\r\n" + chunked_hello, answer(200, "hello")},
        {"header after a bare LF", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hello,
         answer(200, "hello")},
        {"other header names", "HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n\r\n" + chunked_hello,
         answer(200, chunked_hello)},
        {"a longer coding name", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedx\r\n\r\n" + chunked_hello,
         answer(200, chunked_hello)},
        {"line without a colon is skipped",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding chunked\r\n\r\n" + chunked_hello, answer(200, chunked_hello)},
        {"chunked in the status line does not count", "HTTP/1.1 200 Transfer-Encoding: chunked\r\n\r\nplain",
         answer(200, "plain")},
        {"bad chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         fails(Kind::InvalidChunkedBody)},
        {"empty chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         fails(Kind::InvalidChunkedBody)},
        {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         fails(Kind::InvalidChunkedBody)},

        // Text decoding.
        {"invalid UTF-8 replaced",
         "HTTP/1.1 200 OK\r\n\r\nab\xff"
         "cd\xe2\x82",
         answer(200,
                "ab\xEF\xBF\xBD"
                "cd\xEF\xBF\xBD")},
        {"valid UTF-8 kept", "HTTP/1.1 200 OK\r\n\r\nh\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e",
         answer(200, "h\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e")},
        {"character split across chunks is joined before decoding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n\xe2\x82\r\n1\r\n\xac\r\n0\r\n\r\n",
         answer(200, "\xe2\x82\xac")},
        {"NUL bytes kept", std::string("HTTP/1.1 200 OK\r\n\r\na\0b", 22),
         answer(200, std::string("a\0b", 3))},
    };
}

}  // namespace zeld::testing
