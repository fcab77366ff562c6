#pragma once

// Starting Windows programs from the tests: with standard output and error read
// through a pipe until the program ends, or without any standard handles (as a
// program started from the desktop has them).

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace zeld::testing_support {

inline constexpr DWORD kProgramExitWaitMs = 60'000;

struct Finished {
    DWORD status = STILL_ACTIVE;
    std::string output;  // standard output and standard error together
};

// One environment variable set for the programs started while it lives.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        ::SetEnvironmentVariableW(name_, value.c_str());
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

inline std::wstring command_line(const std::filesystem::path& program,
                                 const std::vector<std::wstring>& arguments) {
    std::wstring command = L"\"" + program.wstring() + L"\"";
    for (const auto& argument : arguments) command += L" " + argument;
    return command;
}

inline DWORD wait_for_exit(HANDLE process) {
    EXPECT_EQ(::WaitForSingleObject(process, kProgramExitWaitMs), WAIT_OBJECT_0);
    DWORD status = STILL_ACTIVE;
    ::GetExitCodeProcess(process, &status);
    return status;
}

// What `process` writes into the pipe `read_end` until it ends (or for at most
// kProgramExitWaitMs). A process it started that keeps the pipe open does not
// hold the reader: the writes of `process` are all in the pipe once it has ended.
inline std::string read_until_exit(HANDLE read_end, HANDLE process) {
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramExitWaitMs);
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) break;  // every writer gone
        if (available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!::ReadFile(read_end, chunk.data(), available, &got, nullptr)) break;
            output.append(chunk.data(), got);
            continue;
        }
        if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            if (::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0)
                continue;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        ::WaitForSingleObject(process, 20);
    }
    return output;
}

// Runs `program` with `arguments` (the environment inherited) and reads its
// standard output and error until it ends.
inline Finished run_program(const std::filesystem::path& program,
                            const std::vector<std::wstring>& arguments = {}) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    std::wstring command = command_line(program, arguments);
    const BOOL started = ::CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
                                          0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(write_end);
    Finished finished;
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        ::CloseHandle(read_end);
        return finished;
    }
    finished.output = read_until_exit(read_end, process.hProcess);
    finished.status = wait_for_exit(process.hProcess);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(read_end);
    return finished;
}

// Runs `program` without standard handles and without waiting; the caller owns
// the returned handles.
inline std::optional<PROCESS_INFORMATION> start_without_standard_handles(
    const std::filesystem::path& program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three null
    PROCESS_INFORMATION process{};
    std::wstring command = command_line(program, {});
    if (!::CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        return std::nullopt;
    }
    return process;
}

}  // namespace zeld::testing_support
