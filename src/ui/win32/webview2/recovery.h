#pragma once

// How the WebView2 host makes its web view again: the plain text of a creation
// failure the runtime documents, which failures are worth another attempt, the
// bounded attempts of one re-creation, and work run from the loop after the
// runtime's event that asked for it has returned.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zeld::ui::win32 {

// The text of a failed creation with `result`: for each result the runtime
// documents (no runtime, the profile folder `profile` blocked, too many old
// versions, the profile in use with other settings) one that says what it
// means; the HRESULT follows in parentheses.
std::string creation_failure(HRESULT result, const std::filesystem::path& profile);

// The runtime asks for another attempt after a failed creation, unless the
// profile is in use with other settings (ERROR_INVALID_STATE), which another
// attempt does not change.
bool worth_another_attempt(HRESULT result);

// The attempts of one re-creation after the browser process has gone: each
// from a new environment, the later ones each a little later.
class RecreationAttempts {
public:
    static constexpr int kLimit = 4;
    static constexpr std::chrono::milliseconds kFirstDelay{250};

    bool underway() const { return attempts_ > 0; }
    // Starts counting the attempts of a re-creation.
    void begin() { attempts_ = 1; }
    // After a failed attempt: the delay before the next one, or none when the
    // attempts are used up (or `result` is not worth another).
    std::optional<std::chrono::milliseconds> next_after(HRESULT result);
    void succeeded() { attempts_ = 0; }

private:
    int attempts_ = 0;
};

// Runs `work` from this thread's message loop once `delay` has passed (0: as
// soon as the loop runs again), also while a modal loop runs. This thread only.
void run_from_loop(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace zeld::ui::win32
