#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "platform/random.h"

namespace zeld::platform {

namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng (bcryptprimitives.dll, Windows 10 and later) is looked up at run
// time: older systems, and Wine, lack it and are served by BCryptGenRandom.
ProcessPrngFunction process_prng() {
    static const ProcessPrngFunction function = [] {
        const HMODULE module =
            ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return ProcessPrngFunction{};
        return reinterpret_cast<ProcessPrngFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
    }();
    return function;
}

std::expected<void, SystemError> fill_with_bcrypt(std::span<std::byte> out) {
    while (!out.empty()) {
        const auto chunk =
            static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk,
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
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
