#include "download/curl_handle_pool.h"

#include "util/lazy_singleton.h"

namespace util {

CurlHandlePool& CurlHandlePool::instance()
{
    return LazySingleton<CurlHandlePool>::instance();
}

CurlHandlePool::CurlHandlePool()
{
    idle_.reserve(kInitialHandles);
    for (size_t i = 0; i < kInitialHandles; ++i) {
        // A handle libcurl cannot make now is made on demand later.
        if (CURL* handle = curl_easy_init())
            idle_.push_back(handle);
    }
}

CurlHandlePool::~CurlHandlePool()
{
    for (CURL* handle : idle_)
        curl_easy_cleanup(handle);
}

CURL* CurlHandlePool::acquire()
{
    CURL* handle = nullptr;
    {
        std::lock_guard guard(lock_);
        if (!idle_.empty()) {
            handle = idle_.back();
            idle_.pop_back();
        }
    }
    if (!handle)
        handle = curl_easy_init();
    // Every download starts from the default options; the handle keeps its
    // cached connections and name lookups.
    if (handle)
        curl_easy_reset(handle);
    return handle;
}

void CurlHandlePool::release(CURL* handle)
{
    if (!handle)
        return;
    std::lock_guard guard(lock_);
    idle_.push_back(handle);
}

size_t CurlHandlePool::idle_count() const
{
    std::lock_guard guard(lock_);
    return idle_.size();
}

} // namespace util
