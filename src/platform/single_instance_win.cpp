#include <windows.h>

#include <system_error>
#include <thread>

#include "platform/file_lock.h"
#include "platform/single_instance.h"
#include "platform/windows_support_win.h"

// The guard is a named mutex in the session's namespace; the first instance also
// serves a named pipe on which later launches ask it to show itself.

namespace zeld::platform {
namespace {

constexpr char kActivateRequest = 'A';
constexpr char kActivatedAnswer = 'K';
constexpr DWORD kConnectWaitMs = 2000;
constexpr int kConnectAttempts = 40;  // the primary may be between its mutex and its pipe
constexpr auto kConnectInterval = std::chrono::milliseconds(50);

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

void answer_activations(const std::wstring& name, const std::function<void()>& on_activate) {
    for (;;) {
        const HANDLE pipe =
            ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                               PIPE_UNLIMITED_INSTANCES, 16, 16, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            std::this_thread::sleep_for(kConnectInterval);
            continue;
        }
        const OpenFile owner = win::owned(pipe);
        if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) continue;
        char request = 0;
        DWORD got = 0;
        if (!::ReadFile(pipe, &request, 1, &got, nullptr) || got != 1 || request != kActivateRequest)
            continue;
        on_activate();
        DWORD written = 0;
        ::WriteFile(pipe, &kActivatedAnswer, 1, &written, nullptr);
        ::FlushFileBuffers(pipe);
        ::DisconnectNamedPipe(pipe);
    }
}

std::expected<InstanceRole, SystemError> become_primary(const std::wstring& name,
                                                        std::function<void()> on_activate) {
    try {
        std::thread([name, on_activate = std::move(on_activate)] {
            answer_activations(name, on_activate);
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(SystemError::from_error_code(error.code()));
    }
    return InstanceRole::Primary;
}

std::expected<InstanceRole, SystemError> hand_over(const std::wstring& name) {
    DWORD last_error = ERROR_FILE_NOT_FOUND;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        const HANDLE pipe =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            const OpenFile owner = win::owned(pipe);
            DWORD count = 0;
            char answer = 0;
            if (!::WriteFile(pipe, &kActivateRequest, 1, &count, nullptr) || count != 1)
                return std::unexpected(SystemError::last());
            if (!::ReadFile(pipe, &answer, 1, &count, nullptr) || count != 1)
                return std::unexpected(SystemError::last());
            return InstanceRole::HandedOver;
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
    // The mutex handle stays open for the life of the process.
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name(identifier).c_str());
    if (mutex == nullptr) return std::unexpected(SystemError::last());
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
        return become_primary(pipe_name(identifier), std::move(on_activate));
    ::CloseHandle(mutex);
    return hand_over(pipe_name(identifier));
}

}  // namespace zeld::platform
