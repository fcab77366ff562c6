#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/process.h"
#include "platform/process_launch_win.h"
#include "platform/random.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

namespace {

constexpr DWORD kCreationFlags =
    CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
constexpr DWORD kPipeBufferBytes = 64 * 1024;
constexpr DWORD kProcessAccess = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE;
constexpr std::chrono::seconds kTaskkillWait{30};
constexpr wchar_t kTaskkillProgram[] = L"taskkill.exe";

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
    if (!::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(SystemError::last());
    }
    return win::owned(copy);
}

// A thread attribute list limiting inheritance to the listed handles and, when
// a job is given, placing the child in that job as it is created.
class ChildAttributes {
public:
    ChildAttributes(std::vector<HANDLE> handles, std::optional<HANDLE> job)
        : handles_(std::move(handles)), job_(job.value_or(nullptr)) {}
    ~ChildAttributes() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    ChildAttributes(const ChildAttributes&) = delete;
    ChildAttributes& operator=(const ChildAttributes&) = delete;

    std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, SystemError> get() {
        const DWORD count = job_ ? 2 : 1;
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_ = std::make_unique<std::byte[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!::InitializeProcThreadAttributeList(list, count, 0, &size))
            return std::unexpected(SystemError::last());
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
    std::vector<HANDLE> handles_;
    HANDLE job_ = nullptr;
    std::unique_ptr<std::byte[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::optional<std::uint64_t> creation_time_of(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::filesystem::path absolute_program(const std::filesystem::path& program) {
    // A relative program names a file below this process's current folder, not
    // below the child's working folder.
    std::error_code error;
    auto absolute = std::filesystem::absolute(program, error);
    return error ? program : absolute;
}

std::wstring unique_pipe_name() {
    static std::atomic<unsigned> counter{0};
    std::array<std::byte, 8> salt{};
    (void)fill_random(salt);
    std::uint64_t salt_value = 0;
    for (const std::byte b : salt) salt_value = (salt_value << 8) | std::to_integer<unsigned>(b);
    return L"\\\\.\\pipe\\zeld-output-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(salt_value);
}

struct ProcessEntry {
    ProcessId id;
    ProcessId parent;
};

std::vector<ProcessEntry> process_list() {
    std::vector<ProcessEntry> entries;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return entries;
    const OpenFile owner = win::owned(snapshot);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    }
    return entries;
}

// A live process of the tree, opened, with its creation time.
struct TreeMember {
    ProcessId id;
    OpenFile handle;
    std::uint64_t created;
};

std::optional<TreeMember> open_member(ProcessId id) {
    const HANDLE handle = ::OpenProcess(kProcessAccess, FALSE, id);
    if (handle == nullptr) return std::nullopt;
    TreeMember member{id, win::owned(handle), 0};
    const auto created = creation_time_of(handle);
    if (!created || ::WaitForSingleObject(handle, 0) != WAIT_TIMEOUT) return std::nullopt;
    member.created = *created;
    return member;
}

// The processes below `root`, top-down. A parent id is only a number that may
// have been reused, so a child must have started after its parent.
std::vector<TreeMember> collect_tree(ProcessId root, bool include_root) {
    std::multimap<ProcessId, ProcessId> children;
    for (const auto& entry : process_list()) {
        if (entry.id != entry.parent) children.emplace(entry.parent, entry.id);
    }
    std::vector<TreeMember> members;
    auto root_member = open_member(root);
    if (!root_member) return members;
    std::set<ProcessId> seen{root};
    std::vector<std::size_t> queue;
    const std::uint64_t root_created = root_member->created;
    members.push_back(std::move(*root_member));
    queue.push_back(0);
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const ProcessId parent = members[queue[next]].id;
        const std::uint64_t parent_created = members[queue[next]].created;
        const auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            if (!seen.insert(it->second).second) continue;
            auto member = open_member(it->second);
            if (!member || member->created < parent_created || member->created < root_created) continue;
            members.push_back(std::move(*member));
            queue.push_back(members.size() - 1);
        }
    }
    if (!include_root) members.erase(members.begin());
    return members;
}

// Where a 64-bit process keeps its environment block: its PEB points to its
// parameters (RTL_USER_PROCESS_PARAMETERS), which hold the block's address and,
// from Windows 8 on, its size in bytes, at these offsets. Length says how much of
// the parameters there is.
constexpr std::uintptr_t kParametersInPeb = 0x20;
constexpr std::uintptr_t kParametersLengthInParameters = 0x04;
constexpr std::uintptr_t kEnvironmentInParameters = 0x80;
constexpr std::uintptr_t kEnvironmentSizeInParameters = 0x3F0;
static_assert(sizeof(void*) == 8, "the offsets are those of 64-bit processes");
static_assert(offsetof(PEB, ProcessParameters) == kParametersInPeb);
static_assert(offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine) + sizeof(UNICODE_STRING) ==
              kEnvironmentInParameters);

