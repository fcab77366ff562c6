#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>

#include "platform/system_error.h"

namespace zeld::migrate {

// Asked before each item a copy takes; true ends the copy as cancelled.
using StopCheck = std::function<bool()>;

// One copy of folders, counting the items it leaves out.
//
// Links are never followed: a symbolic link (on Windows also a junction or any
// other name-surrogate reparse point), dangling, looping or pointing anywhere, is
// left out, and so is a pipe, socket or device. An item that cannot be read (a
// file that cannot be opened or read, a folder that cannot be listed, an item
// that vanished) is left out too, leaving nothing of it in the copy. Every item
// left out counts once; what is inside an unreadable folder is not counted.
// Failures to write the copy end it with their error; what was copied stays.
class TreeCopy {
public:
    explicit TreeCopy(StopCheck stop_requested = {}) : stop_requested_(std::move(stop_requested)) {}

    // Copies the folder `source` with everything in it to `destination`,
    // creating missing folders and replacing existing files. True when copied,
    // false when `source` itself was left out.
    std::expected<bool, platform::SystemError> copy_tree(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination);

    // Copies one listed item to `target`: a folder as a tree, a file as a single
    // file replacing an existing one; anything else is left out.
    std::expected<bool, platform::SystemError> copy_item(const std::filesystem::path& item,
                                                         const std::filesystem::path& target);

    std::size_t left_out() const { return left_out_; }

    // True once the stop check ended the copy; its error is then kBootCancelled.
    bool stopped() const { return stopped_; }

private:
    std::expected<bool, platform::SystemError> copy_folder(const std::filesystem::path& source,
                                                           const std::filesystem::path& destination);
    std::expected<bool, platform::SystemError> copy_file(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination);
    bool leave_out();

    StopCheck stop_requested_;
    std::size_t left_out_ = 0;
    bool stopped_ = false;
};

// A whole copy by the rules of TreeCopy, with nothing to stop it.
std::expected<void, platform::SystemError> copy_tree(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

// The system error behind a failed standard file-system call.
platform::SystemError system_error_of(const std::error_code& error);

}  // namespace zeld::migrate
