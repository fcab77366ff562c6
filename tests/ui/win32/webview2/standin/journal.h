#pragma once

// What the tests read of the stand-in runtime: its journal, and a message pump
// that runs the calling thread's loop until something has happened.

#include <windows.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "standin.h"

namespace zeld::testing_support {

inline constexpr std::chrono::milliseconds kStandInEventLimit{10'000};

// Every entry of the stand-in's journal, in order.
inline std::vector<nlohmann::json> standin_journal() {
    std::vector<nlohmann::json> entries;
    const int size = standin_journal_size();
    for (int i = 0; i < size; ++i) {
        std::string text(static_cast<std::size_t>(standin_journal_entry(i, nullptr, 0)) + 1, '\0');
        text.resize(
            static_cast<std::size_t>(standin_journal_entry(i, text.data(), static_cast<int>(text.size()))));
        entries.push_back(nlohmann::json::parse(text));
    }
    return entries;
}

// The entries whose "call" (or another member, `kind`) is `name`.
inline std::vector<nlohmann::json> standin_entries_named(std::string_view name, const char* kind = "call") {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& entry : standin_journal())
        if (entry.value(kind, "") == name) found.push_back(entry);
    return found;
}

// Runs this thread's messages until `done` holds (true) or `limit` has passed
// (false). A quit message is put back for the loop that owns it.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kStandInEventLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return done();
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done()) return true;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

}  // namespace zeld::testing_support
