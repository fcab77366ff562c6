#pragma once

#include <expected>
#include <filesystem>

#include "platform/system_error.h"

namespace zeld::platform {

// An open file descriptor that is closed when this object goes away.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// The declarations below are filled in by the data directory lock.

}  // namespace zeld::platform
