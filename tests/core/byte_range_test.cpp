/*
 * Checks how a Range header and a file size turn into a status, an offset, a length and a
 * Content-Range text. Each row of the table becomes a test of its own, named after the row, and
 * one body compares the four values. The rows fall into three groups: a usable range gives 206, a
 * well-formed range that selects no byte gives 416, and a header that is missing or not understood
 * gives 200 with the whole file.
 */
#include "core/byte_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace calyvane {
namespace {

struct RangeCase {
  const char* name;
  // nullopt means that no header was sent, which is a different case from an empty header.
  std::optional<std::string> header;
  std::uint64_t size;
  ByteRangeAnswer expected;
};

class ByteRangeTable : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ByteRangeTable, AnswersLikeAnHttpServer) {
  const auto& c = GetParam();
  // The view points into the test parameter, which outlives the call.
  const auto answer =
      answer_byte_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
  EXPECT_EQ(answer.status, c.expected.status);
  EXPECT_EQ(answer.offset, c.expected.offset);
  EXPECT_EQ(answer.length, c.expected.length);
  EXPECT_EQ(answer.content_range, c.expected.content_range);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteRangeTable,
    ::testing::Values(
        RangeCase{"NoHeader", std::nullopt, 1000, {200, 0, 1000, ""}},
        RangeCase{"OpenEnded", "bytes=0-", 1000, {206, 0, 1000, "bytes 0-999/1000"}},
        RangeCase{"OpenEndedFromMiddle", "bytes=400-", 1000, {206, 400, 600, "bytes 400-999/1000"}},
        RangeCase{"Closed", "bytes=10-19", 1000, {206, 10, 10, "bytes 10-19/1000"}},
        RangeCase{"OneByte", "bytes=999-999", 1000, {206, 999, 1, "bytes 999-999/1000"}},
        RangeCase{"LastPastEndIsCut", "bytes=900-5000", 1000, {206, 900, 100, "bytes 900-999/1000"}},
        RangeCase{"Suffix", "bytes=-100", 1000, {206, 900, 100, "bytes 900-999/1000"}},
        RangeCase{"SuffixLongerThanFile", "bytes=-5000", 1000, {206, 0, 1000, "bytes 0-999/1000"}},
        RangeCase{"StartAtEnd", "bytes=1000-", 1000, {416, 0, 0, "bytes */1000"}},
        RangeCase{"StartPastEnd", "bytes=2000-3000", 1000, {416, 0, 0, "bytes */1000"}},
        RangeCase{"ZeroSuffix", "bytes=-0", 1000, {416, 0, 0, "bytes */1000"}},
        RangeCase{"EmptyFile", "bytes=0-", 0, {416, 0, 0, "bytes */0"}},
        RangeCase{"UnitCaseAndSpaces", " Bytes= 5 - 9 ", 1000, {206, 5, 5, "bytes 5-9/1000"}},
        RangeCase{"OtherUnit", "items=0-1", 1000, {200, 0, 1000, ""}},
        RangeCase{"NoDash", "bytes=5", 1000, {200, 0, 1000, ""}},
        RangeCase{"Reversed", "bytes=9-5", 1000, {200, 0, 1000, ""}},
        RangeCase{"Negative", "bytes=-5-9", 1000, {200, 0, 1000, ""}},
        RangeCase{"NotDigits", "bytes=a-b", 1000, {200, 0, 1000, ""}},
        RangeCase{"Overflow", "bytes=99999999999999999999999-", 1000, {200, 0, 1000, ""}},
        RangeCase{"SeveralRanges", "bytes=0-1,5-9", 1000, {200, 0, 1000, ""}},
        RangeCase{"Empty", "", 1000, {200, 0, 1000, ""}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calyvane
