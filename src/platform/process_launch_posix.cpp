/*
 * Creates output pipes and starts children through posix_spawn. The argument and environment texts
 * are built first; then a list of file actions, run in the child in the order added, sets up its
 * descriptors and folder before the program is executed.
 */
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>

#include "platform/posix_support_posix.h"
#include "platform/process_launch.h"

namespace zeld::platform {

std::expected<OutputPipe, SystemError> create_output_pipe() {
    int fds[2];
    // Setting close-on-exec within the call leaves no moment in which a spawn on another thread
    // could inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError::last());
    return OutputPipe{OpenFile(fds[0]), OpenFile(fds[1])};
}

std::expected<Process, SystemError> spawn_process(const ProcessSpec& launch_spec, int stdout_fd,
                                                  int stderr_fd) {
    std::vector<std::string> argv_texts{launch_spec.program.string()};
    argv_texts.insert(argv_texts.end(), launch_spec.arguments.begin(), launch_spec.arguments.end());
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : launch_spec.environment) env_texts.push_back(name + "=" + value);
    auto argv = posix::c_strings(argv_texts);
    auto envp = posix::c_strings(env_texts);
    // A relative program names a file below this process's current folder, not
    // below the child's working folder.
    std::error_code path_error;
    const std::filesystem::path program = std::filesystem::absolute(launch_spec.program, path_error);
    const std::string program_text = path_error ? launch_spec.program.string() : program.string();

    posix::SpawnFileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), stderr_fd, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(actions.get(), launch_spec.working_dir.c_str());
    // Comes after both dup2 actions, since it closes everything from descriptor 3 up, which can
    // include the descriptors they copy from.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    const posix::CleanSpawnAttributes attributes;

    pid_t pid = 0;
    const int result =
        ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (result != 0) return std::unexpected(SystemError::from_code(result));
    return child_process(static_cast<ProcessId>(pid));
}

}  // namespace zeld::platform