// The most of another process's environment block that is read: Windows allows
// 32,767 characters for one variable and sets no limit for the block; the
// sidecar's block, a few dozen allowed variables, stays far below this.
constexpr std::size_t kEnvironmentBlockLimitBytes = 1'048'576;

// Reading another process's memory: the limited query right where it is
// enough, the full one where the system asks for it (the basic information on
// older systems; the layout of its memory, on Wine also).
constexpr DWORD kEnvironmentReadAccess[] = {PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ,
                                            PROCESS_QUERY_INFORMATION | PROCESS_VM_READ};
constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022L);

// Why a process's environment block was not read: Denied when the access right
// the process was opened with is not enough.
enum class BlockReadFailure { Denied, Failed };

template <typename T>
using BlockRead = std::expected<T, BlockReadFailure>;

BlockRead<void> read_memory(HANDLE process, std::uintptr_t address, void* into, std::size_t size) {
    SIZE_T read = 0;
    if (::ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), into, size, &read) && read == size) {
        return {};
    }
    return std::unexpected(BlockReadFailure::Failed);
}

template <typename T>
BlockRead<T> read_value(HANDLE process, std::uintptr_t address) {
    T value{};
    if (auto read = read_memory(process, address, &value, sizeof value); !read) {
        return std::unexpected(read.error());
    }
    return value;
}

// NtQueryInformationProcess, looked up in ntdll.dll, which the system maps into
// every process before anything else: never imported, since the program imports
// known DLLs only and ntdll is none.
using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

QueryInformationProcess query_information_process() {
    static const QueryInformationProcess function = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        if (ntdll == nullptr) return QueryInformationProcess{};
        return reinterpret_cast<QueryInformationProcess>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationProcess")));
    }();
    return function;
}

BlockRead<std::uintptr_t> peb_address(HANDLE process) {
    const auto query = query_information_process();
    if (query == nullptr) return std::unexpected(BlockReadFailure::Failed);
    PROCESS_BASIC_INFORMATION basic{};
    const NTSTATUS status = query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr);
    if (status == kStatusAccessDenied) return std::unexpected(BlockReadFailure::Denied);
    if (status < 0 || basic.PebBaseAddress == nullptr) return std::unexpected(BlockReadFailure::Failed);
    return reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress);
}

// How many bytes from `address` on are committed and readable in one region.
BlockRead<std::size_t> readable_bytes_from(HANDLE process, std::uintptr_t address) {
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQueryEx(process, reinterpret_cast<LPCVOID>(address), &region, sizeof region) !=
        sizeof region) {
        return std::unexpected(::GetLastError() == ERROR_ACCESS_DENIED ? BlockReadFailure::Denied
                                                                       : BlockReadFailure::Failed);
    }
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
        return std::unexpected(BlockReadFailure::Failed);
    }
    return reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize - address;
}

// The size in bytes of the environment block at `environment`: as the
// parameters give it, or, where they have no size, what of the block's region
// is readable, at most the limit.
BlockRead<std::size_t> environment_block_size(HANDLE process, std::uintptr_t parameters,
                                              std::uintptr_t environment) {
    const auto length = read_value<ULONG>(process, parameters + kParametersLengthInParameters);
    if (!length) return std::unexpected(length.error());
    if (*length >= kEnvironmentSizeInParameters + sizeof(SIZE_T)) {
        const auto size = read_value<SIZE_T>(process, parameters + kEnvironmentSizeInParameters);
        if (!size) return std::unexpected(size.error());
        if (*size != 0) return *size;
    }
    const auto readable = readable_bytes_from(process, environment);
    if (!readable) return std::unexpected(readable.error());
    return std::min(*readable, kEnvironmentBlockLimitBytes);
}

