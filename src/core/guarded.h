#pragma once

#include <mutex>
#include <utility>

namespace zeld::core {

// A value guarded by its own lock. `with` runs a function on the value while the
// lock is held; no code ever holds two of these locks at once.
template <class T>
class Guarded {
public:
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace zeld::core
