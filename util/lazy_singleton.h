#pragma once

#include "util/cleanup.h"

#include <atomic>
#include <mutex>

namespace util {

// The one form of the process-wide singletons: created on first use under a
// lock of its own, its destruction registered with the cleanup list, so the
// singleton created last is destroyed first.
//
// T is default-constructed; its constructor does all initialisation.
// instance() may be called from any thread. After destroy() a later call
// creates a fresh instance.
template <class T>
class LazySingleton {
public:
    static T& instance()
    {
        if (T* existing = instance_.load(std::memory_order_acquire))
            return *existing;
        std::lock_guard guard(lock_);
        if (T* existing = instance_.load(std::memory_order_relaxed))
            return *existing;
        T* created = new T();
        add_cleanup(&LazySingleton::destroy);
        instance_.store(created, std::memory_order_release);
        return *created;
    }

    static bool created() { return instance_.load(std::memory_order_acquire) != nullptr; }

    static void destroy()
    {
        std::lock_guard guard(lock_);
        delete instance_.exchange(nullptr, std::memory_order_acq_rel);
    }

private:
    static inline std::mutex lock_;
    static inline std::atomic<T*> instance_{nullptr};
};

} // namespace util
