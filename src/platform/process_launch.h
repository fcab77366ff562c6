#pragma once

// Starting a child process: what it is started with, the pipes for its output,
// and the start itself.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/open_file.h"
#include "platform/process.h"
#include "platform/system_error.h"

namespace zeld::platform {

// What a child process is started with. The environment is complete: nothing of
// the calling process's environment is added to it.
struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program itself
    std::filesystem::path working_dir;
    std::vector<std::pair<std::string, std::string>> environment;
};

// A one-way pipe for a child's output. Both ends are closed on exec in this
// process; the child gets its end as a standard stream.
struct OutputPipe {
    OpenFile read_end;
    OpenFile write_end;
};
std::expected<OutputPipe, SystemError> create_output_pipe();

// Starts `launch_spec` as a child of this process in a session of its own, with an empty
// signal mask and every signal at its default action, standard input shared with
// this process and standard output / error connected to the given descriptors.
// No other descriptor of this process reaches the child.
std::expected<Process, SystemError> spawn_process(const ProcessSpec& launch_spec, NativeHandle stdout_fd,
                                                  NativeHandle stderr_fd);

}  // namespace zeld::platform
