#include "migrate/path_text.h"

namespace zeld::migrate {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// How many bytes at `at` form the longest prefix of a well-formed UTF-8 sequence,
// and whether that prefix is a whole sequence. An ill-formed prefix is replaced
// by one U+FFFD (the "maximal subpart" practice).
struct SequenceScan {
    std::size_t length;
    bool complete;
};

SequenceScan scan_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) return {k, false};
        const unsigned char next = byte(at + k);
        const bool in_range = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        if (!in_range) return {k, false};
    }
    return {length, true};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto scan = scan_sequence(bytes, at);
        if (scan.complete) {
            text.append(bytes.substr(at, scan.length));
        } else {
            text.append(kReplacementCharacter);
        }
        at += scan.length;
    }
    return text;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace zeld::migrate
