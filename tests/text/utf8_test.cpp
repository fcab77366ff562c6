// UTF-8 checking and lossy decoding of UTF-8 and UTF-16.

#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zeld::text {
namespace {

// Feeds tables of ill-formed and well-formed input to the lossy UTF-8 and UTF-16 decoders and
// compares the result with the UTF-8 expected for it. In the UTF-8 table the expected text also
// serves as the verdict for is_valid_utf8: a row whose text equals its bytes is valid, so there is
// no separate flag. Both tests pass the decoded text back to is_valid_utf8, which ties the
// decoders to the checker.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::string text;
};

// U+FFFD as UTF-8.
const std::string R = "\xEF\xBF\xBD";

// One U+FFFD stands for the longest run that could still begin a character. F0 9F 98 is such a
// run, so its three bytes give one; in E0 80 AF the 80 cannot follow E0, so each byte gives its
// own.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
    // A hex escape swallows every hex digit after it, so "\x80" and "b" have to stay separate
    // literals.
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
        EXPECT_EQ(decode_utf8_lossy(bytes), text) << name;
        EXPECT_EQ(is_valid_utf8(bytes), bytes == text) << name;
        EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(bytes))) << name;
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
        EXPECT_EQ(decode_utf16_lossy(c.units), c.text) << c.name;
        EXPECT_TRUE(is_valid_utf8(decode_utf16_lossy(c.units))) << c.name;
    }
}

}  // namespace
}  // namespace zeld::text
