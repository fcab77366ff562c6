/*
 * Closes the owned handle on destruction or before a move assignment takes another, while release
 * hands it out unclosed and leaves the object empty.
 */
#include <windows.h>

#include "platform/open_file.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (is_open()) ::CloseHandle(win::as_handle(fd_));
        fd_ = other.release();
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (is_open()) ::CloseHandle(win::as_handle(fd_));
}

NativeHandle OpenFile::release() {
    const NativeHandle fd = fd_;
    fd_ = kNoNativeHandle;
    return fd;
}

}  // namespace zeld::platform
