/*
 * Pins the edge cases of the text operations on literal inputs: positions from 1, clamped cuts,
 * and changes limited to blanks or ASCII letters.
 */
#include "text/text.h"

#include <gtest/gtest.h>

namespace dalven::text {
namespace {

TEST(TextOperations, FindCountsFromOneAndHandlesEmptyTexts) {
  EXPECT_EQ(find("DN: X", "DN:"), 1u);
  EXPECT_EQ(find("RDN: X", "DN:"), 2u);
  EXPECT_EQ(find("", ""), 0u);
  EXPECT_EQ(find("abc", ""), 1u);
  EXPECT_EQ(find("ab", "abc"), 0u);
  EXPECT_EQ(find("Flags", "flags"), 0u);
}

TEST(TextOperations, CutsClampAtTheEnds) {
  EXPECT_EQ(middle_part("abc", 4, 5), "");
  // Position 3 is index 2; the count of 100 shrinks to the four bytes left.
  EXPECT_EQ(middle_part("abcdef", 3, 100), "cdef");
  EXPECT_EQ(middle_part("abcdef", 2, 0), "");
  EXPECT_EQ(middle_part("abcdef", 6, 1), "f");
  EXPECT_EQ(right_part("ab", 8), "ab");
  EXPECT_EQ(right_part("abcdef", 2), "ef");
  EXPECT_EQ(right_part("abc", 0), "");
  EXPECT_EQ(left_part("abc", 0), "");
  EXPECT_EQ(left_part("abc", 9), "abc");
}

TEST(TextOperations, TrimsOnlyBlanks) {
  EXPECT_EQ(trim_right("    "), "");
  EXPECT_EQ(trim_left("  \tx "), "\tx ");
  EXPECT_EQ(trim_right(" x\t "), " x\t");
  // The explicit length 3 keeps the leading NUL, which would otherwise end the literal.
  EXPECT_EQ(trim_left(std::string_view("\0 a", 3)),
            std::string_view("\0 a", 3));
}

TEST(TextOperations, UpperCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(upper_case("ServList.txt"), "SERVLIST.TXT");
  // Byte E9 and '{', which follows 'z', lie outside a to z.
  EXPECT_EQ(upper_case("a\xe9z{"), "A\xe9Z{");
  EXPECT_EQ(join("XREF", "CN=A", ",", ""), "XREFCN=A,");
}

}  // namespace
}  // namespace dalven::text
