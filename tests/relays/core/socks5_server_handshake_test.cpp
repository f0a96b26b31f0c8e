/*
 * Checks the server side of the SOCKS5 handshake without sockets, by feeding it byte strings and
 * comparing its replies, outcome, target and leftover bytes. A table of conversations is run
 * through one driver that keeps a buffer the way a connection would, once byte by byte and once
 * whole, and both must give the same result. Separate tests cover steps after the request, the
 * string comparison used for secrets and the mapping from errno to reply codes.
 */
#include "relays/core/socks5_server_handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace relays {
namespace {

using Outcome = ServerStep::Outcome;

// Takes ints so that values such as 0xFF can be written without a narrowing error; each becomes
// one byte.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

const std::string kGreeting = bytes({5, 1, 2});
// Login version 1, then each string after its length: 4 for the user, 6 for the password.
const std::string kLogin = bytes({1, 4}) + "user" + bytes({6}) + "secret";
// Two replies in a row, as drive() joins them: 5, 2 picks the login method and 1, 0 accepts the
// login.
const std::string kLoginAccepted = bytes({5, 2, 1, 0});
std::string connect_domain(const std::string& host, int port)
{
    // The length is a single byte, so the host can have at most 255. The port goes high byte
    // first: 443 becomes 1, 187.
    return bytes({5, 1, 0, 3, static_cast<int>(host.size())}) + host + bytes({port >> 8, port & 0xFF});
}

// Everything the handshake did with `input` arriving in pieces of `piece`
// bytes: its replies, how it ended, and what it left unconsumed.
struct Outcomes {
    std::string output;
    Outcome last = Outcome::need_more;
    std::string rest;
    Target target;
    std::string reason;
};

// Plays the connection's part: appends a piece, steps until more is needed, and erases what each
// step consumed. It returns at the first request or refusal, without feeding the rest of the
// input.
Outcomes drive(const std::string& input, size_t piece)
{
    Socks5ServerHandshake handshake("user", "secret");
    std::string buffer;
    Outcomes run;
    for (size_t i = 0; i < input.size(); i += piece) {
        buffer.append(input, i, piece);
        // One piece can hold several messages, so a single step per piece would leave whole ones
        // waiting.
        for (;;) {
            ServerStep step = handshake.step(buffer);
            run.last = step.outcome;
            if (step.outcome == Outcome::need_more)
                break;
            run.output += step.output;
            buffer.erase(0, step.consumed);
            if (step.outcome == Outcome::request) {
                run.target = handshake.target();
                // What counts as left over must not depend on the piece size. For "GET /" after
                // the request, the whole input leaves it in the buffer, while single bytes leave
                // it in the part not yet fed. The min keeps substr from throwing when the last
                // piece reaches past the end.
                run.rest = buffer + input.substr(std::min(i + piece, input.size()));
                return run;
            }
            if (step.outcome == Outcome::refused) {
                run.reason = step.reason;
                return run;
            }
        }
    }
    // Reached only when the input ran out first, so an unfinished message is still in the buffer.
    run.rest = buffer;
    return run;
}

struct Case {
    const char* name;
    std::string input;
    Outcome outcome;
    std::string output;
    // This and the fields below are compared only for cases that end in a request.
    std::string host = {};
    uint16_t port = 0;
    Target::Kind kind = Target::Kind::domain;
    std::string rest = {};
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<Case> cases()
{
    std::string ok = kGreeting + kLogin;
    std::string accepted = kLoginAccepted;
    // Expected output holds all replies up to the end, so a case refused at its request still
    // starts with the accepted login. In the IPv4 case the port bytes 0x1F, 0x90 are 31 * 256 +
    // 144 = 8080. A refused request is answered with code 7 for the command, 8 for the address
    // type and 1 for malformed input, followed by an all-zero IPv4 address and port. A first byte
    // of 4 gets no answer at all.
    return {
        {"connect_to_a_name", ok + connect_domain("example.test", 443), Outcome::request, accepted, "example.test",
         443},
        {"connect_to_an_ipv4_address", ok + bytes({5, 1, 0, 1, 192, 0, 2, 7, 0x1F, 0x90}), Outcome::request, accepted,
         "192.0.2.7", 8080, Target::Kind::ipv4},
        {"connect_to_an_ipv6_address",
         ok + bytes({5, 1, 0, 4, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}), Outcome::request,
         accepted, "2001:db8::1", 80, Target::Kind::ipv6},
        {"bytes_after_the_request_are_kept_as_data", ok + connect_domain("a.test", 80) + "GET /", Outcome::request,
         accepted, "a.test", 80, Target::Kind::domain, "GET /"},
        {"login_offered_among_other_methods", bytes({5, 3, 0, 1, 2}) + kLogin + connect_domain("a.test", 1),
         Outcome::request, accepted, "a.test", 1},
        {"a_partial_greeting_waits", bytes({5, 2, 0}), Outcome::need_more, ""},
        {"a_partial_request_waits", ok + bytes({5, 1, 0, 3, 10}) + "abc", Outcome::need_more, accepted},
        {"no_login_method_offered_is_refused", bytes({5, 1, 0}), Outcome::refused, bytes({5, 0xFF})},
        {"a_greeting_without_methods_is_refused", bytes({5, 0}), Outcome::refused, bytes({5, 0xFF})},
        {"socks4_is_dropped_without_an_answer", bytes({4, 1, 0, 80, 1, 2, 3, 4, 0}), Outcome::refused, ""},
        {"a_wrong_password_is_refused", kGreeting + bytes({1, 4}) + "user" + bytes({6}) + "secreT", Outcome::refused,
         bytes({5, 2, 1, 1})},
        {"a_password_prefix_is_refused", kGreeting + bytes({1, 4}) + "user" + bytes({5}) + "secre", Outcome::refused,
         bytes({5, 2, 1, 1})},
        {"a_wrong_user_is_refused", kGreeting + bytes({1, 4}) + "usex" + bytes({6}) + "secret", Outcome::refused,
         bytes({5, 2, 1, 1})},
        {"the_longest_login_is_read_whole_and_refused",
         kGreeting + bytes({1, 255}) + std::string(255, 'u') + bytes({255}) + std::string(255, 'p'),
         Outcome::refused, bytes({5, 2, 1, 1})},
        {"a_bad_login_version_is_refused", kGreeting + bytes({5, 4}) + "user", Outcome::refused, bytes({5, 2, 1, 1})},
        {"bind_is_not_supported", ok + bytes({5, 2, 0, 1, 1, 2, 3, 4, 0, 80}), Outcome::refused,
         accepted + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"udp_associate_is_not_supported", ok + bytes({5, 3, 0, 1, 1, 2, 3, 4, 0, 80}), Outcome::refused,
         accepted + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"an_unknown_address_type_is_refused", ok + bytes({5, 1, 0, 9, 1}), Outcome::refused,
         accepted + bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"an_empty_name_is_refused", ok + bytes({5, 1, 0, 3, 0, 0, 80}), Outcome::refused,
         accepted + bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"a_name_with_a_zero_byte_is_refused", ok + bytes({5, 1, 0, 3, 3, 'a', 0, 'b', 0, 80}), Outcome::refused,
         accepted + bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"a_set_reserved_byte_is_refused", ok + bytes({5, 1, 7, 1, 1, 2, 3, 4, 0, 80}), Outcome::refused,
         accepted + bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"a_bad_request_version_is_refused", ok + bytes({4, 1, 0, 1}), Outcome::refused,
         accepted + bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
    };
}

class Socks5ServerHandshakeTest : public ::testing::TestWithParam<std::tuple<Case, size_t>> {};

TEST_P(Socks5ServerHandshakeTest, ActsOnWholeMessagesWhateverThePieces)
{
    const auto& [c, piece] = GetParam();
    Outcomes run = drive(c.input, piece);
    // The reason is printed on failure only; its wording isn't checked.
    EXPECT_EQ(run.last, c.outcome) << run.reason;
    EXPECT_EQ(run.output, c.output);
    if (c.outcome == Outcome::request) {
        EXPECT_EQ(run.target.host, c.host);
        EXPECT_EQ(run.target.port, c.port);
        EXPECT_EQ(run.target.kind, c.kind);
        EXPECT_EQ(run.rest, c.rest);
    }
}

// Each case runs with pieces of 1 and of 1000 bytes. The longest input, the 255-byte user and
// password, is 3 + 2 + 255 + 1 + 255 = 516 bytes, so 1000 takes any case in one piece.
INSTANTIATE_TEST_SUITE_P(Cases, Socks5ServerHandshakeTest,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Values(size_t{1}, size_t{1000})),
                         [](const auto& info) {
                             // Test names must be unique, and the suffix tells the two runs of a
                             // case apart.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 1 ? "_byte_by_byte" : "_whole");
                         });

TEST(Socks5ServerHandshake, RefusesEverythingAfterTheRequest)
{
    Socks5ServerHandshake handshake("user", "secret");
    std::string input = kGreeting + kLogin + connect_domain("a.test", 80);
    size_t offset = 0;
    for (;;) {
        // Moves an offset along instead of erasing, so each step sees all the bytes that remain.
        ServerStep step = handshake.step(std::string_view(input).substr(offset));
        offset += step.consumed;
        if (step.outcome == Outcome::request)
            break;
        // Also keeps the loop from spinning: need_more on complete input would repeat forever, and
        // this ends the test instead.
        ASSERT_EQ(step.outcome, Outcome::replied);
    }
    EXPECT_EQ(handshake.step("more").outcome, Outcome::refused);
}

TEST(ConstantTimeComparison, IsEqualityOfWholeStrings)
{
    EXPECT_TRUE(equal_in_constant_time("", ""));
    EXPECT_TRUE(equal_in_constant_time("secret", "secret"));
    EXPECT_FALSE(equal_in_constant_time("secret", "secreT"));
    EXPECT_FALSE(equal_in_constant_time("secret", "secret2"));
    EXPECT_FALSE(equal_in_constant_time("secret", ""));
    // The explicit length keeps the zero byte in the string; a comparison that stopped there would
    // call the two equal.
    EXPECT_FALSE(equal_in_constant_time(std::string("a\0", 2), "a"));
}

TEST(ReplyForErrno, TellsTheClientWhyTheConnectionFailed)
{
    EXPECT_EQ(reply_for_errno(ECONNREFUSED), SocksReply::connection_refused);
    EXPECT_EQ(reply_for_errno(ENETUNREACH), SocksReply::network_unreachable);
    EXPECT_EQ(reply_for_errno(EHOSTUNREACH), SocksReply::host_unreachable);
    EXPECT_EQ(reply_for_errno(ETIMEDOUT), SocksReply::ttl_expired);
    // An errno without a reply of its own gets the general failure.
    EXPECT_EQ(reply_for_errno(EIO), SocksReply::general_failure);
}

} // namespace
} // namespace relays
