/*
 * Turns a port into its strict text form and back, and keeps that text in a file of the data home.
 * Reading and writing share the form, so a port from 1 to 65535 comes back unchanged, and text of
 * another shape counts as no remembered port.
 */
#include "paths/sidecar_port.h"

#include "paths/file_names.h"
#include "platform/regular_file.h"
#include "text/numbers.h"

namespace zeld::paths {
namespace {

constexpr std::size_t kMaxPortDigits = 5;
// More than the longest valid text ("65535\n").
constexpr std::size_t kPortFileReadLimit = 16;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string sidecar_port_text(std::uint16_t port) { return std::to_string(port) + "\n"; }

std::optional<std::uint16_t> sidecar_port_from_text(std::string_view text) {
    // Drops one line feed only; a second one stays and fails the digit check below.
    if (text.ends_with('\n')) text.remove_suffix(1);
    // Refusing a leading zero also rules out port 0. A text such as "65536" still passes here, so
    // the upper bound rests on the 16-bit parse.
    if (text.empty() || text.size() > kMaxPortDigits || text.front() == '0') return std::nullopt;
    for (const char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
    }
    return text::parse_number<std::uint16_t>(text);
}

std::optional<std::uint16_t> remembered_sidecar_port(const std::filesystem::path& data_home) {
    // A longer file is no port, and is not read.
    const auto text = platform::read_small_regular_file(data_home / kSidecarPortFile, kPortFileReadLimit);
    if (!text) return std::nullopt;
    return sidecar_port_from_text(*text);
}

std::expected<void, platform::SystemError> remember_sidecar_port(const std::filesystem::path& data_home,
                                                                 std::uint16_t port) {
    return platform::replace_file(data_home / kSidecarPortFile, data_home / kSidecarPortTemporaryFile,
                                  sidecar_port_text(port), platform::NewFileAccess::Everyone);
}

}  // namespace zeld::paths
