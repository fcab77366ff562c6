#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zeld::sidecar {

// What a pid file records about a sidecar: the fields the reaping decides by.
struct PidRecord {
    std::uint32_t pid;
    std::uint64_t creation_time;

    friend bool operator==(const PidRecord&, const PidRecord&) = default;
};

// The pid file's text: "{pid}\n{entry path}\n", then "{creation time}\n" when it
// is known. The entry path is written as one line of UTF-8 text (U+FFFD for each
// line feed and each byte sequence that is not UTF-8).
std::string pid_file_text(std::uint32_t pid, const std::filesystem::path& entry,
                          std::optional<std::uint64_t> creation_time);

// The record in a pid file's text. Lines end at "\n" (a "\r" before it is dropped)
// and are trimmed; line 1 is the id and line 3 the creation time (unsigned
// decimal, a leading "+" allowed), line 2 must not be empty. Nothing when a field
// is missing or invalid.
std::optional<PidRecord> parse_pid_file(std::string_view text);

}  // namespace zeld::sidecar
