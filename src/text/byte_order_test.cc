/*
 * Checks what TextReader gives for files with a byte-order mark, with part of one, or with one
 * past the start. A table pairs the raw bytes of a file with the values expected from it, and
 * expect_case() runs each entry through read_all(), once per read size in memory and once from
 * disk. The other tests build files with saved_as() to check a surrogate pair at a block edge,
 * line counts and raw reads. The last one drives Utf16Source directly, with an input that fails
 * partway.
 */
#include "text/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/disk_files.h"
#include "support/memory_file_system.h"
#include "support/pieces_then_failure.h"
#include "support/saved_forms.h"
#include "support/test_folder.h"
#include "text/failure.h"
#include "text/reader.h"

namespace dalven::text {
namespace {

using namespace std::string_literals;
using dalven::testing::form_name;
using dalven::testing::kSavedForms;
using dalven::testing::saved_as;
using dalven::testing::SavedForm;

// Chooses read_line(), which keeps commas as text, or read_item(), which splits at them.
enum class Reading { kLines, kItems };

struct MarkCase {
  const char* title;
  Reading reading;
  // The raw bytes, mark included. A literal with zero bytes needs the s suffix, because a plain
  // one would end at its first zero. In little-endian cases "=\xD8" is the unit D83D, as '=' is
  // 3D, and "\x1a\x26" is the one character U+261A, whose byte 26 must not end the data.
  std::string file;
  // Every read until the first failure gives these; the read after the last
  // one fails with "input past end of file".
  std::vector<std::string> expected;
};

// The marks are strings of their own so that text can follow them: in one literal, \xBF before an
// 'a' would be read as a longer hex escape. They have to be defined before kCases, which is built
// from them in order of definition.
const std::string kUtf8 = "\xEF\xBB\xBF";
const std::string kLittle = "\xFF\xFE";
const std::string kBig = "\xFE\xFF";
// U+FFFD in UTF-8, what an unpaired surrogate or a lone last byte becomes.
const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kGrinning = "\xF0\x9F\x98\x80";  // U+1F600, D83D DE00

// clang-format off
const MarkCase kCases[] = {
    {"UTF-8 mark", Reading::kItems, kUtf8 + "a,b\r\nc", {"a", "b", "c"}},
    {"UTF-8 mark alone", Reading::kLines, kUtf8, {}},
    {"UTF-8 mark, LF line ends", Reading::kLines, kUtf8 + "a\nb\r\nc", {"a", "b", "c"}},
    {"UTF-8 mark, then a second one", Reading::kLines, kUtf8 + kUtf8 + "x", {kUtf8 + "x"}},
    {"UTF-8 mark, then byte 26", Reading::kLines, kUtf8 + "\x1a" "x", {}},
    {"part of a UTF-8 mark", Reading::kLines, "\xEF\xBBx\r\n", {"\xEF\xBBx"}},
    {"part of a UTF-8 mark, the whole file", Reading::kLines, "\xEF\xBB", {"\xEF\xBB"}},
    {"part of a UTF-8 mark, then byte 26", Reading::kLines, "\xEF\xBB\x1a\xBF", {"\xEF\xBB"}},
    {"a mark past the start", Reading::kLines, "a" + kUtf8 + kLittle, {"a" + kUtf8 + kLittle}},
    {"one byte of a UTF-16 mark", Reading::kLines, "\xFF", {"\xFF"}},
    {"one byte of a UTF-16 mark, then text", Reading::kLines, "\xFE" "a", {"\xFE" "a"}},

    {"UTF-16 LE", Reading::kItems, kLittle + "a\0,\0b\0\r\0\n\0c\0"s, {"a", "b", "c"}},
    {"UTF-16 BE", Reading::kItems, kBig + "\0a\0,\0b\0\r\0\n\0c"s, {"a", "b", "c"}},
    {"UTF-16 mark alone", Reading::kLines, kLittle, {}},
    {"UTF-16 LE, LF line ends", Reading::kLines, kLittle + "a\0\n\0b\0\r\0c\0"s, {"a", "b", "c"}},
    {"UTF-16 BE, LF line ends", Reading::kItems, kBig + "\0a\0\n\0b"s, {"a", "b"}},
    {"UTF-16 LE, odd length", Reading::kLines, kLittle + "a\0b"s, {"a" + kReplacement}},
    {"UTF-16 BE, one byte", Reading::kLines, kBig + "\0"s, {kReplacement}},
    {"UTF-16 LE, two and three bytes", Reading::kLines, kLittle + "\xE9\0\xAC\x20"s, {"\xC3\xA9\xE2\x82\xAC"}},
    {"UTF-16 BE, two and three bytes", Reading::kLines, kBig + "\0\xE9\x20\xAC"s, {"\xC3\xA9\xE2\x82\xAC"}},
    {"UTF-16 LE, a surrogate pair", Reading::kLines, kLittle + "=\xD8\0\xDE" "x\0"s, {kGrinning + "x"}},
    {"UTF-16 BE, a surrogate pair", Reading::kLines, kBig + "\xD8=\xDE\0\0x"s, {kGrinning + "x"}},
    {"UTF-16, a high surrogate alone", Reading::kLines, kLittle + "=\xD8y\0"s, {kReplacement + "y"}},
    {"UTF-16, a low surrogate alone", Reading::kLines, kBig + "\xDE\0\0y"s, {kReplacement + "y"}},
    {"UTF-16, two highs, then a low", Reading::kLines, kLittle + "=\xD8=\xD8\0\xDE"s, {kReplacement + kGrinning}},
    {"UTF-16, a high surrogate last", Reading::kLines, kLittle + "a\0=\xD8"s, {"a" + kReplacement}},
    {"UTF-16, a high surrogate, then an odd byte", Reading::kLines, kBig + "\xD8=x"s, {kReplacement + kReplacement}},
    {"UTF-16, character 26 ends the data", Reading::kLines, kLittle + "a\0\x1a\0b\0"s, {"a"}},
    {"UTF-16, a byte 26 inside a character", Reading::kLines, kLittle + "\x1a\x26"s, {"\xE2\x98\x9A"}},
    {"UTF-16, character 0 dropped", Reading::kItems, kLittle + "a\0\0\0b\0"s, {"ab"}},
    {"UTF-16, a second mark is text", Reading::kLines, kLittle + kLittle, {kUtf8}},
    {"UTF-16, the UTF-8 mark's bytes are text", Reading::kLines, kLittle + "\xEF\0\xBB\0\xBF\0"s, {"\xC3\xAF\xC2\xBB\xC2\xBF"}},
};
// clang-format on

std::vector<std::string> read_all(TextReader& reader, Reading reading,
                                  std::string& cause) {
  // Ends the loop for a reader that never fails. It is well above the longest expected list, three
  // values, so surplus values show up in the comparison, and the cause then stays empty, which
  // fails the check in expect_case().
  constexpr std::size_t kMostReads = 20;
  std::vector<std::string> values;
  cause.clear();
  for (std::size_t i = 0; i < kMostReads; ++i) {
    try {
      // A read that throws adds nothing, so values holds just the reads before the failure.
      values.emplace_back(reading == Reading::kLines ? reader.read_line()
                                                     : reader.read_item());
    } catch (const Failure& failure) {
      cause = failure.cause();
      break;
    }
  }
  return values;
}

void expect_case(TextReader& reader, const MarkCase& c,
                 const std::string& where) {
  // Names the case in a failure message, since one test runs the whole table.
  SCOPED_TRACE(where + ": " + c.title);
  std::string cause;
  EXPECT_EQ(read_all(reader, c.reading, cause), c.expected);
  EXPECT_EQ(cause, kPastEndOfFile);
  // Asked after the failed read, which must leave the reader at its end.
  EXPECT_TRUE(reader.at_end());
}

// Read sizes of 1 and 2 cut a mark across the first reads; odd ones cut
// UTF-16 characters and surrogate pairs anywhere.
TEST(MarkedFiles, CasesInMemoryAtEveryBlockEdge) {
  // 64 KiB holds any of these small files in one read; the small sizes force the decoder to keep
  // bytes and surrogates between pieces.
  for (std::size_t read_size : {1u, 2u, 3u, 5u, 64u * 1024u}) {
    for (const MarkCase& c : kCases) {
      MemoryFileSystem fs(read_size);
      fs.files()["CASE.TXT"] = c.file;
      TextReader reader(fs.open_input("CASE.TXT"), "case.txt");
      expect_case(reader, c, "read size " + std::to_string(read_size));
    }
  }
}

TEST(MarkedFiles, CasesOnDisk) {
  host::testing::TestFolder folder;
  host::DiskFileSystem fs(folder.path());
  for (const MarkCase& c : kCases) {
    // Each case replaces the file of the one before, whose reader is already gone, as it lives
    // inside the loop body.
    folder.write("CASE.TXT", c.file);
    TextReader reader(fs.open_input("CASE.TXT"), "case.txt");
    expect_case(reader, c, "on disk");
  }
}

// A UTF-16 file of more than a block, read from disk: a surrogate pair
// whose high half ends the reader's first block, and LF line ends after
// it, read as CR LF.
TEST(MarkedFiles, SurrogatePairAcrossTheFirstBlockOnDisk) {
  host::testing::TestFolder folder;
  host::DiskFileSystem fs(folder.path());
  // The mark takes 2 bytes and the filler kBlockSize - 4, so the high surrogate fills the last 2
  // bytes of the block and its low half begins the next.
  const std::size_t units_before = (TextReader::kBlockSize - 4) / 2;
  const std::string filler(units_before, 'p');
  std::string file = saved_as(SavedForm::kUtf16LittleEndian, filler);
  file += "=\xD8\0\xDE"s;
  // saved_as() puts a mark before this text too; substr(2) drops it, as a mark past the start
  // would be read as a character.
  file +=
      saved_as(SavedForm::kUtf16LittleEndian,
               "\nnext\n" + std::string(TextReader::kBlockSize, 'q') + "\nlast")
          .substr(2);
  folder.write("BIG.TXT", file);
  TextReader reader(fs.open_input("BIG.TXT"), "big.txt");
  EXPECT_EQ(reader.read_line(), filler + kGrinning);
  EXPECT_EQ(reader.read_line(), "next");
  // This line takes two blocks' worth of bytes in UTF-16, so decoding has to go on across further
  // block edges.
  EXPECT_EQ(reader.read_line(), std::string(TextReader::kBlockSize, 'q'));
  EXPECT_EQ(reader.read_line(), "last");
  EXPECT_EQ(reader.last_line(), 4u);
  EXPECT_TRUE(reader.at_end());
}

// The lines of a marked file are counted in its decoded text, LF line
// ends as CR LF.
TEST(MarkedFiles, LinesAreCountedInTheDecodedText) {
  const std::string text = "a\nb,c\n\"d\ne\",f\n\n  g";
  const std::pair<std::string, std::uint64_t> items[] = {
      {"a", 1}, {"b", 2}, {"c", 2}, {"d\r\ne", 3}, {"f", 4}, {"", 5}, {"g", 6},
  };
  for (SavedForm form : kSavedForms) {
    for (std::size_t read_size : {1u, 64u * 1024u}) {
      MemoryFileSystem fs(read_size);
      fs.files()["T"] = saved_as(form, text);
      TextReader reader(fs.open_input("T"), "t");
      for (const auto& [item, line] : items) {
        EXPECT_EQ(reader.read_item(), item) << form_name(form);
        // last_line() tells of the item just read, so it has to be asked after read_item().
        EXPECT_EQ(reader.last_line(), line) << item;
      }
    }
  }
}

// Raw reads hand out the data without the mark, even a byte at a time.
TEST(MarkedFiles, RawReadsGiveTheData) {
  for (SavedForm form : kSavedForms) {
    MemoryFileSystem fs(1);
    fs.files()["T"] = saved_as(form, "ab\ncd");
    TextReader reader(fs.open_input("T"), "t");
    std::string all;
    char byte;
    while (reader.read_raw(&byte, 1) == 1) all += byte;
    EXPECT_EQ(all, "ab\r\ncd") << form_name(form);
  }
}

using dalven::testing::PiecesThenFailure;

// The text decoded before the file fails is handed out first; the failure
// comes at the read after it.
TEST(Utf16Source, TextBeforeAFailureIsNotLost) {
  // The pieces cut every unit: b gets its second byte from the first piece, c from the second. The
  // high surrogate at the end is still waiting when the input fails.
  Utf16Source source("a\0b"s, false,
                     std::make_unique<PiecesThenFailure>(
                         std::vector<std::string>{"\0c"s, "\0=\xD8"s}));
  char buffer[64];
  const std::size_t got = source.read(buffer, sizeof buffer);
  // No U+FFFD follows the c: a failure is not the end of the text, so the decoder is not finished
  // and the surrogate is not handed out.
  EXPECT_EQ(std::string(buffer, got), "abc");
  // The failure was kept by the read before, which had bytes to return.
  EXPECT_THROW(source.read(buffer, sizeof buffer), Failure);
}

}  // namespace
}  // namespace dalven::text
