// The per-address limits of the relay engine against a clock that moves only
// when told to: the login backoff (tables of cases), the connection count
// per address, the keys addresses are counted by, and one instance of each
// shared by several threads.
#include "relays/core/address_limits.h"
#include "relays/core/client_address.h"
#include "relays/core/login_backoff.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using relays::AddressKey;
using relays::address_key;
using relays::AddressLimits;
using relays::LoginBackoff;
using relays::LoginBackoffConfig;

// A clock set by the test; it starts a day after the clock's epoch, so no
// time kept at the epoch looks recent.
class FakeClock {
public:
    // The returned function reads this clock through its address, so the clock must outlive the
    // limits it is given to. The tests declare it first, and so it is destroyed last. Nothing
    // guards the time against other threads.
    relays::NowFunction function()
    {
        return [this] { return now_; };
    }
    // The time is counted from kStart and not from the last call, so the steps of a table give
    // absolute times. advance() is relative and also takes a negative step.
    void set(std::chrono::milliseconds since_start) { now_ = kStart + since_start; }
    void advance(std::chrono::milliseconds by) { now_ += by; }

private:
    static constexpr std::chrono::steady_clock::time_point kStart{std::chrono::hours(24)};
    std::chrono::steady_clock::time_point now_ = kStart;
};

// --- the keys ---

TEST(AddressKey, CountsIpv4PerAddressAndIpv6PerSlash64)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
        const char* text_of_a;
    };
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1", true, "192.0.2.1"},
        {"192.0.2.1", "192.0.2.2", false, "192.0.2.1"},
        {"127.0.0.1", "127.0.0.2", false, "127.0.0.1"},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true, "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false, "2001:db8:1:2::/64"},
        {"2001:db8::1", "2001:db9::1", false, "2001:db8::/64"},
        {"::1", "::2", true, "::/64"},
        // A dual-stack listener sees IPv4 clients as mapped addresses.
        {"::ffff:192.0.2.7", "192.0.2.7", true, "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.8", false, "192.0.2.7"},
        // An IPv4 address and an IPv6 /64 with the same bits are not one.
        {"0.0.0.1", "::1", false, "0.0.0.1"},
    };
    // Each row is checked four ways: both texts parse, the keys compare as the row says, equal
    // keys hash alike, and the key prints as the address or the /64 it stands for.
    for (const Case& c : cases) {
        AddressKey a = address_key(std::string(c.a));
        AddressKey b = address_key(std::string(c.b));
        // Text that is no address gives a key of no family. Without this check a row that expects
        // sameness could pass on two texts that both failed to parse.
        EXPECT_NE(a.family, AddressKey::Family::none) << c.a;
        EXPECT_EQ(a == b, c.same) << c.a << " and " << c.b;
        // Equal keys must have equal hashes or a hash table would keep two counts for one client.
        // Different keys may share a hash, so nothing is asked of them.
        if (c.same) {
            EXPECT_EQ(relays::AddressKeyHash()(a), relays::AddressKeyHash()(b)) << c.a;
        }
        EXPECT_EQ(a.text(), c.text_of_a) << c.a;
    }
    EXPECT_EQ(address_key(std::string("not an address")).family, AddressKey::Family::none);
}

TEST(AddressKey, IsTakenFromThePeerAddressAsAcceptGivesIt)
{
    // sockaddr_storage has the size and alignment for either family, which is why the same
    // variable can be filled as IPv4 and then as IPv6.
    sockaddr_storage storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(40000);
    ASSERT_EQ(::inet_pton(AF_INET, "198.51.100.20", &v4.sin_addr), 1);
    // The port must not enter the key: the peer on port 40000 has to equal a key made from text
    // that has no port, or each new connection would count as a new client.
    EXPECT_EQ(address_key(storage), address_key(std::string("198.51.100.20")));

    // Clears the bytes of the IPv4 address, so that the IPv6 fields not set below are zero.
    storage = {};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(40001);
    ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8:aa:bb:1:2:3:4", &v6.sin6_addr), 1);
    // The last four groups, 1:2:3:4, are dropped along with the port; only the first 64 bits
    // remain in the key.
    EXPECT_EQ(address_key(storage).text(), "2001:db8:aa:bb::/64");
}

TEST(AddressKey, LoopbackIsToldFromEveryOtherAddress)
{
    struct Case {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},        {"127.255.255.254", true}, {"::1", true},
        {"::ffff:127.0.0.2", true}, {"128.0.0.1", false},      {"10.0.0.1", false},
        {"::2", false},             {"::ffff:10.0.0.1", false}, {"2001:db8::1", false},
    };
    for (const Case& c : cases) {
        sockaddr_storage storage{};
        if (std::string(c.address).find(':') == std::string::npos) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            ASSERT_EQ(::inet_pton(AF_INET, c.address, &v4.sin_addr), 1);
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1);
        }
        EXPECT_EQ(relays::is_loopback(storage), c.loopback) << c.address;
    }
}

