#include "util/cleanup.h"

#include <mutex>
#include <vector>

namespace util {
namespace {

struct CleanupList {
    std::mutex lock;
    std::vector<std::function<void()>> callbacks;
};

// Constructed on first use and never destroyed, so registering from another
// static object's constructor or destructor is always safe.
CleanupList& cleanup_list()
{
    static CleanupList* list = new CleanupList;
    return *list;
}

} // namespace

void add_cleanup(std::function<void()> callback)
{
    CleanupList& list = cleanup_list();
    std::lock_guard guard(list.lock);
    list.callbacks.push_back(std::move(callback));
}

void run_cleanups()
{
    std::vector<std::function<void()>> taken;
    {
        CleanupList& list = cleanup_list();
        std::lock_guard guard(list.lock);
        taken.swap(list.callbacks);
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        (*it)();
}

} // namespace util