// The environment block of a 64-bit process, read from its memory; fails when
// it is larger than the limit. A 32-bit process (WOW64) keeps its parameters in
// a layout of its own: not read.
BlockRead<std::wstring> read_environment_block(HANDLE process) {
    BOOL wow64 = FALSE;
    if (!::IsWow64Process(process, &wow64) || wow64) return std::unexpected(BlockReadFailure::Failed);
    const auto peb = peb_address(process);
    if (!peb) return std::unexpected(peb.error());
    const auto parameters = read_value<std::uintptr_t>(process, *peb + kParametersInPeb);
    if (!parameters || *parameters == 0) return std::unexpected(BlockReadFailure::Failed);
    const auto environment = read_value<std::uintptr_t>(process, *parameters + kEnvironmentInParameters);
    if (!environment || *environment == 0) return std::unexpected(BlockReadFailure::Failed);
    const auto size = environment_block_size(process, *parameters, *environment);
    if (!size) return std::unexpected(size.error());
    if (*size > kEnvironmentBlockLimitBytes) return std::unexpected(BlockReadFailure::Failed);
    std::wstring block(*size / sizeof(wchar_t), L'\0');
    if (auto read = read_memory(process, *environment, block.data(), block.size() * sizeof(wchar_t)); !read) {
        return std::unexpected(read.error());
    }
    return block;
}

// The environment block of the process `id`, opened with the least access
// that reads it.
std::optional<std::wstring> environment_block_of(ProcessId id) {
    for (const DWORD access : kEnvironmentReadAccess) {
        const HANDLE handle = ::OpenProcess(access, FALSE, id);
        if (handle == nullptr) return std::nullopt;
        const OpenFile owner = win::owned(handle);
        auto block = read_environment_block(handle);
        if (block) return std::move(*block);
        if (block.error() != BlockReadFailure::Denied) return std::nullopt;
    }
    return std::nullopt;
}

// Environment names compare as Windows compares them: without regard to case.
bool same_variable_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// The value of `name` in an environment block: entries "NAME=value" (a name may
// start with "=", as the hidden "=C:" entries do), each ended by a null, the
// block by an empty entry. Nothing when the block has no such entry or no end.
std::optional<std::wstring_view> block_value(std::wstring_view block, std::wstring_view name) {
    std::optional<std::wstring_view> found;
    while (true) {
        const auto end = block.find(L'\0');
        if (end == std::wstring_view::npos) return std::nullopt;
        if (end == 0) return found;
        const std::wstring_view entry = block.substr(0, end);
        const auto equals = entry.find(L'=', 1);
        if (!found && equals != std::wstring_view::npos &&
            same_variable_name(entry.substr(0, equals), name)) {
            found = entry.substr(equals + 1);
        }
        block.remove_prefix(end + 1);
    }
}

// taskkill /PID {root} /T /F, without a console window, its output going
// nowhere; waits for it to end. Its exit status does not matter.
std::expected<void, SystemError> run_taskkill(ProcessId root) {
    const std::filesystem::path program = win::system_folder_program(kTaskkillProgram);
    std::wstring line = win::command_line(program, {"/PID", std::to_string(root), "/T", "/F"});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &started)) {
        return std::unexpected(SystemError::last());
    }
    const OpenFile process = win::owned(started.hProcess);
    const OpenFile thread = win::owned(started.hThread);
    ::WaitForSingleObject(started.hProcess,
                          static_cast<DWORD>(std::chrono::milliseconds(kTaskkillWait).count()));
    return {};
}

}  // namespace

namespace win {

namespace {

// The folder a system call fills in, grown until it fits; empty when the call fails.
template <typename Query>
std::filesystem::path queried_folder(Query query) {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = query(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) return {};
        if (length < folder.size()) {
            folder.resize(length);
            return folder;
        }
        folder.resize(length);  // too small: `length` counts the terminating null
    }
}

// A program in `folder`; without the folder, a name that cannot run, never one
// looked up on the search path.
std::filesystem::path program_in(const std::filesystem::path& folder, const wchar_t* name) {
    if (folder.empty()) return {};
    return folder / name;
}

}  // namespace