// A key of no family stands for clients the limits leave alone: neither
// counted nor ever refused, whatever they do.
TEST(AddressLimits, NeitherCountNorBackOffAKeyOfNoFamily)
{
    FakeClock clock;
    const AddressKey none;
    // With a limit of one, a key that was counted would be refused on the second of the ten calls.
    AddressLimits limits(1, clock.function());
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(limits.acquire(none).admitted);
    EXPECT_EQ(limits.addresses(), 0u);
    // Releasing a key that was never counted must be harmless, since a caller may pair each
    // admitted acquire with a release without looking at the family.
    limits.release(none);

    relays::LoginBackoffConfig config;
    // A single failure would start a backoff for a key with a family, so each of the ten rounds
    // would show it if this key were tracked.
    config.failures_allowed = 1;
    relays::LoginBackoff backoff(config, clock.function());
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(backoff.failed(none).backoff_started);
        EXPECT_FALSE(backoff.check(none).refused);
    }
}

// --- the login backoff ---

enum class Act { fail, succeed, check };

// One thing done at a time since the start, and what follows.
struct Step {
    int64_t at_ms;
    Act act;
    const char* address;
    // fail: the backoff this failure started (0: none).
    int64_t backoff_ms;
    // After the act: whether a client from the address is refused now.
    bool refused;
};

struct BackoffCase {
    const char* name;
    LoginBackoffConfig config;
    std::vector<Step> steps;
};

// GoogleTest finds this by the type of its argument and prints the name of the case; otherwise it
// would dump the bytes of the struct in its messages.
void PrintTo(const BackoffCase& c, std::ostream* os)
{
    *os << c.name;
}

// 3 failures in 60 s; 1 s doubling up to 8 s; forgotten 8 s after a backoff.
LoginBackoffConfig small_config()
{
    // The fields left alone keep their defaults. Tests that need longer times or a smaller table
    // start from this and change single fields.
    LoginBackoffConfig config;
    config.failures_allowed = 3;
    config.failure_window = 60s;
    config.first_backoff = 1s;
    config.longest_backoff = 8s;
    config.quiet_period = 8s;
    return config;
}

LoginBackoffConfig disabled_config()
{
    LoginBackoffConfig config = small_config();
    config.failures_allowed = 0;
    return config;
}

constexpr const char* kA = "192.0.2.1";
constexpr const char* kB = "192.0.2.2";

