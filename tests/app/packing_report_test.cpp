/*
 * Checks that summary_line renders each count of a PackingSummary with its noun, singular only
 * when the count is exactly one, so 0 pods still takes the plural, and ends the line with a
 * newline.
 */
#include "app/packing_report.h"

#include <gtest/gtest.h>

namespace sitepack {
namespace {

TEST(SummaryLine, GivesEveryFigureWithItsNoun) {
    PackingSummary many;
    many.files = 12;
    many.aliases = 3;
    many.bytes = 1234567;
    many.variants = 4;
    many.left_out = {.dot_entries = 2, .pods = 0};
    many.output_name = "sitepod";
    many.output_size = 2000000;
    EXPECT_EQ(summary_line(many),
              "packed 12 files, 3 aliases, 1234567 bytes, 4 variants; left out 2 dot-entries, 0 pods; "
              "wrote sitepod, 2000000 bytes\n");
    // Positional form, with the output name as the sixth member; every count is 1, so each
    // singular noun is checked.
    PackingSummary one{1, 1, 1, 1, {.dot_entries = 1, .pods = 1}, "sitepod.exe", 1};
    EXPECT_EQ(summary_line(one),
              "packed 1 file, 1 alias, 1 byte, 1 variant; left out 1 dot-entry, 1 pod; wrote sitepod.exe, 1 byte\n");
}

}  // namespace
}  // namespace sitepack
