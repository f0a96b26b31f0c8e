/*
 * Plays scripted proxy answers to the SOCKS5, SOCKS4 and HTTP CONNECT handshakes and checks the
 * exact bytes sent, the outcome, the failure code and the bytes left for the tunnel. No socket is
 * opened: drive() stands in for the connection and passes bytes between a row's answers and the
 * handshake. Each row of cases() runs once byte by byte and once in a single piece, so a result
 * that depends on how the answers are cut fails. A separate test checks base64_encode against
 * known pairs.
 */
#include "relays/core/hop_handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace relays {
namespace {

using Outcome = HopStep::Outcome;

// Takes ints so that rows can mix numbers above 127 with characters such as 'u' without narrowing
// errors in the braces.
std::string bytes(std::initializer_list<int> values)
{
    // Built one char at a time, so zero bytes, which many of the messages contain, stay in the
    // string instead of ending it.
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// The address and port only fill the struct: nothing connects to them, and no row expects them in
// the bytes sent.
Hop hop(HopKind kind, std::optional<Login> login = std::nullopt)
{
    return Hop{kind, "127.0.0.1", 1080, std::move(login)};
}

// The host is passed on unchecked, which lets rows hand the handshake a 256-byte name or one with
// a line break in it.
Target name_target(const std::string& host, uint16_t port)
{
    return Target{Target::Kind::domain, host, port};
}

// What the handshake sent and how it ended when the proxy's answers
// (`answers`, all of them in a row) arrive in pieces of `piece` bytes.
struct Outcomes {
    // The output of the steps joined in order, without that of a step that failed.
    std::string sent;
    // Outcome of the latest step, so it stays need_more when the answers run out in the middle of
    // a reply.
    Outcome last = Outcome::need_more;
    // Means something only when `last` is failed; otherwise it keeps this default.
    SocksReply failure = SocksReply::succeeded;
    // What follows the handshake's last byte, filled in only when `last` is established.
    std::string rest;
};

// Runs one handshake to its end: it takes each step's output, drops what the step consumed, adds
// the next piece when one is needed and steps again. It returns on failure, on success, or when
// more is needed and the answers are used up.
Outcomes drive(const Hop& h, const Target& next, const std::string& answers, size_t piece)
{
    std::unique_ptr<HopHandshake> handshake = make_hop_handshake(h, next);
    Outcomes run;
    HopStep step = handshake->start();
    std::string buffer;
    size_t offset = 0;
    for (;;) {
        run.last = step.outcome;
        // Checked before the output is collected, so a failing step adds nothing to `sent`. The
        // rows for failures therefore expect just the messages of the earlier steps.
        if (step.outcome == Outcome::failed) {
            run.failure = step.failure;
            return run;
        }
        // Must come before the next step and before `rest` is taken, or bytes already used would
        // be read twice or counted as tunnel data.
        buffer.erase(0, step.consumed);
        run.sent += step.output;
        if (step.outcome == Outcome::established) {
            // Leftover bytes can be in two places: already delivered but not consumed, or not
            // delivered yet. The min is needed because `offset` grows by whole pieces: after a
            // 12-byte answer sent as one piece of 100000 it stands at 100000, and substr would
            // throw.
            run.rest = buffer + answers.substr(std::min(offset, answers.size()));
            return run;
        }
        // Unread bytes are offered again before new ones are added. In a whole run {5, 0} and the
        // connect reply arrive together, so once the first is consumed the second is already in
        // the buffer.
        if (step.outcome == Outcome::need_more || buffer.empty()) {
            // The proxy has nothing more to say, which is how the rows for partial answers end.
            if (offset >= answers.size())
                return run;
            buffer += answers.substr(offset, std::min(piece, answers.size() - offset));
            offset += piece;
        }
        // The handshake sees all unconsumed bytes from their start, with the new piece behind
        // them, so it can leave a partial reply unconsumed and read it again.
        step = handshake->step(buffer);
    }
}

// One row of the table. The last two fields have defaults, so a row that succeeds with nothing
// left over can stop after `sent`.
struct Case {
    // Becomes part of the GoogleTest name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    Hop hop;
    Target next;
    // Empty in the rows that must fail in start(), since drive() never calls step() without
    // answers.
    std::string answers;
    Outcome outcome;
    std::string sent;
    // Compared only in rows that expect failed.
    SocksReply failure = SocksReply::succeeded;
    // Compared only in rows that expect established.
    std::string rest = {};
};

const std::string kSocks5Ok = bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x04, 0x38});

