#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "platform/random.h"
#include "platform/windows_support_win.h"

namespace zeld::platform {

namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng (bcryptprimitives.dll, Windows 10 and later) is looked up at run
// time: older systems, and Wine, lack it and are served by BCryptGenRandom.
// Both come from the system folder: bcrypt.dll is no known DLL, and an import
// of it would be looked for beside the program first.
ProcessPrngFunction process_prng() {
    static const auto function =
        win::system_function<ProcessPrngFunction>(L"bcryptprimitives.dll", "ProcessPrng");
    return function;
}

using GenRandomFunction = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

std::expected<void, SystemError> fill_with_bcrypt(std::span<std::byte> out) {
    static const auto gen_random = win::system_function<GenRandomFunction>(L"bcrypt.dll", "BCryptGenRandom");
    if (!gen_random) return std::unexpected(SystemError::from_code(ERROR_PROC_NOT_FOUND));
    while (!out.empty()) {
        const auto chunk =
            static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
        const NTSTATUS status =
            gen_random(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) return std::unexpected(SystemError::from_code(static_cast<int>(status)));
        out = out.subspan(chunk);
    }
    return {};
}

}  // namespace

std::expected<void, SystemError> fill_random(std::span<std::byte> out) {
    if (const auto prng = process_prng()) {
        // Documented never to fail; it always reports TRUE.
        prng(reinterpret_cast<PBYTE>(out.data()), out.size());
        return {};
    }
    return fill_with_bcrypt(out);
}

}  // namespace zeld::platform
