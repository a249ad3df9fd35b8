/*
 * Compares the exact bytes a console sends to a string output, and the column it keeps, for
 * wrapping, print zones, clearing and gathering. The fixture's console stands for redirected
 * output; tests of terminal behaviour make their own.
 */
#include "driver/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/string_output.h"

namespace dalven::driver {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  const std::string& written() const { return output_.bytes(); }
  static std::string x(std::size_t n) { return std::string(n, 'x'); }
  static std::string blanks(std::size_t n) { return std::string(n, ' '); }

  // console_ holds a reference to output_, so output_ has to be declared first.
  StringOutput output_;
  Console console_{output_, false};
};

TEST_F(ConsoleTest, LinesEndWithCarriageReturnLineFeed) {
  console_.line("abc");
  console_.line("");
  console_.text("de");
  console_.line_end();
  EXPECT_EQ(written(), "abc\r\n\r\nde\r\n");
  EXPECT_EQ(console_.column(), 0);
}

TEST_F(ConsoleTest, TextLongerThanTheScreenWrapsAtColumn80) {
  console_.line(x(100));
  // The line end goes out as soon as column 80 is reached, then the other 20 characters follow.
  EXPECT_EQ(written(), x(80) + "\r\n" + x(20) + "\r\n");
}

TEST_F(ConsoleTest, TextThatDoesNotFitStartsANewLine) {
  console_.text("abc");
  // At column 3 there is room for 77, so 78 characters move to a new line.
  console_.text(x(78));
  EXPECT_EQ(written(), "abc\r\n" + x(78));
  EXPECT_EQ(console_.column(), 78);
}

TEST_F(ConsoleTest, TextThatJustFitsStaysOnTheLine) {
  console_.text("abc");
  console_.text(x(77));
  // Filling column 80 also adds a line end, so only the first 80 bytes are compared.
  EXPECT_EQ(written().substr(0, 80), "abc" + x(77));
}

TEST_F(ConsoleTest, ALongTextAtColumnZeroStartsNoExtraLine) {
  // The test for fit applies only to a line already begun; at column 0 the text just wraps,
  // leaving one character on the second line.
  console_.text(x(81));
  EXPECT_EQ(written(), x(80) + "\r\nx");
  EXPECT_EQ(console_.column(), 1);
}

TEST_F(ConsoleTest, CarriageReturnInATextSetsTheColumnToZero) {
  console_.text("abcdef\rxy");
  EXPECT_EQ(console_.column(), 2);
  // Column 2 is 12 short of the zone at 14, hence 12 blanks; counting the characters before the
  // carriage return would give 6.
  console_.pair("", "z");
  EXPECT_EQ(written(), "abcdef\rxy" + blanks(12) + "z\r\n");
}

// A console pair: the second text starts at the next print zone (every 14
// columns), 14 columns on when the first text ends on a zone start, or on a
// new line when the zone after the separator would pass column 80.
TEST_F(ConsoleTest, PairSeparatesByPrintZones) {
  // From 55 one blank leads to 56, and 56 + 14 = 70 fits. From 56 the separator would lead to 70,
  // and 70 + 14 = 84 passes 80, so a new line starts. A first text of 90 wraps to column 10 and
  // needs 4 blanks.
  const struct {
    std::size_t first_length;
    int second_column;  // -1: on a new line
  } cases[] = {
      {0, 14},  {1, 14},  {13, 14}, {14, 28}, {15, 28}, {27, 28},
      {28, 42}, {41, 42}, {42, 56}, {55, 56}, {56, -1}, {60, -1},
      {69, -1}, {70, -1}, {79, -1}, {90, 14},
  };
  for (const auto& c : cases) {
    StringOutput output;
    Console console(output, false);
    console.pair(x(c.first_length), "second");
    std::string first = x(c.first_length);
    if (c.first_length > 80) first = x(80) + "\r\n" + x(c.first_length - 80);
    std::string expected =
        c.second_column < 0
            ? first + "\r\nsecond\r\n"
            : first +
                  blanks(static_cast<std::size_t>(c.second_column) -
                         c.first_length % 80) +
                  "second\r\n";
    EXPECT_EQ(output.bytes(), expected) << "first text of " << c.first_length;
  }
}

