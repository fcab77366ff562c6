#pragma once

// An owned open file: a descriptor on POSIX, a handle on Windows.

#include "native_handle.h"

namespace zeld::platform {

// An open file descriptor (a handle on Windows) that is closed when this object
// goes away.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(NativeHandle fd) : fd_(is_native_handle(fd) ? fd : kNoNativeHandle) {}
    OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    NativeHandle fd() const { return fd_; }
    bool is_open() const { return is_native_handle(fd_); }
    NativeHandle release();

private:
    NativeHandle fd_ = kNoNativeHandle;
};

}  // namespace zeld::platform
