/*
 * Pins how HTTP byte ranges are read, through tables of header texts and the results they must
 * give. The start-only reader and the local-file resolver take the same kind of request value but
 * judge it differently: "bytes=100-50" still yields the start 100 in one, while a backwards range
 * means the whole file in the other. Another check compares a response's Content-Range with the
 * start that was asked for. The calls share no state, so the rows can stand in any order.
 */
#include "net/byte_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tolva::net;

// What follows the dash is not parsed as a number, so "100-x" still gives 100, but a comma or a
// missing dash voids the value. The largest start is 2^64 - 1, and one more gives nullopt instead
// of wrapping to 0.
TEST(ParseRangeStart, Table) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> start;
    };
    const Case cases[] = {
        {"bytes=0-", 0},
        {" bytes=1048576-2097151 ", 1048576},
        {"bytes=+7-", 7},
        {"bytes=007-", 7},
        {"bytes=100-50", 100},
        {"bytes=100-x", 100},
        {"\tbytes=5-\t", 5},
        {"bytes=18446744073709551615-", UINT64_MAX},
        {"bytes=18446744073709551616-", std::nullopt},
        {"Bytes=0-", std::nullopt},
        {"bytes = 0-", std::nullopt},
        {"bytes=-500", std::nullopt},
        {"bytes=0-10,20-30", std::nullopt},
        {"bytes=", std::nullopt},
        {"bytes=abc-", std::nullopt},
        {"bytes=+-", std::nullopt},
        {"bytes=1 0-", std::nullopt},
        {"bytes=10", std::nullopt},
        {"items=0-", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_range_start(c.value), c.start) << "[" << c.value << "]";
}

// The status decides first: with 200 or 404 the header is not held against the start. A 206 must
// carry a well-formed range whose first byte equals the requested start, so 100-199 passes for 100
// and fails for 0.
TEST(ContentRangeStartsAt, Table) {
    struct Case {
        int status;
        std::optional<std::string> header;
        std::uint64_t start;
        bool ok;
    };
    const Case cases[] = {
        {200, std::nullopt, 100, true},
        {404, std::nullopt, 100, true},
        {200, "bytes 0-9/10", 100, true},
        {206, "bytes 100-199/1000", 100, true},
        {206, "bytes 100-199/1000", 0, false},
        {206, std::nullopt, 0, false},
        {206, "bytes */1000", 0, false},
        {206, "bytes 100-199", 100, false},
        {206, "bytes=100-199/1000", 100, false},
        {206, "  bytes 100-199/*  ", 100, true},
        {206, "bytes +100-199/1000", 100, true},
        {206, "Bytes 100-199/1000", 100, false},
        {206, "bytes 100-199/1000\x80", 100, false},
        {206, "bytes -199/1000", 0, false},
        {206, "bytes 18446744073709551616-1/2", 0, false},
    };
    for (const auto& c : cases) {
        // Stays empty for a missing header. The view borrows the string inside the table row,
        // which outlives the call.
        std::optional<std::string_view> h;
        if (c.header) h = *c.header;
        EXPECT_EQ(content_range_starts_at(c.status, h, c.start), c.ok)
            << c.status << " [" << c.header.value_or("<none>") << "] " << c.start;
    }
}

// Spans are inclusive, so 1000 bytes run from 0 to 999. A suffix counts back from the end: "-100"
// gives 1000 - 100 = 900, and "-5000" stops at 0.
TEST(LocalFileRange, TableForAThousandBytes) {
    using R = FileRange;
    struct Case {
        std::string value;
        R range;
    };
    const Case cases[] = {
        {"bytes=0-", FileRangeSpan{0, 999}},
        {"bytes=100-199", FileRangeSpan{100, 199}},
        {"bytes=900-5000", FileRangeSpan{900, 999}},
        {"bytes=-100", FileRangeSpan{900, 999}},
        {"bytes=-5000", FileRangeSpan{0, 999}},
        {"bytes=1000-", FileRangeUnsatisfiable{}},
        {"bytes=0-10,20-30", FileRangeUnsatisfiable{}},
        {"bytes=200-100", FileRangeWhole{}},
        {"bytes=-0", FileRangeWhole{}},
        {"bytes=abc-", FileRangeWhole{}},
        {"Bytes=0-", FileRangeWhole{}},
        {"items=0-10", FileRangeWhole{}},
        {" bytes=5-9 ", FileRangeSpan{5, 9}},
        {"bytes=+5-9", FileRangeSpan{5, 9}},
        {"bytes=5-+9", FileRangeSpan{5, 9}},
        {"bytes=-", FileRangeWhole{}},
        {"bytes=+-9", FileRangeWhole{}},
        {"bytes=5", FileRangeWhole{}},
        {"bytes=5-9x", FileRangeWhole{}},
        {"bytes=999-999", FileRangeSpan{999, 999}},
        {"bytes=0-18446744073709551616", FileRangeWhole{}},
        {"bytes=0-18446744073709551615", FileRangeSpan{0, 999}},
        {"bytes=,", FileRangeUnsatisfiable{}},
    };
    for (const auto& c : cases) EXPECT_EQ(local_file_range(c.value, 1000), c.range) << "[" << c.value << "]";
}

TEST(LocalFileRange, EmptyFileIsUnsatisfiableForRanges) {
    // An empty file has no byte 0 to start at, yet a foreign unit still means the whole file.
    EXPECT_EQ(local_file_range("bytes=0-", 0), FileRange(FileRangeUnsatisfiable{}));
    EXPECT_EQ(local_file_range("items=0-", 0), FileRange(FileRangeWhole{}));
    EXPECT_EQ(local_file_range("bytes=-1", 1), FileRange(FileRangeSpan{0, 0}));
}

TEST(IsVisibleAscii, TabAndPrintableOnly) {
    EXPECT_TRUE(is_visible_ascii("bytes=0-\t"));
    EXPECT_TRUE(is_visible_ascii(""));
    EXPECT_FALSE(is_visible_ascii("bytes=0-\x7f"));
    EXPECT_FALSE(is_visible_ascii("bytes=\n0-"));
    EXPECT_FALSE(is_visible_ascii("bytes=0-\xc3\xa9"));
}
