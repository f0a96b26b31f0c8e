/*
 * Exercises run_cleanups together with the singletons that depend on it. Each Named<N> counts its
 * constructions and logs its destruction in one shared list, so the tests can compare the order.
 * The cleanup list belongs to the whole process, so every test first runs what earlier ones left.
 */
#include "util/cleanup.h"
#include "util/lazy_singleton.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string>& destroyed()
{
    static std::vector<std::string> order;
    return order;
}

template <int N>
struct Named {
    // Counted separately for each N and never reset, so a test that checks it needs a number of
    // its own.
    static inline int constructed = 0;
    Named() { ++constructed; }
    ~Named() { destroyed().push_back("singleton" + std::to_string(N)); }
};

using Manager = util::LazySingleton<Named<1>>;
using Pool = util::LazySingleton<Named<2>>;
using Channels = util::LazySingleton<Named<3>>;

TEST(Cleanup, SingletonsAreDestroyedLastCreatedFirstAndOnlyOnce)
{
    util::run_cleanups();
    destroyed().clear();

    Named<1>& manager = Manager::instance();
    Pool::instance();
    Channels::instance();
    EXPECT_EQ(&Manager::instance(), &manager);
    EXPECT_EQ(Named<1>::constructed, 1);

    util::run_cleanups();
    EXPECT_EQ(destroyed(), (std::vector<std::string>{"singleton3", "singleton2", "singleton1"}));
    EXPECT_FALSE(Manager::created());

    util::run_cleanups();
    EXPECT_EQ(destroyed().size(), 3u);
}

TEST(Cleanup, ConcurrentFirstUseCreatesOneInstance)
{
    util::run_cleanups();
    using Racy = util::LazySingleton<Named<4>>;
    // Each thread writes only its own element, so the vector needs no lock.
    std::vector<Named<4>*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Racy::instance(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(Named<4>::constructed, 1);
    util::run_cleanups();
}

TEST(Cleanup, CallbackRegisteredDuringARunWaitsForTheNextRun)
{
    util::run_cleanups();
    std::vector<int> calls;
    util::add_cleanup([&] {
        calls.push_back(1);
        util::add_cleanup([&] { calls.push_back(2); });
    });
    // Runs the outer callback only. The inner one, added meanwhile, is kept, so calls is {1} now
    // and {1, 2} after the next run.
    util::run_cleanups();
    EXPECT_EQ(calls, std::vector<int>{1});
    util::run_cleanups();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST(Cleanup, DestroyedSingletonIsCreatedAfreshOnNextUse)
{
    util::run_cleanups();
    using Again = util::LazySingleton<Named<5>>;
    Again::instance();
    util::run_cleanups();
    EXPECT_FALSE(Again::created());
    Again::instance();
    EXPECT_EQ(Named<5>::constructed, 2);
    util::run_cleanups();
}

} // namespace
