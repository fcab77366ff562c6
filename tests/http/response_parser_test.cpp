#include "http/response_parser.h"

#include <gtest/gtest.h>

#include "response_cases.h"
#include "text/utf8.h"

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
        EXPECT_EQ(outcome_of(decode_chunked(body)), expected) << name;
    }
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::string text;
};

// U+FFFD as UTF-8.
const std::string R = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
    const Utf8Case cases[] = {
        {"empty", "", ""},
        {"ASCII", "plain text", "plain text"},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e",
         "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},
        {"edges of the ranges", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"overlong two-byte form", "\xc0\xaf", R + R},
        {"overlong three-byte form", "\xe0\x80\xaf", R + R + R},
        {"surrogate", "\xed\xa0\x80", R + R + R},
        {"above U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R},
        {"never a lead byte", "\xf5\xff", R + R},
        {"truncated four-byte form at the end", "\xf0\x9f\x98", R},
        {"truncated four-byte form before ASCII",
         "\xf0\x9f\x98"
         "A",
         R + "A"},
        {"truncated three-byte form at the end", "\xe2\x82", R},
        {"Unicode's example",
         "a\xf1\x80\x80\xe1\x80\xc2"
         "b\x80"
         "c\x80\xbf"
         "d",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"NUL kept", std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& [name, bytes, text] : cases) {
        EXPECT_EQ(text::decode_utf8_lossy(bytes), text) << name;
        EXPECT_EQ(text::is_valid_utf8(bytes), bytes == text) << name;
        EXPECT_TRUE(text::is_valid_utf8(text::decode_utf8_lossy(bytes))) << name;
    }
}

// Names that are not valid UTF-16 (an unpaired surrogate, as Windows allows in
// file names) become text with U+FFFD in its place, never an exception.
TEST(Utf16Decoding, UnpairedSurrogatesBecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string text;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"one, two and three bytes", u"a\u00e9\u20ac", "a\xc3\xa9\xe2\x82\xac"},
        {"surrogate pair", u"\U0001D11E", "\xf0\x9d\x84\x9e"},
        {"lone high surrogate", {u'a', char16_t(0xD800), u'z'}, "a" + R + "z"},
        {"lone low surrogate", {char16_t(0xDC00), u'z'}, R + "z"},
        {"high surrogate at the end", {u'a', char16_t(0xDBFF)}, "a" + R},
        {"two high surrogates then a low",
         {char16_t(0xD800), char16_t(0xD834), char16_t(0xDD1E)},
         R + "\xf0\x9d\x84\x9e"},
        {"reversed pair", {char16_t(0xDC00), char16_t(0xD800)}, R + R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::decode_utf16_lossy(c.units), c.text) << c.name;
        EXPECT_TRUE(text::is_valid_utf8(text::decode_utf16_lossy(c.units))) << c.name;
    }
}

}  // namespace
}  // namespace zeld::http
