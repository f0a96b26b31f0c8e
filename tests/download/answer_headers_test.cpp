/*
 * Checks the decisions behind resuming a download: what is read from the answer's header lines,
 * which validator goes with a partial file, and whether an answer may be appended to it. Raw lines
 * go through take_line into an AnswerHeaders, validator_of picks a validator from one, and
 * continues compares one with a ResumePoint. No network is involved, as each test feeds the lines
 * or sets the fields itself.
 */
#include "download/answer_headers.h"
#include "download/body_sink.h"

#include <gtest/gtest.h>

namespace {

using util::AnswerHeaders;
using util::ContentRange;

struct RangeCase {
    const char* value;
    std::optional<ContentRange> expected;
};

TEST(ContentRangeHeader, ParsesOnlyWholeForwardRanges)
{
    // Both ends of a range are inclusive, so 100-199/200 ends on the final byte, while 0-199/199
    // names byte 199 of a whole that stops at 198. 18446744073709551616 is 2^64, one more than 64
    // bits hold; wrapped to 0 it would pass as 0-1/2.
    const RangeCase cases[] = {
        {"bytes 100-199/200", ContentRange{100, 199, 200}},
        {" bytes 0-0/1 ", ContentRange{0, 0, 1}},
        {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
        {"bytes 9-5/20", std::nullopt},
        {"bytes 0-199/199", std::nullopt},
        {"bytes -5-9/20", std::nullopt},
        {"bytes 1-2/", std::nullopt},
        {"items 1-2/3", std::nullopt},
        {"bytes 18446744073709551616-1/2", std::nullopt},
        {"bytes */200", std::nullopt},
    };
    for (const RangeCase& c : cases) {
        std::optional<ContentRange> got = util::parse_content_range(c.value);
        // This has to be an ASSERT: the comparisons below read both optionals after testing only
        // one.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.value;
        if (got) {
            EXPECT_EQ(got->first, c.expected->first) << c.value;
            EXPECT_EQ(got->last, c.expected->last) << c.value;
            EXPECT_EQ(got->total, c.expected->total) << c.value;
        }
    }
}

TEST(AnswerHeaderLines, ANewStatusLineForgetsAProxysAnswer)
{
    AnswerHeaders headers;
    headers.take_line("HTTP/1.1 200 Connection established\r\n");
    headers.take_line("ETag: \"proxy\"\r\n");
    headers.take_line("\r\n");
    headers.take_line("HTTP/1.1 206 Partial Content\r\n");
    headers.take_line("content-range: bytes 10-19/20\r\n");
    headers.take_line("Content-Length: 10\r\n");
    EXPECT_EQ(headers.status, 206);
    EXPECT_TRUE(headers.etag.empty());
    ASSERT_TRUE(headers.content_range);
    EXPECT_EQ(headers.content_range->first, 10u);
    EXPECT_EQ(headers.content_length, 10u);
}

TEST(ResumeValidator, AWeakTagGivesWayToTheDateAndNeitherGivesNone)
{
    AnswerHeaders headers;
    headers.etag = "W/\"weak\"";
    headers.last_modified = "Wed, 16 Dec 2026 22:00:00 GMT";
    EXPECT_EQ(util::validator_of(headers), headers.last_modified);
    // The date is still set here, so this shows that a strong tag wins over it.
    headers.etag = "\"strong\"";
    EXPECT_EQ(util::validator_of(headers), "\"strong\"");
    EXPECT_EQ(util::validator_of(AnswerHeaders()), "");
}

TEST(ResumeValidator, OnlyTheExactRestOfTheSameWholeContinues)
{
    const util::ResumePoint point{10, 20, "\"tag\""};
    auto answer = [](long status, ContentRange range, std::string etag) {
        AnswerHeaders headers;
        headers.status = status;
        headers.content_range = range;
        headers.etag = std::move(etag);
        return headers;
    };
    EXPECT_TRUE(util::continues(point, answer(206, {10, 19, 20}, "\"tag\"")));
    // An answer without a tag is accepted when the range fits; only a different tag refuses it.
    EXPECT_TRUE(util::continues(point, answer(206, {10, 19, 20}, "")));
    EXPECT_FALSE(util::continues(point, answer(200, {10, 19, 20}, "\"tag\"")));
    EXPECT_FALSE(util::continues(point, answer(206, {11, 19, 20}, "\"tag\"")));
    EXPECT_FALSE(util::continues(point, answer(206, {10, 18, 20}, "\"tag\"")));
    // 10-20/21 is a complete rest in itself, but of a whole of 21 bytes where the point expects
    // 20.
    EXPECT_FALSE(util::continues(point, answer(206, {10, 20, 21}, "\"tag\"")));
    EXPECT_FALSE(util::continues(point, answer(206, {10, 19, 20}, "\"other\"")));
}

} // namespace
