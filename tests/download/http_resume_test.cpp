// Downloads that pick up where a cut transfer stopped, against the test
// server's /files/ route: a first answer cut at a given offset, then ranges
// (or misbehaving answers, by the marker files of served_file.h).
#include "download/resumable_download.h"

#include "http_test_environment.h"
#include "proxy_peers.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "test_pattern.h"
#include "test_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using util::ResumableDownload;

namespace {

// With integer division kCutAt is 3145728 * 6 / 10 = 1887436, which leaves 1258292 bytes for the
// resumed answer. Past the middle, so a restart from zero shows up clearly in the byte counts.
constexpr size_t kFileBytes = 3 * 1024 * 1024;
constexpr uint64_t kCutAt = kFileBytes * 6 / 10;

// The shift moves the start of the pattern, so two shifts give files of equal length but different
// bytes. A file spliced from both would have the right size and is caught by comparing contents.
std::string pattern_file(size_t bytes, uint64_t shift = 0)
{
    std::string contents(bytes, '\0');
    testsupport::fill_test_pattern(contents.data(), shift, bytes);
    return contents;
}

ProxyInfo socks5_relay(uint16_t port)
{
    ProxyInfo relay;
    relay.address = "127.0.0.1";
    relay.port = port;
    relay.enabled = true;
    relay.user = "relay-user";
    relay.password = "relay-secret";
    relay.type = ProxyInfo::kSocks5;
    return relay;
}

// One download_ object lives through a whole test, so the point it keeps after a cut transfer is
// there for the next fetch(). The helpers are public because the StartOverCase lambdas call them
// from outside the class.
class ResumedDownload : public testing::Test {
public:
    void SetUp() override
    {
        docroot_ = dir_.file("docroot");
        fs::create_directories(docroot_);
        log_ = dir_.file("requests.log");
        // The folder and the log path are handed over at the start, so both are settled first. The
        // installer itself may be written later, since nothing is fetched before SetUp ends.
        server_ = testsupport::TestHttpServer::start(&httptest::environment().trusted, {docroot_, log_});
        ASSERT_TRUE(server_);
        serve(pattern_file(kFileBytes));
    }

    // Keeps served_ in step with the file on the server, so comparisons made after a change are
    // against the new contents. The ASSERT leaves this helper but not its caller.
    void serve(const std::string& contents)
    {
        ASSERT_TRUE(testsupport::write_file(docroot_ + "/installer.bin", contents));
        served_ = contents;
    }
    // Steers the server through a file beside the installer, such as installer.bin.cut. It acts on
    // answers still to come, so it has to be written before the fetch it is meant for.
    void mark(const std::string& marker, const std::string& text = {})
    {
        ASSERT_TRUE(testsupport::write_file(docroot_ + "/installer.bin." + marker, text));
    }
    // Writes "1887436 1" for kCutAt: the offset, then how many answers to cut. The fetch after the
    // cut one therefore runs to its end.
    void cut_next_answer_at(uint64_t offset) { mark("cut", std::to_string(offset) + " 1"); }
    // Same length, pattern shifted by 7: neither the size nor the total in a range answer gives
    // the change away.
    void serve_changed() { serve(pattern_file(kFileBytes, 7)); }
    // Changes the partial file without going through download_, so its remembered offset no longer
    // matches the length on disk.
    void resize_on_disk(uint64_t bytes) { fs::resize_file(dir_.file("installer.tmp"), bytes); }

    // Target and address are the same on every call, which lets a later call find the point left
    // by an earlier one. The error text is dropped; the tests judge by the Outcome.
    ResumableDownload::Outcome fetch(const std::optional<ProxyInfo>& proxy = std::nullopt)
    {
        std::wstring error;
        return download_.download(target(), testsupport::wide(server_->url("/files/installer.bin?v=1")), error,
                                  proxy);
    }

    std::wstring target() const { return testsupport::wide(dir_.file("installer.tmp")); }
    std::string on_disk() const { return testsupport::read_file(dir_.file("installer.tmp")); }

    std::vector<testsupport::SentAnswer> sent() const { return testsupport::sent_answers(log_); }

    // Declared first and so destroyed last: the folder outlives the server and the download that
    // use files in it.
    testsupport::TempDir dir_;
    std::string docroot_;
    std::string log_;
    std::string served_;
    std::optional<testsupport::TestHttpServer> server_;
    ResumableDownload download_;
};

TEST_F(ResumedDownload, ACutTransferIsPickedUpWhereItStoppedAndArrivesWhole)
{
    cut_next_answer_at(kCutAt);
    ResumableDownload::Outcome first = fetch();
    EXPECT_FALSE(first.complete);
    EXPECT_EQ(first.bytes_received, kCutAt);
    EXPECT_EQ(first.http_status, 200);
    ASSERT_TRUE(download_.point_for(target()));

    ResumableDownload::Outcome second = fetch();
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.resumed_from, kCutAt);
    EXPECT_FALSE(second.started_over);
    EXPECT_EQ(second.http_status, 206);
    EXPECT_EQ(second.bytes_received, kFileBytes - kCutAt);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 3 MiB.
    EXPECT_TRUE(on_disk() == served_) << "the file is not the one served";
    EXPECT_FALSE(download_.point_for(target())) << "a complete file is not picked up again";