std::filesystem::path system_folder_program(const wchar_t* name) {
    return program_in(queried_folder(::GetSystemDirectoryW), name);
}

std::filesystem::path windows_folder_program(const wchar_t* name) {
    return program_in(queried_folder(::GetSystemWindowsDirectoryW), name);
}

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
    if (block.empty()) block.push_back(L'\0');  // an empty block is two nulls
    block.push_back(L'\0');
    return block;
}

std::expected<SuspendedChild, SystemError> create_suspended(const ProcessSpec& launch_spec,
                                                            NativeHandle stdout_handle,
                                                            NativeHandle stderr_handle,
                                                            std::optional<NativeHandle> job) {
    auto child_stdout = inheritable_copy(as_handle(stdout_handle));
    if (!child_stdout) return std::unexpected(child_stdout.error());
    auto child_stderr = inheritable_copy(as_handle(stderr_handle));
    if (!child_stderr) return std::unexpected(child_stderr.error());
    std::vector<HANDLE> inherited{as_handle(child_stdout->fd()), as_handle(child_stderr->fd())};
    // Standard input is shared with this process when it has one.
    OpenFile child_stdin;
    const HANDLE own_stdin = ::GetStdHandle(STD_INPUT_HANDLE);
    if (own_stdin != nullptr && own_stdin != INVALID_HANDLE_VALUE) {
        if (auto copy = inheritable_copy(own_stdin)) {
            child_stdin = std::move(*copy);
            inherited.push_back(as_handle(child_stdin.fd()));
        }
    }
    ChildAttributes attributes(inherited, job ? std::optional(as_handle(*job)) : std::nullopt);
    const auto list = attributes.get();
    if (!list) return std::unexpected(list.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_stdin.is_open() ? as_handle(child_stdin.fd()) : nullptr;
    startup.StartupInfo.hStdOutput = as_handle(child_stdout->fd());
    startup.StartupInfo.hStdError = as_handle(child_stderr->fd());
    startup.lpAttributeList = *list;

    const std::filesystem::path program = absolute_program(launch_spec.program);
    std::wstring line = command_line(launch_spec.program, launch_spec.arguments);
    std::wstring environment = environment_block(launch_spec.environment);
    const std::wstring folder = launch_spec.working_dir.native();
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, kCreationFlags,
                          environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                          &started)) {
        return std::unexpected(SystemError::last());
    }
    return SuspendedChild{started.dwProcessId, owned(started.hProcess), owned(started.hThread)};
}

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
    const HANDLE read_end = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kPipeBufferBytes,
        0, nullptr);
    if (read_end == INVALID_HANDLE_VALUE) return std::unexpected(SystemError::last());
    OpenFile reader = win::owned(read_end);
    const HANDLE write_end =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (write_end == INVALID_HANDLE_VALUE) return std::unexpected(SystemError::last());
    return OutputPipe{std::move(reader), win::owned(write_end)};
}

Process::Process(ProcessId id, OpenFile handle, bool is_child)
    : id_(id), handle_(std::move(handle)), is_child_(is_child) {}

bool Process::is_running() const {
    if (id_ == 0 || !handle_.is_open()) return false;
    return ::WaitForSingleObject(win::as_handle(handle_.fd()), 0) == WAIT_TIMEOUT;
}

bool Process::wait_for_exit(std::chrono::milliseconds timeout) const {
    if (!handle_.is_open()) return true;
    return ::WaitForSingleObject(win::as_handle(handle_.fd()), static_cast<DWORD>(timeout.count())) ==
           WAIT_OBJECT_0;
}

void Process::kill() const {
    if (handle_.is_open()) ::TerminateProcess(win::as_handle(handle_.fd()), 1);
}

void Process::reap() const {
    // Windows keeps no zombie: the exit code is only queried, and ignored.
    DWORD code = 0;
    if (handle_.is_open()) ::GetExitCodeProcess(win::as_handle(handle_.fd()), &code);
}

