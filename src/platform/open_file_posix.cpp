/*
 * Closes the descriptor an OpenFile owns, on destruction or before a move assignment replaces it;
 * release gives it up unclosed.
 */
#include <unistd.h>

#include "platform/open_file.h"

namespace zeld::platform {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

int OpenFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace zeld::platform