    const std::vector<testsupport::SentAnswer> answers = sent();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].range_start, std::to_string(kCutAt));
    // Guards against a second answer that carries the whole file: 1887436 + 3145728 = 5033164
    // bytes would exceed the limit of 4718592, while a true resume sends about 3145728 in total.
    EXPECT_LT(answers[0].body_bytes + answers[1].body_bytes, kFileBytes * 3 / 2);
}

TEST_F(ResumedDownload, ATransferCutAgainAndAgainStillArrivesWhole)
{
    // The star takes the place of the count, so later answers are cut as well and each fetch gains
    // at most 500000 bytes.
    mark("cut", "500000 *");
    int calls = 0;
    ResumableDownload::Outcome outcome;
    do {
        outcome = fetch();
    } while (!outcome.complete && ++calls < 20);
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(calls, static_cast<int>(kFileBytes / 500000));
    EXPECT_TRUE(on_disk() == served_);
}

TEST_F(ResumedDownload, ALastModifiedDateServesAsTheValidatorWithoutAnETag)
{
    // Set before the first fetch, because the validator for the resume is taken from the answer
    // that was cut.
    mark("lastmodified");
    cut_next_answer_at(kCutAt);
    fetch();
    ResumableDownload::Outcome second = fetch();
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.resumed_from, kCutAt);
    EXPECT_FALSE(second.started_over);
    EXPECT_TRUE(on_disk() == served_);
}

TEST_F(ResumedDownload, ACutTransferResumesThroughASocks5Proxy)
{
    auto proxy_peer = testsupport::start_microsocks("relay-user", "relay-secret");
    ASSERT_TRUE(proxy_peer);
    const ProxyInfo proxy = socks5_relay(proxy_peer->port);
    cut_next_answer_at(kCutAt);
    EXPECT_FALSE(fetch(proxy).complete);
    ResumableDownload::Outcome second = fetch(proxy);
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.resumed_from, kCutAt);
    EXPECT_TRUE(on_disk() == served_);
}

// A real relay (microsocks) killed while the answer hangs mid-way: the
// bytes that came through it stay, and a relay started afresh carries the
// rest.
TEST_F(ResumedDownload, ARelayKilledMidTransferLeavesThePartAndTheNextRelayCarriesTheRest)
{
    mark("pause", std::to_string(kCutAt));
    auto first_relay = testsupport::start_microsocks("relay-user", "relay-secret");
    ASSERT_TRUE(first_relay);
    ResumableDownload::Outcome first;
    // The thread writes first, which may be read only after the join. No ASSERT may stand between
    // here and the join: its early return would destroy a joinable thread and end the process.
    std::thread transfer([&] { first = fetch(socks5_relay(first_relay->port)); });
    // The file's stream may still hold its last few KiB.
    auto on_disk_bytes = [this] {
        // Until the download has created the file, file_size reports an error, which counts as
        // zero bytes.
        std::error_code missing;
        const auto bytes = fs::file_size(dir_.file("installer.tmp"), missing);
        return missing ? 0 : bytes;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until at least 1887436 - 65536 = 1821900 bytes are on disk, as the rest may sit in the
    // stream's buffer. The deadline keeps a stuck transfer from hanging the test here.
    while (on_disk_bytes() + 65536 < kCutAt && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Gives the last bytes time to pass through the relay before it dies, since exactly kCutAt
    // received bytes are expected below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first_relay->process.kill();
    transfer.join();
    EXPECT_FALSE(first.complete);
    EXPECT_EQ(first.bytes_received, kCutAt);

    auto second_relay = testsupport::start_microsocks("relay-user", "relay-secret");
    ASSERT_TRUE(second_relay);
    ResumableDownload::Outcome second = fetch(socks5_relay(second_relay->port));
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.resumed_from, kCutAt);
    EXPECT_EQ(second.bytes_received, kFileBytes - kCutAt);
    EXPECT_TRUE(on_disk() == served_);
}

TEST_F(ResumedDownload, ARouteThatFailsBeforeAnyAnswerKeepsThePartForTheNextRoute)
{
    cut_next_answer_at(kCutAt);
    fetch();
    ProxyInfo dead;
    dead.address = "127.0.0.1";
    dead.port = 1;  // nothing listens
    dead.enabled = true;
    dead.type = ProxyInfo::kSocks5;
    ResumableDownload::Outcome refused = fetch(dead);
    EXPECT_FALSE(refused.complete);
    // resumed_from tells where the attempt meant to continue, even though no byte arrived. The
    // point must come out unchanged, or the direct route below could not go on from it.
    EXPECT_EQ(refused.resumed_from, kCutAt);
    EXPECT_EQ(refused.bytes_received, 0u);
    ASSERT_TRUE(download_.point_for(target()));
    EXPECT_EQ(download_.point_for(target())->offset, kCutAt);

    ResumableDownload::Outcome direct = fetch();
    EXPECT_TRUE(direct.complete);
    EXPECT_EQ(direct.resumed_from, kCutAt);
    EXPECT_TRUE(on_disk() == served_);
}

// Each case sets the stage between a first answer cut at kCutAt and the
// next call; that call must start over from zero and end with exactly the
// file the server has then, never a splice of two.
struct StartOverCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::function<void(ResumedDownload&)> between;
};