std::expected<Process, SystemError> open_process(ProcessId id) {
    const HANDLE handle = ::OpenProcess(kProcessAccess, FALSE, id);
    if (handle == nullptr) return std::unexpected(SystemError::last());
    return Process(id, win::owned(handle), false);
}

Process child_process(ProcessId id) {
    const HANDLE handle = ::OpenProcess(kProcessAccess, FALSE, id);
    return Process(id, win::owned(handle), true);
}

std::expected<Process, SystemError> spawn_process(const ProcessSpec& launch_spec, NativeHandle stdout_fd,
                                                  NativeHandle stderr_fd) {
    auto child = win::create_suspended(launch_spec, stdout_fd, stderr_fd);
    if (!child) return std::unexpected(child.error());
    return win::resume(std::move(*child));
}

std::optional<std::uint64_t> process_creation_time(ProcessId id) {
    const HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (handle == nullptr) return std::nullopt;
    const OpenFile owner = win::owned(handle);
    return creation_time_of(handle);
}

// Windows has no per-process list of children: every lookup scans a snapshot of
// all processes for their parent ids, whatever `ChildLookup` asks for.
std::vector<ProcessId> child_processes(ProcessId id, ChildLookup) {
    std::vector<ProcessId> children;
    for (const auto& entry : process_list()) {
        if (entry.parent == id && entry.id != id) children.push_back(entry.id);
    }
    return children;
}

std::vector<ProcessId> tree_processes(ProcessId root) {
    std::vector<ProcessId> tree;
    for (const auto& member : collect_tree(root, true)) tree.push_back(member.id);
    return tree;
}

std::size_t kill_tree_pass(ProcessId root, bool include_root, ChildLookup) {
    const auto members = collect_tree(root, include_root);
    for (const auto& member : members) ::TerminateProcess(win::as_handle(member.handle.fd()), 1);
    return members.size();
}

std::expected<void, SystemError> kill_process_tree(ProcessId root, std::chrono::milliseconds timeout,
                                                   ChildLookup) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The tree is listed first: once the root is gone its children can no longer
    // be found by their parent id. taskkill /T ends the tree where it can; what
    // is left (all of it where taskkill has no /T, as on Wine) is ended here.
    auto members = collect_tree(root, true);
    if (members.empty()) {
        // Ended already, or there but not ours to end.
        const HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, root);
        if (handle == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
            return std::unexpected(SystemError::from_code(ERROR_ACCESS_DENIED));
        }
        if (handle != nullptr) ::CloseHandle(handle);
        return {};
    }
    if (auto ran = run_taskkill(root); !ran) return ran;
    while (true) {
        for (const auto& member : members) ::TerminateProcess(win::as_handle(member.handle.fd()), 1);
        const bool all_ended = std::ranges::all_of(members, [](const TreeMember& member) {
            return ::WaitForSingleObject(win::as_handle(member.handle.fd()), 0) != WAIT_TIMEOUT;
        });
        if (all_ended || std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (auto& member : collect_tree(root, false)) members.push_back(std::move(member));
    }
}

// A process handle keeps its id from being given to another process while it
// is open, so the id names the root throughout.
std::expected<void, SystemError> kill_process_tree(const Process& root, std::chrono::milliseconds timeout) {
    return kill_process_tree(root.id(), timeout);
}

// Windows processes have no sessions of this kind.
std::vector<ProcessId> session_processes(ProcessId) { return {}; }

std::optional<std::string> process_environment_value(ProcessId id, std::string_view name) {
    const std::wstring wide_name = win::to_wide(name);
    if (wide_name.empty() || wide_name.find(L'=') != std::wstring::npos) return std::nullopt;
    const auto block = environment_block_of(id);
    if (!block) return std::nullopt;
    const auto value = block_value(*block, wide_name);
    if (!value) return std::nullopt;
    return win::to_utf8_strict(*value);
}

std::optional<std::filesystem::path> current_executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::filesystem::path> current_executable_dir() {
    const auto executable = current_executable_path();
    if (!executable) return std::nullopt;
    return executable->parent_path();
}

}  // namespace zeld::platform
