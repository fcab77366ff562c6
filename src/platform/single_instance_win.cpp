#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/open_file.h"
#include "platform/single_instance.h"
#include "platform/windows_support_win.h"

// The guard is a named mutex in the session's namespace; the first instance also
// serves a named pipe on which later launches ask it to show itself. Both admit
// the current user only and are owned by that user. The pipe has one instance,
// made with the first-instance flag: a name someone else made first is never
// served, and a pipe owned by another user is never taken for this user's zeld.

namespace zeld::platform {
namespace {

constexpr char kActivateRequest = 'A';
constexpr char kActivatedAnswer = 'K';
constexpr DWORD kConnectWaitMs = 2000;
constexpr int kConnectAttempts = 40;  // the primary may be between its mutex and its pipe
constexpr auto kConnectInterval = std::chrono::milliseconds(50);
// How long one side of the hand-over waits for the other's byte.
constexpr auto kHandOverLimit = std::chrono::seconds(5);
// How long a cancelled transfer may take to finish before it is left to the system.
constexpr DWORD kCancelLimitMs = 1000;
constexpr DWORD kPipeBufferBytes = 16;

std::wstring session_suffix() {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return L"-" + std::to_wstring(session);
}

std::wstring mutex_name(const std::string& identifier) {
    return L"Local\\" + win::to_wide(identifier) + L".instance";
}

std::wstring pipe_name(const std::string& identifier) {
    return L"\\\\.\\pipe\\" + win::to_wide(identifier) + L".instance" + session_suffix();
}

// The SID of the user this process runs as.
std::expected<std::vector<std::byte>, SystemError> current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::unexpected(SystemError::last());
    const OpenFile owned_token = win::owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> user(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size))
        return std::unexpected(SystemError::last());
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    std::vector<std::byte> copy(::GetLengthSid(sid));
    if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid))
        return std::unexpected(SystemError::last());
    return copy;
}

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// A security descriptor that makes the current user the owner and the only one
// admitted, with full access.
class UserOnlySecurity {
public:
    static std::expected<UserOnlySecurity, SystemError> make() {
        auto sid = current_user_sid();
        if (!sid) return std::unexpected(sid.error());
        wchar_t* sid_text = nullptr;
        if (!::ConvertSidToStringSidW(sid->data(), &sid_text)) return std::unexpected(SystemError::last());
        const std::unique_ptr<wchar_t, LocalFreeDeleter> owned_text(sid_text);
        const std::wstring sddl = L"O:" + std::wstring(sid_text) + L"D:P(A;;GA;;;" + sid_text + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                    &descriptor, nullptr))
            return std::unexpected(SystemError::last());
        return UserOnlySecurity(descriptor);
    }

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    explicit UserOnlySecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor;
        attributes_.bInheritHandle = FALSE;
    }

    std::unique_ptr<void, LocalFreeDeleter> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

// True when the object behind `handle` is owned by the current user.
bool owned_by_current_user(HANDLE handle) {
    const auto user = current_user_sid();
    if (!user) return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreeDeleter> owned_descriptor(descriptor);
    return owner && ::EqualSid(owner, const_cast<std::byte*>(user->data()));
}

// One overlapped transfer of one byte, with its own buffer and event. Made on its
// own: a cancelled transfer the system has not finished within
// kCancelLimitMs is left to the system, which may still write to it, and never freed.
struct ByteTransfer {
    OpenFile event;
    OVERLAPPED overlapped{};
    char byte = 0;
};

// An overlapped read or write of one byte on `pipe` (`operation` starts it on the
// transfer's buffer) that may take until `deadline`; cancelled when it does not
// finish by then. Never waits without a bound, also when the cancellation does not
// finish. True when the byte went.
template <typename Operation>
bool one_byte_until(HANDLE pipe, char& byte, Operation operation,
                    std::chrono::steady_clock::time_point deadline) {
    auto transfer = std::make_unique<ByteTransfer>();
    transfer->event = win::owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!transfer->event.is_open()) return false;
    transfer->overlapped.hEvent = win::as_handle(transfer->event.fd());
    transfer->byte = byte;
    if (!operation(&transfer->byte, &transfer->overlapped) && ::GetLastError() != ERROR_IO_PENDING)
        return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD wait_ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    if (::WaitForSingleObject(transfer->overlapped.hEvent, wait_ms) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &transfer->overlapped);
        if (::WaitForSingleObject(transfer->overlapped.hEvent, kCancelLimitMs) != WAIT_OBJECT_0) {
            (void)transfer.release();  // still the system's
        }
        return false;
    }
    DWORD count = 0;
    const bool went = ::GetOverlappedResult(pipe, &transfer->overlapped, &count, FALSE) && count == 1;
    byte = transfer->byte;
    return went;
}

