/*
 * Starts Windows children in two steps, creation while suspended and then release, and makes the
 * pipes that carry their output. Creation turns the launch description into a quoted command line,
 * a sorted environment block and an attribute list naming the handles the child may inherit. A
 * plain spawn resumes the child straight away, while a direct caller of the creation step can act
 * before the child's main thread runs. The child inherits fresh copies of handles, so the
 * originals keep their own inheritance setting.
 */
#include "platform/process_launch_win.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/process_launch.h"
#include "platform/random.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

namespace {

// Two of these flags describe the data passed along: the environment block is made of wide
// characters, and the startup structure is the extended one, whose attribute list would otherwise
// be ignored.
constexpr DWORD kCreationFlags =
    CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
constexpr DWORD kPipeBufferBytes = 64 * 1024;

bool needs_quotes(std::wstring_view argument) {
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

std::wstring upper_name(std::wstring name) {
    if (!name.empty()) {
        ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    }
    return name;
}

// An inheritable copy of a handle of this process, for one child.
std::expected<OpenFile, SystemError> inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    // TRUE makes the copy inheritable; the access rights stay those of the original.
    if (!::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(SystemError::last());
    }
    return win::owned(copy);
}

// A thread attribute list limiting inheritance to the listed handles and, when
// a job is given, placing the child in that job as it is created.
class ChildAttributes {
public:
    // A null job_ stands for "no job" and leaves the job attribute out of the list.
    ChildAttributes(std::vector<HANDLE> handles, std::optional<HANDLE> job)
        : handles_(std::move(handles)), job_(job.value_or(nullptr)) {}
    ~ChildAttributes() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    ChildAttributes(const ChildAttributes&) = delete;
    ChildAttributes& operator=(const ChildAttributes&) = delete;

    // Builds the list in storage_ and returns a pointer into it, so the result is valid only while
    // this object lives.
    std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, SystemError> get() {
        // The list is sized for exactly the attributes set below: the handles, plus the job if
        // there is one.
        const DWORD count = job_ ? 2 : 1;
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        // The call above has no buffer and is expected to fail; it only reports the size needed.
        storage_ = std::make_unique<std::byte[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!::InitializeProcThreadAttributeList(list, count, 0, &size))
            return std::unexpected(SystemError::last());
        // Set only once initialization has succeeded, so the destructor never deletes a list that
        // was not initialized.
        list_ = list;
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(SystemError::last());
        }
        if (job_ && !::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_,
                                                 nullptr, nullptr)) {
            return std::unexpected(SystemError::last());
        }
        return list_;
    }

private:
    // The attribute list refers to the handle array and the job by address instead of copying
    // them, so both are members that live as long as the list.
    std::vector<HANDLE> handles_;
    HANDLE job_ = nullptr;
    std::unique_ptr<std::byte[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::filesystem::path absolute_program(const std::filesystem::path& program) {
    // A relative program names a file below this process's current folder, not
    // below the child's working folder.
    std::error_code error;
    auto absolute = std::filesystem::absolute(program, error);
    return error ? program : absolute;
}

// The process id separates processes and the counter separates calls within this one, so those two
// keep names apart even if the result of the random fill, which is ignored, is a failure.
std::wstring unique_pipe_name() {
    static std::atomic<unsigned> counter{0};
    std::array<std::byte, 8> salt{};
    (void)fill_random(salt);
    std::uint64_t salt_value = 0;
    // Packs the bytes with the first one highest: 01 followed by 02 gives 0x0102.
    for (const std::byte b : salt) salt_value = (salt_value << 8) | std::to_integer<unsigned>(b);
    return L"\\\\.\\pipe\\zeld-output-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(salt_value);
}

}  // namespace

namespace win {

// Holds back each run of backslashes until the next character shows how to write it. For x\"y, the
// one backslash before the quote becomes 1 * 2 + 1 = 3, giving "x\\\"y". For C:\my dir\, the first
// backslash stays single and the last is doubled, so that it does not escape the closing quote.
std::wstring quote_argument(std::wstring_view argument) {
    if (!needs_quotes(argument)) return std::wstring(argument);
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; others stay.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Before the closing quote, backslashes are doubled.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// The program is written as given, not made absolute, so this is the name the child sees for
// itself.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // The program name is split by simpler rules: quotes delimit it, nothing escapes.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const auto& argument : arguments) {
        line.push_back(L' ');
        line += quote_argument(to_wide(argument));
    }
    return line;
}

std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& environment) {
    // The map does both jobs of the block's rules: its key order sorts the names, and try_emplace
    // ignores a key already present. Given Path=a and then PATH=b, both have the key PATH and only
    // "Path=a" remains.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> by_name;  // upper-case name -> as given
    for (const auto& [name, value] : environment) {
        if (name.empty() || name.find('=') != std::string::npos) continue;
        std::wstring wide_name = to_wide(name);
        by_name.try_emplace(upper_name(wide_name), wide_name, to_wide(value));
    }
    std::wstring block;
    for (const auto& [key, entry] : by_name) {
        block += entry.first + L"=" + entry.second;
        block.push_back(L'\0');
    }
    // Entries bring their own terminator, so only an empty block needs this extra null before the
    // final one.
    if (block.empty()) block.push_back(L'\0');  // an empty block is two nulls
    block.push_back(L'\0');
    return block;
}

