// A latest-value slot: one thread publishes values, another takes the newest
// when it is ready for one. At most one value waits; publishing over a value
// nobody took replaces it. Used to hand finished pictures from the display
// thread to the window thread.
//
// Threads: publish() and take() may be called from any threads. The lock is
// held only to move a value in or out, never while one is made or used.
#ifndef VEXA_DISPLAY_LATEST_VALUE_H
#define VEXA_DISPLAY_LATEST_VALUE_H

#include <mutex>
#include <optional>
#include <utility>

namespace vexa::display {

template <typename T>
class LatestValue {
public:
    // Leaves `value` as the slot's value; returns true when it replaced one
    // that was never taken.
    bool publish(T value) {
        std::optional<T> replaced;  // destroyed after the lock is released
        std::lock_guard lock(mutex_);
        replaced.swap(pending_);
        pending_.emplace(std::move(value));
        return replaced.has_value();
    }

    // The waiting value, if any; the slot is empty afterwards.
    std::optional<T> take() {
        std::optional<T> taken;
        std::lock_guard lock(mutex_);
        taken.swap(pending_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::optional<T> pending_;
};

}  // namespace vexa::display

#endif
