/*
 * Runs parse_response and decode_chunked over tables of raw bytes and compares each result with an
 * expected one. Both functions return either a value or a core::DesktopError, and an outcome_of
 * overload per value type reduces the error to its kind, so the wording of a message can change
 * without touching the tables. The response cases come from response_cases.h, while the chunked
 * bodies stand here beside their results. The two tests share no state and can run in either
 * order.
 */
#include "http/response_parser.h"

#include <gtest/gtest.h>

#include "response_cases.h"

namespace zeld::http {
namespace {

using testing::Kind;
using testing::Outcome;

Outcome outcome_of(const std::expected<HttpResponse, core::DesktopError>& result) {
    if (result) return *result;
    return std::unexpected(result.error().kind());
}

TEST(ParseResponse, AnswersAsTheClientSeesThem) {
    for (const auto& [name, raw, expected] : testing::response_cases()) {
        EXPECT_EQ(outcome_of(parse_response(raw)), expected) << name;
    }
}

using ChunkedOutcome = std::expected<std::string, Kind>;

struct ChunkedCase {
    const char* name;
    std::string body;
    ChunkedOutcome expected;
};

ChunkedOutcome invalid_chunked() { return std::unexpected(Kind::InvalidChunkedBody); }

ChunkedOutcome outcome_of(const std::expected<std::string, core::DesktopError>& result) {
    if (result) return *result;
    return std::unexpected(result.error().kind());
}

TEST(DecodeChunked, Bodies) {
    const std::string ten = "0123456789";
    // Sizes are hexadecimal: in the several-chunks case 3, 1 and 10 stand for 3 + 1 + 16 = 20
    // bytes. The long run of zeros still means 5, so a limit on the digit count would refuse a
    // good body; the 17-digit size is 2^64 and does not fit in 64 bits. ffffffffffffffff does fit,
    // but adding the two closing bytes to it wraps to 1, so a length check that adds first would
    // let it through.
    const ChunkedCase cases[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"extension dropped", "5;name=x\r\nhello\r\n0\r\n\r\n", "hello"},
        {"upper-case hex", "A\r\n" + ten + "\r\n0\r\n\r\n", ten},
        {"lower-case hex", "a\r\n" + ten + "\r\n0\r\n\r\n", ten},
        {"several chunks", "3\r\nabc\r\n1\r\nd\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n",
         "abcd0123456789abcdef"},
        {"zero line alone", "0\r\n", ""},
        {"zero line with extension", "0;last\r\n", ""},
        {"chunk terminator not checked", "5\r\nhelloXY0\r\n\r\n", "hello"},
        {"white space around the size", " \t5 \r\nhello\r\n0\r\n", "hello"},
        {"plus sign", "+5\r\nhello\r\n0\r\n", "hello"},
        {"many leading zeros", "000000000000000000000000005\r\nhello\r\n0\r\n", "hello"},
        {"trailers not read", "5\r\nhello\r\n0\r\nTrailer: x\r\n\r\n", "hello"},
        {"anything after the zero line ignored", "0\r\n\xff\xfe garbage", ""},
        {"CR LF inside chunk data", "4\r\n\r\n\r\n\r\n0\r\n", "\r\n\r\n"},
        {"no zero-size chunk", "5\r\nhello\r\n", invalid_chunked()},
        {"zero line without its CR LF", "5\r\nhello\r\n0", invalid_chunked()},
        {"empty", "", invalid_chunked()},
        {"one byte", "0", invalid_chunked()},
        {"size line without CR LF", "5hello", invalid_chunked()},
        {"size line ended by LF only", "5\nhello\n0\n\n", invalid_chunked()},
        {"negative size", "-5\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"not hex", "zz\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"0x prefix", "0x5\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"space inside the size", "5 5\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"empty size line", "\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"only an extension", ";x\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"lone plus", "+\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"lone minus", "-\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"size larger than the bytes left", "10\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"data without its two closing bytes", "5\r\nhello", invalid_chunked()},
        {"data with one closing byte", "5\r\nhello\r", invalid_chunked()},
        {"largest 64-bit size", "ffffffffffffffff\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"size above 64 bits", "10000000000000000\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
        {"size line not UTF-8", "5;\xff\r\nhello\r\n0\r\n\r\n", invalid_chunked()},
    };
    for (const auto& [name, body, expected] : cases) {
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name
        // tells which one failed.
        EXPECT_EQ(outcome_of(decode_chunked(body)), expected) << name;
    }
}

}  // namespace
}  // namespace zeld::http