std::expected<SuspendedChild, SystemError> create_suspended(const ProcessSpec& launch_spec,
                                                            NativeHandle stdout_handle,
                                                            NativeHandle stderr_handle,
                                                            std::optional<NativeHandle> job) {
    // A failed copy of an output handle ends the launch, whereas a failed copy of standard input
    // below only leaves the child without one.
    auto child_stdout = inheritable_copy(as_handle(stdout_handle));
    if (!child_stdout) return std::unexpected(child_stdout.error());
    auto child_stderr = inheritable_copy(as_handle(stderr_handle));
    if (!child_stderr) return std::unexpected(child_stderr.error());
    std::vector<HANDLE> inherited{as_handle(child_stdout->fd()), as_handle(child_stderr->fd())};
    // Standard input is shared with this process when it has one.
    OpenFile child_stdin;
    const HANDLE own_stdin = ::GetStdHandle(STD_INPUT_HANDLE);
    // The system returns null when there is no standard input and INVALID_HANDLE_VALUE when the
    // query fails.
    if (own_stdin != nullptr && own_stdin != INVALID_HANDLE_VALUE) {
        if (auto copy = inheritable_copy(own_stdin)) {
            child_stdin = std::move(*copy);
            inherited.push_back(as_handle(child_stdin.fd()));
        }
    }
    // Must stay alive until CreateProcessW has returned, because the startup structure points into
    // it.
    ChildAttributes attributes(inherited, job ? std::optional(as_handle(*job)) : std::nullopt);
    const auto list = attributes.get();
    if (!list) return std::unexpected(list.error());

    STARTUPINFOEXW startup{};
    // The size is that of the extended structure, as the extended startup flag requires.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_stdin.is_open() ? as_handle(child_stdin.fd()) : nullptr;
    startup.StartupInfo.hStdOutput = as_handle(child_stdout->fd());
    startup.StartupInfo.hStdError = as_handle(child_stderr->fd());
    startup.lpAttributeList = *list;

    // The absolute path selects the file to run, while the command line keeps the program as
    // given.
    const std::filesystem::path program = absolute_program(launch_spec.program);
    // Not const, because CreateProcessW may modify the command line buffer it is given.
    std::wstring line = command_line(launch_spec.program, launch_spec.arguments);
    std::wstring environment = environment_block(launch_spec.environment);
    const std::wstring folder = launch_spec.working_dir.native();
    PROCESS_INFORMATION started{};
    // Handle inheritance has to be on for the handle list to work; the list then narrows it to the
    // copies made above. An empty working folder is passed as null, which gives the child this
    // process's current folder.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, kCreationFlags,
                          environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                          &started)) {
        return std::unexpected(SystemError::last());
    }
    return SuspendedChild{started.dwProcessId, owned(started.hProcess), owned(started.hThread)};
}

// Takes the child by value, so its handles are used up here; true marks the process as a child of
// this one.
Process resume(SuspendedChild child) {
    ::ResumeThread(as_handle(child.thread.fd()));
    return Process(child.id, std::move(child.process), true);
}

}  // namespace win

std::expected<OutputPipe, SystemError> create_output_pipe() {
    // A named pipe, so that the read end can be read with overlapped I/O (and so
    // be cancelled); both ends stay private to this process until a spawn hands
    // a copy of the write end to one child.
    const std::wstring name = unique_pipe_name();
    // One instance at most, and creation fails if the name already exists, so this cannot join a
    // pipe made elsewhere. Without security attributes the handle is not inheritable.
    const HANDLE read_end = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kPipeBufferBytes,
        0, nullptr);
    if (read_end == INVALID_HANDLE_VALUE) return std::unexpected(SystemError::last());
    OpenFile reader = win::owned(read_end);
    // Opening the name connects the only instance, so no other client can take it. This end is not
    // overlapped, which suits a child that writes to its standard output with ordinary blocking
    // calls.
    const HANDLE write_end =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (write_end == INVALID_HANDLE_VALUE) return std::unexpected(SystemError::last());
    return OutputPipe{std::move(reader), win::owned(write_end)};
}

// No job is passed, so nothing needs to happen between creation and resuming.
std::expected<Process, SystemError> spawn_process(const ProcessSpec& launch_spec, NativeHandle stdout_fd,
                                                  NativeHandle stderr_fd) {
    auto child = win::create_suspended(launch_spec, stdout_fd, stderr_fd);
    if (!child) return std::unexpected(child.error());
    return win::resume(std::move(*child));
}

}  // namespace zeld::platform