bool read_byte(HANDLE pipe, char& byte, std::chrono::steady_clock::time_point deadline) {
    return one_byte_until(
        pipe, byte,
        [pipe](char* buffer, OVERLAPPED* overlapped) {
            return ::ReadFile(pipe, buffer, 1, nullptr, overlapped);
        },
        deadline);
}

bool write_byte(HANDLE pipe, char byte, std::chrono::steady_clock::time_point deadline) {
    return one_byte_until(
        pipe, byte,
        [pipe](char* buffer, OVERLAPPED* overlapped) {
            return ::WriteFile(pipe, buffer, 1, nullptr, overlapped);
        },
        deadline);
}

// Waits for the next client on the pipe's one instance; false when the pipe broke.
bool wait_for_client(HANDLE pipe) {
    const OpenFile event = win::owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.is_open()) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = win::as_handle(event.fd());
    if (::ConnectNamedPipe(pipe, &overlapped)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;
    DWORD ignored = 0;
    return ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE) != FALSE;
}

// One client after another on the same instance: while it exists nobody else can
// make an instance of the name. A client that does not send its request in time
// is dropped.
[[noreturn]] void answer_activations(OpenFile pipe_handle, const std::function<void()>& on_activate) {
    const HANDLE pipe = win::as_handle(pipe_handle.fd());
    for (;;) {
        if (!wait_for_client(pipe)) {
            ::DisconnectNamedPipe(pipe);
            std::this_thread::sleep_for(kConnectInterval);
            continue;
        }
        char request = 0;
        if (read_byte(pipe, request, std::chrono::steady_clock::now() + kHandOverLimit) &&
            request == kActivateRequest) {
            on_activate();
            write_byte(pipe, kActivatedAnswer, std::chrono::steady_clock::now() + kHandOverLimit);
            ::FlushFileBuffers(pipe);
        }
        ::DisconnectNamedPipe(pipe);
    }
}

std::expected<InstanceRole, SystemError> become_primary(const std::wstring& name,
                                                        std::function<void()> on_activate) {
    auto security = UserOnlySecurity::make();
    if (!security) return std::unexpected(security.error());
    OpenFile pipe = win::owned(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBufferBytes,
        kPipeBufferBytes, 0, security->attributes()));
    // The name exists already: made by someone else, it is not ours to serve.
    if (!pipe.is_open()) return std::unexpected(SystemError::last());
    try {
        std::thread([pipe = std::move(pipe), on_activate = std::move(on_activate)]() mutable {
            answer_activations(std::move(pipe), on_activate);
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(SystemError::from_error_code(error.code()));
    }
    return InstanceRole::Primary;
}

// Asks the first instance, found on the pipe, to show itself. The first instance
// may take the foreground (Windows refuses it otherwise, flashing its task bar
// button). A first instance that does not answer in time is left alone: this
// launch ends all the same.
std::expected<InstanceRole, SystemError> ask_to_show(HANDLE pipe) {
    if (!owned_by_current_user(pipe))
        return std::unexpected(SystemError::fixed("the single-instance pipe belongs to another user"));
    ULONG server = 0;
    if (::GetNamedPipeServerProcessId(pipe, &server)) ::AllowSetForegroundWindow(server);
    const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
    char answer = 0;
    if (write_byte(pipe, kActivateRequest, deadline)) read_byte(pipe, answer, deadline);
    return InstanceRole::HandedOver;
}

std::expected<InstanceRole, SystemError> hand_over(const std::wstring& name) {
    DWORD last_error = ERROR_FILE_NOT_FOUND;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // Identification only: the server may learn who asks, never act as this user.
        const HANDLE pipe =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            const OpenFile owner = win::owned(pipe);
            return ask_to_show(pipe);
        }
        last_error = ::GetLastError();
        if (last_error == ERROR_PIPE_BUSY)
            ::WaitNamedPipeW(name.c_str(), kConnectWaitMs);
        else
            std::this_thread::sleep_for(kConnectInterval);
    }
    return std::unexpected(SystemError::from_code(static_cast<int>(last_error)));
}

}  // namespace

std::expected<std::string, SystemError> single_instance_dir(const std::string&) {
    return std::string("\\\\.\\pipe");
}

std::expected<InstanceRole, SystemError> claim_single_instance(const std::string& identifier,
                                                               std::function<void()> on_activate) {
    auto security = UserOnlySecurity::make();
    if (!security) return std::unexpected(security.error());
    // The mutex handle stays open for the life of the process.
    const HANDLE mutex = ::CreateMutexW(security->attributes(), FALSE, mutex_name(identifier).c_str());
    if (mutex == nullptr) return std::unexpected(SystemError::last());
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
        return become_primary(pipe_name(identifier), std::move(on_activate));
    ::CloseHandle(mutex);
    return hand_over(pipe_name(identifier));
}

}  // namespace zeld::platform