class ResumedDownloadStartsOver : public ResumedDownload, public testing::WithParamInterface<StartOverCase> {};

TEST_P(ResumedDownloadStartsOver, EndsWithTheWholeServedFileAndNeverASplice)
{
    cut_next_answer_at(kCutAt);
    EXPECT_FALSE(fetch().complete);
    // Runs after the cut and before the second call, and may replace served_ too; the checks below
    // read it afterwards.
    GetParam().between(*this);

    ResumableDownload::Outcome second = fetch();
    EXPECT_TRUE(second.complete);
    // Still the offset the call set out from; started_over tells that it was given up. This holds
    // even where the file on disk was made 10 bytes shorter or longer.
    EXPECT_EQ(second.resumed_from, kCutAt);
    EXPECT_TRUE(second.started_over);
    EXPECT_EQ(on_disk().size(), served_.size());
    EXPECT_TRUE(on_disk() == served_) << "the file is not the one the server has now";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumedDownloadStartsOver,
    testing::Values(
        StartOverCase{"ServerAnswers200ToTheRange", [](ResumedDownload& t) { t.mark("norange"); }},
        StartOverCase{"ContentRangeStartsElsewhere", [](ResumedDownload& t) { t.mark("badrange", "start"); }},
        StartOverCase{"ContentRangeNamesAnotherTotal", [](ResumedDownload& t) { t.mark("badrange", "total"); }},
        StartOverCase{"ValidatorChangedBetweenAttempts",
                      [](ResumedDownload& t) { t.serve_changed(); }},
        StartOverCase{"ServerIgnoresIfRangeAfterAChange",
                      [](ResumedDownload& t) {
                          t.mark("ignoreifrange");
                          t.serve_changed();
                      }},
        StartOverCase{"FileShortenedBehindTheToolsBack",
                      [](ResumedDownload& t) { t.resize_on_disk(kCutAt - 10); }},
        StartOverCase{"FileLengthenedBehindTheToolsBack",
                      [](ResumedDownload& t) { t.resize_on_disk(kCutAt + 10); }}),
    [](const testing::TestParamInfo<StartOverCase>& info) { return std::string(info.param.name); });

// The case without a validator needs it from the first answer on.
class ResumedDownloadWithoutValidator : public ResumedDownload {
protected:
    void SetUp() override
    {
        // The base goes first, since it creates the folder the marker is written into.
        ResumedDownload::SetUp();
        mark("novalidator");
    }
};

TEST_F(ResumedDownloadWithoutValidator, ACutAnswerWithoutAValidatorIsNotPickedUp)
{
    cut_next_answer_at(kCutAt);
    EXPECT_FALSE(fetch().complete);
    EXPECT_FALSE(download_.point_for(target()));
    ResumableDownload::Outcome second = fetch();
    EXPECT_TRUE(second.complete);
    // Unlike the cases that start over, no resume was even tried, so there is no offset to report.
    EXPECT_FALSE(second.resumed_from);
    EXPECT_TRUE(on_disk() == served_);
}

TEST_F(ResumedDownload, ALinkPlantedInPlaceOfThePartIsNeverFollowed)
{
    cut_next_answer_at(kCutAt);
    fetch();
    const std::string victim = dir_.file("victim");
    // The file behind the link has exactly kCutAt bytes, the length the resume expects, so a
    // length check alone would let the link pass.
    ASSERT_TRUE(testsupport::write_file(victim, std::string(kCutAt, 'v')));
    // A symlink cannot be created over an existing name, so the partial file has to go first.
    fs::remove(dir_.file("installer.tmp"));
    fs::create_symlink(victim, dir_.file("installer.tmp"));
    ResumableDownload::Outcome second = fetch();
    EXPECT_FALSE(second.complete);
    // Neither appended to nor truncated: the call fails and leaves the link's target as it was.
    EXPECT_EQ(testsupport::read_file(victim), std::string(kCutAt, 'v'));
}

} // namespace
