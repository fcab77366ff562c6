// Reads arbitrary bytes as a pid file, and writes pid files from values taken from
// the input. Checks: any text either gives a record or is refused, and a record
// read from any text reads back unchanged from its own written form; what the
// writer makes of any id, entry path and creation time is UTF-8 text (the reaping
// refuses anything else) that reads back as the same id and creation time, or is
// refused when the creation time is unknown.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "sidecar/pid_file.h"
#include "text/utf8.h"

namespace {

using zeld::fuzz::check;

using zeld::sidecar::parse_pid_file;
using zeld::sidecar::pid_file_text;
using zeld::sidecar::PidRecord;

template <class T>
T take(std::string_view& bytes) {
    T value{};
    const std::size_t count = bytes.size() < sizeof value ? bytes.size() : sizeof value;
    std::memcpy(&value, bytes.data(), count);
    bytes.remove_prefix(count);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto record = parse_pid_file(bytes)) {
        check(parse_pid_file(pid_file_text(record->pid, "/entry.js", record->creation_time)) == record);
    }

    // Entries are the paths the discovery found: absolute, any bytes but NUL.
    std::string_view rest = bytes;
    const auto pid = take<std::uint32_t>(rest);
    const auto creation_time = take<std::uint64_t>(rest);
    std::string entry = "/" + std::string(rest);
    std::erase(entry, '\0');

    const std::string written = pid_file_text(pid, entry, creation_time);
    check(zeld::text::is_valid_utf8(written));
    check(parse_pid_file(written) == PidRecord{pid, creation_time});
    check(!parse_pid_file(pid_file_text(pid, entry, std::nullopt)).has_value());
    return 0;
}
