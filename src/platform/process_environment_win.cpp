#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/process_environment.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

namespace {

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

}  // namespace

std::optional<std::string> process_environment_value(ProcessId id, std::string_view name) {
    const std::wstring wide_name = win::to_wide(name);
    if (wide_name.empty() || wide_name.find(L'=') != std::wstring::npos) return std::nullopt;
    const auto block = environment_block_of(id);
    if (!block) return std::nullopt;
    const auto value = block_value(*block, wide_name);
    if (!value) return std::nullopt;
    return win::to_utf8_strict(*value);
}

}  // namespace zeld::platform