// A backoff ends at its last instant, which is no longer refused. In the doubling case the third
// failure at 0 starts 1000 ms; failures at 1000, 3000 and 7000 start 2000, 4000 and 8000. The one
// at 15000 would double to 16000 but is held at 8000, so 22999 is refused and 23000 is not.
std::vector<BackoffCase> backoff_cases()
{
    // Two more limits are exact to the millisecond. The window is fixed at its first failure:
    // after 0 and 30000, the failure at 60000 counts as one and not as the third. The quiet period
    // runs from the end of a backoff: one that ends at 1000 is remembered until 9000, so a failure
    // at 8999 doubles it to 2000 and one at 9000 starts from nothing.
    return {
        {"fewer_failures_than_allowed_refuse_nothing",
         small_config(),
         {{0, Act::fail, kA, 0, false}, {10, Act::fail, kA, 0, false}, {20, Act::check, kA, 0, false}}},
        {"the_failure_that_reaches_the_limit_starts_one_second",
         small_config(),
         {{0, Act::fail, kA, 0, false},
          {1, Act::fail, kA, 0, false},
          {2, Act::fail, kA, 1000, true},
          {1001, Act::check, kA, 0, true},
          {1002, Act::check, kA, 0, false}}},
        {"each_later_failure_doubles_it_up_to_the_longest",
         small_config(),
         {{0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 1000, true},
          {1000, Act::fail, kA, 2000, true},
          {2999, Act::check, kA, 0, true},
          {3000, Act::fail, kA, 4000, true},
          {7000, Act::fail, kA, 8000, true},
          {15000, Act::fail, kA, 8000, true},
          {22999, Act::check, kA, 0, true},
          {23000, Act::check, kA, 0, false}}},
        {"failures_spread_wider_than_the_window_never_back_off",
         small_config(),
         {{0, Act::fail, kA, 0, false},
          {30000, Act::fail, kA, 0, false},
          {60000, Act::fail, kA, 0, false},  // the window from 0 is over: counting starts again
          {90000, Act::fail, kA, 0, false},
          {120000, Act::fail, kA, 0, false},
          {120001, Act::check, kA, 0, false}}},
        {"a_failure_while_it_runs_leaves_it_as_it_is",
         small_config(),
         {{0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 1000, true},
          {500, Act::fail, kA, 0, true},
          {999, Act::fail, kA, 0, true},
          {1000, Act::check, kA, 0, false},
          {1000, Act::fail, kA, 2000, true}}},
        {"remembered_through_the_quiet_period",
         small_config(),
         {{0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 1000, true},
          {8999, Act::fail, kA, 2000, true}}},
        {"forgotten_after_the_quiet_period",
         small_config(),
         {{0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 1000, true},
          {9000, Act::fail, kA, 0, false},
          {9000, Act::fail, kA, 0, false},
          {9000, Act::fail, kA, 1000, true}}},
        {"a_success_forgets_its_own_address_only",
         small_config(),
         {{0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 0, false},
          {0, Act::fail, kB, 0, false},
          {0, Act::fail, kB, 0, false},
          {10, Act::succeed, kA, 0, false},
          {20, Act::fail, kA, 0, false},
          {20, Act::fail, kB, 1000, true},
          {30, Act::check, kA, 0, false}}},
        {"a_success_elsewhere_does_not_lift_a_backoff",
         small_config(),
         {{0, Act::fail, kB, 0, false},
          {0, Act::fail, kB, 0, false},
          {0, Act::fail, kB, 1000, true},
          {10, Act::succeed, kA, 0, false},
          {20, Act::check, kB, 0, true},
          {20, Act::check, kA, 0, false}}},
        {"one_address_backing_off_refuses_no_other",
         small_config(),
         {{0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 1000, true},
          {1, Act::check, kB, 0, false},
          {1, Act::check, "127.0.0.1", 0, false}}},
        {"ipv6_addresses_count_per_slash_64",
         small_config(),
         {{0, Act::fail, "2001:db8:1:2::1", 0, false},
          {0, Act::fail, "2001:db8:1:2::ff:3", 0, false},
          {0, Act::fail, "2001:db8:1:2:abcd::9", 1000, true},
          {1, Act::check, "2001:db8:1:2::77", 0, true},
          {1, Act::check, "2001:db8:1:3::1", 0, false}}},
        {"an_ipv4_mapped_address_counts_as_its_ipv4_address",
         small_config(),
         {{0, Act::fail, "::ffff:192.0.2.7", 0, false},
          {0, Act::fail, "::ffff:192.0.2.7", 0, false},
          {0, Act::fail, "192.0.2.7", 1000, true},
          {1, Act::check, "::ffff:192.0.2.7", 0, true}}},
        {"no_failures_allowed_set_turns_it_off",
         disabled_config(),
         {{0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 0, false},
          {0, Act::fail, kA, 0, false},
          {1, Act::check, kA, 0, false}}},
    };
}

class LoginBackoffCases : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(LoginBackoffCases, FollowsTheTable)
{
    const BackoffCase& c = GetParam();
    FakeClock clock;
    LoginBackoff backoff(c.config, clock.function());
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        // The clock has to be moved before the act, because both the act and the check after it
        // are judged at the time of the step.
        clock.set(std::chrono::milliseconds(step.at_ms));
        AddressKey key = address_key(std::string(step.address));
        switch (step.act) {
        case Act::fail: {
            LoginBackoff::Failure failure = backoff.failed(key);
            EXPECT_EQ(failure.backoff_started, step.backoff_ms > 0) << "step " << i;
            // A failure that starts nothing must report a length of zero, also while an earlier
            // backoff is still running.
            EXPECT_EQ(failure.backoff.count(), step.backoff_ms) << "step " << i;
            break;
        }
        case Act::succeed:
            backoff.succeeded(key);
            break;
        // Nothing to do here, as the check below follows every step.
        case Act::check:
            break;
        }
        // This runs after failures and successes too. The tables hold only if a check leaves the
        // count of failures as it was.
        LoginBackoff::Check check = backoff.check(key);
        EXPECT_EQ(check.refused, step.refused) << "step " << i << " at " << step.at_ms << " ms";
    }
}