TEST_F(ConsoleTest, PairOfTheReportLine) {
  console_.pair("    Server:FS1.ORG", "File:FS1.obt");
  // The first text is 18 long, so 10 blanks lead to the zone at 28.
  EXPECT_EQ(written(), "    Server:FS1.ORG" + blanks(10) + "File:FS1.obt\r\n");
}

TEST_F(ConsoleTest, SecondTextOfAPairThatDoesNotFitStartsANewLine) {
  // The separator is written before the second text is measured: at column 14 only 66 columns are
  // left for 70, so the 11 blanks stay at the end of the first line.
  console_.pair("abc", x(70));
  EXPECT_EQ(written(), "abc" + blanks(11) + "\r\n" + x(70) + "\r\n");
}

TEST_F(ConsoleTest, FreshLineEndsOnlyABegunLine) {
  console_.fresh_line();
  EXPECT_EQ(written(), "");
  console_.text("a");
  console_.fresh_line();
  console_.fresh_line();
  EXPECT_EQ(written(), "a\r\n");
}

TEST_F(ConsoleTest, ClearingWritesNothingWhenRedirected) {
  console_.clear_screen();
  EXPECT_EQ(written(), "");
  console_.text("abc");
  // Nothing is cleared, so the column stays 3 and the pair below gets 11 blanks.
  console_.clear_screen();
  console_.pair("", "z");  // the column is still counted for the stream
  EXPECT_EQ(written(), "abc" + blanks(11) + "z\r\n");
}

TEST_F(ConsoleTest, ClearingWritesTheSequenceOnATerminal) {
  StringOutput output;
  Console console(output, true, "<clear>");
  console.text("abc");
  console.clear_screen();
  EXPECT_EQ(console.column(), 0);
  // The first call ends the line and puts the column at 0, so the second writes nothing.
  console.line("d");
  EXPECT_EQ(output.bytes(), "abc<clear>d\r\n");
}

TEST_F(ConsoleTest, EveryCallReachesTheOutput) {
  console_.text("a");
  EXPECT_EQ(written(), "a");
  console_.line("b");
  EXPECT_EQ(written(), "ab\r\n");
}

TEST_F(ConsoleTest, GatheredPairsWaitForTheNextWriteWhenRedirected) {
  console_.gathered_pair("a", "b");
  console_.gathered_pair("c", "d");
  EXPECT_EQ(written(), "");
  // An ordinary line goes through the same pending bytes, so the gathered pairs come out ahead of
  // it, in order.
  console_.line("e");
  const std::string pair_a = "a" + blanks(13) + "b\r\n";
  const std::string pair_c = "c" + blanks(13) + "d\r\n";
  EXPECT_EQ(written(), pair_a + pair_c + "e\r\n");
  console_.gathered_pair("a", "b");
  console_.flush();
  EXPECT_EQ(written(), pair_a + pair_c + "e\r\n" + pair_a);
  // Past the most gathered bytes the lines go out.
  output_.clear();
  while (written().empty()) console_.gathered_pair("a", "b");
  // Each pair takes 17 bytes: 3855 of them make 65535, one short of the limit, and the next sends
  // 65552 in one write.
  EXPECT_GE(written().size(), Console::kMostGathered);
}

TEST_F(ConsoleTest, GatheredPairsReachATerminalAtOnce) {
  StringOutput output;
  Console console(output, true);
  console.gathered_pair("a", "b");
  EXPECT_EQ(output.bytes(), "a" + blanks(13) + "b\r\n");
}

}  // namespace
}  // namespace dalven::driver