// GoogleTest finds this by argument-dependent lookup and shows a row by its name instead of
// dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Builds the table. Requests that cannot be expressed, such as a name for SOCKS4, a line break in
// a host or a colon in an HTTP user, must fail with nothing sent. The oversize HTTP head never
// ends, so it must fail on its size instead of waiting for more.
std::vector<Case> cases()
{
    // SOCKS5 rows expect this login as 1, then length 1 and "u", then length 2 and "pw", after a
    // greeting that offers methods 0 and 2.
    Login login{"u", "pw"};
    // A SOCKS5 connect request by name: type 3, the length 6, the name, then the port high byte
    // first, 1 * 256 + 0xBB = 443.
    std::string connect_name = bytes({5, 1, 0, 3, 6}) + "a.test" + bytes({1, 0xBB});
    return {
        // SOCKS5
        {"socks5_without_login_passes_the_name", hop(HopKind::socks5), name_target("a.test", 443),
         bytes({5, 0}) + kSocks5Ok + "data", Outcome::established, bytes({5, 1, 0}) + connect_name,
         SocksReply::succeeded, "data"},
        {"socks5_with_login", hop(HopKind::socks5, login), name_target("a.test", 443),
         bytes({5, 2, 1, 0}) + bytes({5, 0, 0, 3, 3}) + "b.c" + bytes({0, 1}), Outcome::established,
         bytes({5, 2, 0, 2, 1, 1, 'u', 2, 'p', 'w'}) + connect_name},
        {"socks5_to_an_ipv4_address", hop(HopKind::socks5), Target{Target::Kind::ipv4, "10.1.2.3", 80},
         bytes({5, 0}) + kSocks5Ok, Outcome::established, bytes({5, 1, 0, 5, 1, 0, 1, 10, 1, 2, 3, 0, 80})},
        {"socks5_to_an_ipv6_address", hop(HopKind::socks5), Target{Target::Kind::ipv6, "::1", 80},
         bytes({5, 0}) + bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
         Outcome::established,
         bytes({5, 1, 0, 5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})},
        {"socks5_login_refused", hop(HopKind::socks5, login), name_target("a.test", 443), bytes({5, 2, 1, 1}),
         Outcome::failed, bytes({5, 2, 0, 2, 1, 1, 'u', 2, 'p', 'w'}), SocksReply::not_allowed},
        {"socks5_no_acceptable_method", hop(HopKind::socks5), name_target("a.test", 443), bytes({5, 0xFF}),
         Outcome::failed, bytes({5, 1, 0}), SocksReply::not_allowed},
        {"socks5_login_asked_for_but_none_given", hop(HopKind::socks5), name_target("a.test", 443), bytes({5, 2}),
         Outcome::failed, bytes({5, 1, 0}), SocksReply::general_failure},
        {"socks5_refused_connection_passed_on", hop(HopKind::socks5), name_target("a.test", 443),
         bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), Outcome::failed, bytes({5, 1, 0}) + connect_name, SocksReply::connection_refused},
        {"socks5_host_unreachable_passed_on", hop(HopKind::socks5), name_target("a.test", 443),
         bytes({5, 0, 5, 4, 0, 1, 0, 0, 0, 0, 0, 0}), Outcome::failed, bytes({5, 1, 0}) + connect_name, SocksReply::host_unreachable},
        {"socks5_unknown_reply_code_is_a_general_failure", hop(HopKind::socks5), name_target("a.test", 443),
         bytes({5, 0, 5, 0x42, 0, 1, 0, 0, 0, 0, 0, 0}), Outcome::failed, bytes({5, 1, 0}) + connect_name,
         SocksReply::general_failure},
        {"socks5_malformed_reply", hop(HopKind::socks5), name_target("a.test", 443), bytes({5, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
         Outcome::failed, bytes({5, 1, 0}) + connect_name, SocksReply::general_failure},
        {"socks5_partial_reply_waits", hop(HopKind::socks5), name_target("a.test", 443),
         bytes({5, 0, 5, 0, 0, 3, 10, 'a'}), Outcome::need_more, bytes({5, 1, 0}) + connect_name},
        {"socks5_name_too_long", hop(HopKind::socks5), name_target(std::string(256, 'a'), 443), "", Outcome::failed,
         "", SocksReply::general_failure},
        // SOCKS4
        {"socks4_to_an_ipv4_address", hop(HopKind::socks4, Login{"id", ""}), Target{Target::Kind::ipv4, "10.0.0.9", 80},
         bytes({0, 90, 0, 80, 10, 0, 0, 9}) + "x", Outcome::established,
         bytes({4, 1, 0, 80, 10, 0, 0, 9, 'i', 'd', 0}), SocksReply::succeeded, "x"},
        {"socks4_rejected", hop(HopKind::socks4), Target{Target::Kind::ipv4, "10.0.0.9", 80},
         bytes({0, 91, 0, 0, 0, 0, 0, 0}), Outcome::failed, bytes({4, 1, 0, 80, 10, 0, 0, 9, 0}),
         SocksReply::connection_refused},
        {"socks4_malformed_reply", hop(HopKind::socks4), Target{Target::Kind::ipv4, "10.0.0.9", 80},
         bytes({4, 90, 0, 0, 0, 0, 0, 0}), Outcome::failed, bytes({4, 1, 0, 80, 10, 0, 0, 9, 0}),
         SocksReply::general_failure},
        {"socks4_takes_no_name", hop(HopKind::socks4), name_target("a.test", 80), "", Outcome::failed, "",
         SocksReply::address_type_not_supported},
        {"socks4_takes_no_ipv6", hop(HopKind::socks4), Target{Target::Kind::ipv6, "::1", 80}, "", Outcome::failed, "",
         SocksReply::address_type_not_supported},
        // HTTP CONNECT
        {"http_without_login", hop(HopKind::http_connect), name_target("a.test", 443),
         "HTTP/1.1 200 Connection established\r\nProxy-Agent: x\r\n\r\nTLS", Outcome::established,
         "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n", SocksReply::succeeded, "TLS"},
        {"http_with_login", hop(HopKind::http_connect, Login{"Aladdin", "open sesame"}), name_target("a.test", 443),
         "HTTP/1.0 200 OK\r\n\r\n", Outcome::established,
         "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\nProxy-Authorization: Basic "
         "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
        {"http_to_an_ipv6_address", hop(HopKind::http_connect), Target{Target::Kind::ipv6, "::1", 443},
         "HTTP/1.1 200 OK\r\n\r\n", Outcome::established, "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n"},
        {"http_login_refused", hop(HopKind::http_connect, login), name_target("a.test", 443),
         "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", Outcome::failed,
         "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\nProxy-Authorization: Basic dTpwdw==\r\n\r\n",
         SocksReply::not_allowed},
        // tinyproxy answers a wrong login with 401.
        {"http_login_refused_with_401", hop(HopKind::http_connect, login), name_target("a.test", 443),
         "HTTP/1.0 401 Unauthorized\r\n\r\n", Outcome::failed,
         "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\nProxy-Authorization: Basic dTpwdw==\r\n\r\n",
         SocksReply::not_allowed},
        {"http_bad_gateway", hop(HopKind::http_connect), name_target("a.test", 443), "HTTP/1.1 502 Bad\r\n\r\n",
         Outcome::failed, "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n", SocksReply::host_unreachable},
        {"http_other_success_codes_are_failures", hop(HopKind::http_connect), name_target("a.test", 443),
         "HTTP/1.1 204 No Content\r\n\r\n", Outcome::failed, "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n",
         SocksReply::general_failure},
        {"http_malformed_status", hop(HopKind::http_connect), name_target("a.test", 443), "HTTP/1.1 2000\r\n\r\n",
         Outcome::failed, "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n", SocksReply::general_failure},
        {"http_not_http", hop(HopKind::http_connect), name_target("a.test", 443), "SSH-2.0-x\r\n\r\n", Outcome::failed,
         "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n", SocksReply::general_failure},
        {"http_partial_head_waits", hop(HopKind::http_connect), name_target("a.test", 443),
         "HTTP/1.1 200 OK\r\nX: y\r\n", Outcome::need_more, "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n"},
        {"http_oversize_head", hop(HopKind::http_connect), name_target("a.test", 443),
         "HTTP/1.1 200 OK\r\n" + std::string(17000, 'x'), Outcome::failed,
         "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n", SocksReply::general_failure},
        {"http_name_cannot_add_header_lines", hop(HopKind::http_connect), name_target("a.test\r\nX-Evil: 1", 443), "",
         Outcome::failed, "", SocksReply::general_failure},
        {"http_user_with_a_colon", hop(HopKind::http_connect, Login{"a:b", "c"}), name_target("a.test", 443), "",
         Outcome::failed, "", SocksReply::general_failure},
    };
}

// The parameter pairs a row with a piece size. The fixture holds no state, as drive() makes a new
// handshake for each run.
class HopHandshakeTest : public ::testing::TestWithParam<std::tuple<Case, size_t>> {};

TEST_P(HopHandshakeTest, SendsAndActsOnWholeAnswersWhateverThePieces)
{
    const auto& [c, piece] = GetParam();
    Outcomes run = drive(c.hop, c.next, c.answers, piece);
    EXPECT_EQ(run.last, c.outcome);
    EXPECT_EQ(run.sent, c.sent);
    if (c.outcome == Outcome::failed) {
        EXPECT_EQ(run.failure, c.failure);
    }
    // Shows that no tunnel byte is swallowed. With "data" behind the SOCKS5 reply, a whole run
    // finds it in the buffer, and a byte-by-byte run finds it among the answers not yet delivered.
    if (c.outcome == Outcome::established) {
        EXPECT_EQ(run.rest, c.rest);
    }
}

// Every row is combined with both sizes. 100000 exceeds the longest answer, the 17017 bytes of the
// oversize head, so that size delivers each answer at once.
INSTANTIATE_TEST_SUITE_P(Cases, HopHandshakeTest,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Values(size_t{1}, size_t{100000})),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a row apart, as in
                             // socks4_rejected_byte_by_byte.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 1 ? "_byte_by_byte" : "_whole");
                         });

TEST(Base64, EncodesTheStandardVectors)
{
    // Lengths 0 to 6 go twice through each padding: none, two signs, one sign. The last pair has
    // bytes above 127, which would come out wrong if a signed char were widened with its sign.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
    };
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(base64_encode(plain), encoded) << plain;
}

} // namespace
} // namespace relays