// GoogleTest takes only letters, digits and underscores in these names and wants each one once,
// which binds the names in the table.
INSTANTIATE_TEST_SUITE_P(Table, LoginBackoffCases, ::testing::ValuesIn(backoff_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoginBackoff, TellsHowLongARefusalLastsAndAsksForOneLogLinePerMinute)
{
    FakeClock clock;
    LoginBackoffConfig config = small_config();
    // The 8 s limit of the small configuration would cut the doubling short of the 128 s wanted
    // here.
    config.longest_backoff = 15min;
    config.quiet_period = 15min;
    LoginBackoff backoff(config, clock.function());
    AddressKey a = address_key(std::string(kA));
    AddressKey b = address_key(std::string(kB));
    // Up to a backoff of 128 s for both addresses.
    for (int i = 0; i < 10; ++i) {
        // The first two failures start nothing and move the clock by zero. The third gives 1 s,
        // and each later one comes just as the backoff before it ends and doubles it: 2, 4, 8, 16,
        // 32, 64 and, at the tenth, 128 s.
        LoginBackoff::Failure failure = backoff.failed(a);
        backoff.failed(b);
        clock.advance(failure.backoff);
    }
    // The loop has also stepped over the last backoff. Going back by its length puts the clock at
    // the moment it started, with all of it remaining.
    clock.advance(-128000ms);
    LoginBackoff::Check first = backoff.check(a);
    EXPECT_TRUE(first.refused);
    EXPECT_TRUE(first.log);
    EXPECT_EQ(first.remaining.count(), 128000);
    // One millisecond short of a minute after the logged refusal: the client is still refused,
    // with 68001 ms to go, but no line is asked for.
    clock.advance(59999ms);
    LoginBackoff::Check again = backoff.check(a);
    EXPECT_TRUE(again.refused);
    EXPECT_FALSE(again.log);
    EXPECT_EQ(again.remaining.count(), 128000 - 59999);
    // The other address has its own minute.
    EXPECT_TRUE(backoff.check(b).log);
    // Now exactly 60 s have passed since the first line, so the next refusal asks for one again
    // and starts a new minute; the call right after it stays silent.
    clock.advance(1ms);
    EXPECT_TRUE(backoff.check(a).log);
    EXPECT_FALSE(backoff.check(a).log);
}

TEST(LoginBackoff, RemembersAtMostItsAddressesForgettingTheLeastRecentlyFailedFirst)
{
    FakeClock clock;
    LoginBackoffConfig config = small_config();
    config.longest_backoff = 15min;
    config.quiet_period = 15min;
    // The clock moves by only a few milliseconds in this test, so an address can be dropped for
    // lack of room but not because its time has passed.
    config.most_addresses = 4;
    LoginBackoff backoff(config, clock.function());
    // Three failures are just enough to put an address into a backoff, so a later refusal shows
    // that it is still remembered. The millisecond afterwards gives each address its own time of
    // last failure.
    auto fail_thrice = [&](const std::string& address) {
        for (int i = 0; i < 3; ++i)
            backoff.failed(address_key(address));
        clock.advance(1ms);
    };
    for (const char* address : {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4"})
        fail_thrice(address);
    EXPECT_EQ(backoff.size(), 4u);
    // .1 fails again: now .2 is the one least recently heard of.
    backoff.failed(address_key(std::string("198.51.100.1")));
    // The fifth address needs a place. The failure of .1 just before fell into its running backoff
    // and did not lengthen it, but it still has to count as recent, which leaves .2 to be dropped.
    fail_thrice("198.51.100.5");
    EXPECT_EQ(backoff.size(), 4u);
    EXPECT_FALSE(backoff.check(address_key(std::string("198.51.100.2"))).refused);
    for (const char* address : {"198.51.100.1", "198.51.100.3", "198.51.100.4", "198.51.100.5"})
        EXPECT_TRUE(backoff.check(address_key(std::string(address))).refused) << address;

    // A flood of addresses never grows it past its size.
    for (int i = 0; i < 5000; ++i)
        backoff.failed(address_key("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
    EXPECT_EQ(backoff.size(), 4u);
}

TEST(LoginBackoff, ForgetsAddressesWhoseTimeHasPassedAsOthersFail)
{
    FakeClock clock;
    LoginBackoff backoff(small_config(), clock.function());
    for (int i = 0; i < 100; ++i)
        backoff.failed(address_key("198.51.100." + std::to_string(i)));
    EXPECT_EQ(backoff.size(), 100u);
    clock.advance(60s);  // the window of each is over
    // One failure from a new address is enough to clear out all hundred old ones, without a timer
    // or a call for each of them. Only the new address is left.
    backoff.failed(address_key(std::string("203.0.113.1")));
    EXPECT_EQ(backoff.size(), 1u);
}

// --- connections per address ---

TEST(AddressLimits, RefusesTheConnectionOverTheLimitOfItsAddressOnly)
{
    struct Case {
        enum { acquire, release, wait } act;
        const char* address;
        bool admitted;  // acquire
        bool log;       // acquire
        size_t open;    // connections open from the address afterwards
    };
    // The limit is two. A refused acquire takes no slot, so the count stays at 2, and each address
    // has its own minute for logging. The last row is logged because the wait for kA moved the one
    // clock that kB is judged by as well.
    const Case cases[] = {
        {Case::acquire, kA, true, false, 1},
        {Case::acquire, kA, true, false, 2},
        {Case::acquire, kA, false, true, 2},   // over the limit: logged once
        {Case::acquire, kA, false, false, 2},  // and not again within the minute
        {Case::acquire, kB, true, false, 1},   // another address is not affected
        {Case::acquire, kB, true, false, 2},
        {Case::acquire, kB, false, true, 2},
        {Case::release, kA, false, false, 1},
        {Case::acquire, kA, true, false, 2},  // a slot freed is taken again
        {Case::wait, kA, false, false, 2},    // a minute later
        {Case::acquire, kA, false, true, 2},  // logged again
        {Case::release, kA, false, false, 1},
        {Case::release, kA, false, false, 0},
        {Case::release, kA, false, false, 0},  // one too many changes nothing
        {Case::acquire, "::ffff:192.0.2.2", false, true, 2},  // kB mapped: the same address
    };
    FakeClock clock;
    AddressLimits limits(2, clock.function());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        AddressKey key = address_key(std::string(c.address));
        if (c.act == Case::acquire) {
            AddressLimits::Admission admission = limits.acquire(key);
            EXPECT_EQ(admission.admitted, c.admitted) << "case " << i;
            EXPECT_EQ(admission.log, c.log) << "case " << i;
        } else if (c.act == Case::release) {
            // The count must stop at zero: open() is compared as an unsigned number, and a count
            // taken below zero would wrap to a huge one and shut the address out.
            limits.release(key);
        } else {
            clock.advance(60s);
        }
        EXPECT_EQ(limits.open(key), c.open) << "case " << i;
    }
    // kB still has the two connections admitted in the table, as its refused attempts added none.
    // kA was already released down to zero.
    limits.release(address_key(std::string(kB)));
    limits.release(address_key(std::string(kB)));
    EXPECT_EQ(limits.addresses(), 0u);  // none kept once their connections closed
}

TEST(AddressLimits, WithoutALimitAdmitsAllAndKeepsNothing)
{
    // A limit of zero means no limit, not that nothing is admitted. No clock is passed, so the
    // default one is used.
    AddressLimits limits(0);
    AddressKey key = address_key(std::string(kA));
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(limits.acquire(key).admitted);
    EXPECT_EQ(limits.addresses(), 0u);
    // A release without a matching entry must be accepted here, since admitted connections leave
    // no trace.
    limits.release(key);
    EXPECT_EQ(limits.open(key), 0u);
}

// --- one instance shared by several threads ---

TEST(SharedLimits, KeepOneCountForAllThreads)
{
    // Four threads with 50 attempts each make 200 tries for 100 slots. Nothing is released, so
    // exactly 100 must be admitted, however the threads interleave.
    constexpr int kThreads = 4;
    constexpr int kAttempts = 50;
    AddressLimits limits(100);
    LoginBackoffConfig config = small_config();
    // Each attempt also reports 5 failures, 4 * 50 * 5 = 1000 in all. A single lost update would
    // leave the count at 999 and start no backoff.
    config.failures_allowed = 1000;
    // Long enough for the backoff to be still running when it is checked after the threads have
    // been joined.
    config.first_backoff = 60s;
    config.longest_backoff = 15min;
    // Uses the real clock, as FakeClock is not made for several threads.
    LoginBackoff backoff(config);
    AddressKey key = address_key(std::string(kA));
    std::atomic<int> admitted{0};
    std::atomic<int> backoffs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The threads hold references to the locals of this test, so they must all be joined
        // before it returns.
        threads.emplace_back([&] {
            for (int i = 0; i < kAttempts; ++i) {
                admitted += limits.acquire(key).admitted ? 1 : 0;
                for (int j = 0; j < 5; ++j)
                    backoffs += backoff.failed(key).backoff_started ? 1 : 0;
                backoff.check(key);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(admitted.load(), 100);
    EXPECT_EQ(limits.open(key), 100u);
    // 1000 failures in all: exactly the last starts the one backoff.
    EXPECT_EQ(backoffs.load(), 1);
    EXPECT_TRUE(backoff.check(key).refused);
}

} // namespace
