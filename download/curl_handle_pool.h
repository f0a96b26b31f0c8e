#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace util {

// The process-wide pool of libcurl easy handles for downloads. Handles are
// made once and reused, most recently released first, so a download may
// reuse the connection its predecessor left open. The list only grows (when
// more downloads run at once than handles are idle); handles are destroyed
// with the pool, which the process cleanup list destroys before
// curl_global_cleanup.
//
// Any thread may acquire and release; the lock is held only for that.
class CurlHandlePool {
public:
    static constexpr size_t kInitialHandles = 5;

    // The pool, created on first use and registered with the cleanup list.
    static CurlHandlePool& instance();

    CurlHandlePool();
    ~CurlHandlePool();
    CurlHandlePool(const CurlHandlePool&) = delete;
    CurlHandlePool& operator=(const CurlHandlePool&) = delete;

    // An idle handle (or a new one when none is idle), reset to libcurl's
    // defaults; null when libcurl cannot make one. The caller owns it until
    // release().
    CURL* acquire();

    // Gives a handle from acquire() back; the pool owns it again.
    void release(CURL* handle);

    // Handles currently idle in the pool.
    size_t idle_count() const;

private:
    mutable std::mutex lock_;
    std::vector<CURL*> idle_;  // back = released last
};

// Holds one pooled handle for the length of a transfer and gives it back to
// the pool however the transfer ends. Used on the transferring thread.
class PooledHandle {
public:
    explicit PooledHandle(CurlHandlePool& pool) : pool_(pool), handle_(pool.acquire()) {}
    ~PooledHandle()
    {
        if (handle_)
            pool_.release(handle_);
    }
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;

    CURL* get() const { return handle_; }

private:
    CurlHandlePool& pool_;
    CURL* handle_;
};

} // namespace util
