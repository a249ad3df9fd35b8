/*
 * Checks the text reader against a table of small inputs, each with the values it must give, first
 * in memory at several read sizes and then from files on disk. The table loop reads until the
 * reader throws, so each case also checks that the data ends with the right failure. Further tests
 * cover block edges, the end-of-file tests, line counts, values of a megabyte, and data handed
 * over in parts. The test of cut data takes a reader over the uncut data as its model instead of
 * the expected values in the table.
 */
#include "text/reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/disk_files.h"
#include "support/memory_file_system.h"
#include "support/test_folder.h"
#include "text/failure.h"

namespace dalven::text {
namespace {

using namespace std::string_literals;

// Chooses between read_line and read_item for a whole run; the two are not mixed on one reader, as
// they cut the same bytes differently: " ,\"x\", " is one line but several items.
enum class Reading { kLines, kItems };

struct ReaderCase {
  const char* title;
  Reading reading;
  // A std::string, so that a case can hold bytes 0. Such a literal needs the s suffix, as a plain
  // one would be cut at its first byte 0. A literal is split after \x1a where a hex digit follows,
  // since the escape would otherwise take in the "c" of "cd".
  std::string data;
  // Every read until the first failure gives these; the read after the last
  // one fails with "input past end of file".
  std::vector<std::string> expected;
};

// clang-format off
const ReaderCase kCases[] = {
    // The line reader.
    {"no data", Reading::kLines, "", {}},
    {"one empty line", Reading::kLines, "\r\n", {""}},
    {"empty lines", Reading::kLines, "\r\n\r\n", {"", ""}},
    {"last line without a line end", Reading::kLines, "a\r\nb", {"a", "b"}},
    {"CR alone", Reading::kLines, "a\rb", {"a", "b"}},
    {"CR alone before CR LF", Reading::kLines, "a\r\r\nb", {"a", "", "b"}},
    {"LF alone belongs to the line", Reading::kLines, "x\r\na\nb\r\n", {"x", "a\nb"}},
    {"LF alone at the start of a line", Reading::kLines, "\r\n\n", {"", "\n"}},
    {"LF CR goes on", Reading::kLines, "x\ra\n\rb\rc", {"x", "a\n\rb", "c"}},
    {"CR LF then LF", Reading::kLines, "a\r\n\n", {"a", "\n"}},
    {"mixed line ends", Reading::kLines, "a\rb\nc\n\rd\r\n", {"a", "b\nc\n\rd"}},
    {"bytes 0 are dropped", Reading::kLines, "a\0b\0\r\n\0"s, {"ab", ""}},
    {"blanks, commas, quotes stay", Reading::kLines, " ,\"x\", \r\n", {" ,\"x\", "}},
    {"trailing tabs stay", Reading::kLines, "a\t\t\r\n", {"a\t\t"}},
    {"blanks-only tail is a line", Reading::kLines, "abc\r\n   ", {"abc", "   "}},
    {"data ends at byte 26", Reading::kLines, "ab\r\n\x1a" "cd\r\n", {"ab"}},
    {"byte 26 inside a line", Reading::kLines, "ab\x1a" "cd", {"ab"}},
    {"byte 26 at the very start", Reading::kLines, "\x1a" "abc\r\n", {}},
    {"byte 26 after a CR", Reading::kLines, "a\r\x1a\n", {"a"}},

    // The item reader.
    {"no items", Reading::kItems, "", {}},
    {"only blanks", Reading::kItems, "   ", {}},
    {"empty line, one empty item", Reading::kItems, "\r\n", {""}},
    {"empty lines", Reading::kItems, "\r\n\r\n", {"", ""}},
    {"commas separate", Reading::kItems, "a,b,c", {"a", "b", "c"}},
    {"two commas, three items", Reading::kItems, "a,,b\r\n", {"a", "", "b"}},
    {"line ending with a comma", Reading::kItems, "  Type = 0003 BACKLINK,\r\n", {"Type = 0003 BACKLINK", ""}},
    {"comma at the end of the data", Reading::kItems, "a,\r\nb,", {"a", "", "b"}},
    {"comma alone on a line", Reading::kItems, ",\r\n", {"", ""}},
    {"CR alone", Reading::kItems, "a\rb", {"a", "b"}},
    {"CR alone before CR LF", Reading::kItems, "a\r\r\nb", {"a", "", "b"}},
    {"LFs are dropped", Reading::kItems, "x\r\na\nb,c", {"x", "ab", "c"}},
    {"mixed line ends", Reading::kItems, "a\rb\nc\n\rd\r\n", {"a", "bcd"}},
    {"LF CR before the item", Reading::kItems, "\r\n\n\r  x", {"", "x"}},
    {"bytes 0 are dropped", Reading::kItems, "a\0b, \0c"s, {"ab", "c"}},
    {"trailing tab kept", Reading::kItems, "   \tz\t , y ", {"z\t", "y"}},
    {"trailing tabs at a line end", Reading::kItems, "a\t\t\r\nx\t", {"a\t\t", "x\t"}},
    {"leading tabs and LFs trimmed", Reading::kItems, "\r\n\t\n a \t \r\n", {"", "a \t"}},
    {"blanks around plain items", Reading::kItems, "a ,  b  \r\n  c", {"a", "b", "c"}},
    {"quotes inside a plain item", Reading::kItems, "a\"b\"c,d", {"a\"b\"c", "d"}},
    {"blanks-only tail fails", Reading::kItems, "abc\r\n   ", {"abc"}},
    {"quoted: commas, line ends kept", Reading::kItems, "\"q, \r\nx\" rest\r\n", {"q, \r\nx", "rest"}},
    {"quoted: not trimmed", Reading::kItems, "  \" x \"  ,y", {" x ", "y"}},
    {"quoted: next byte stays", Reading::kItems, "\"a\"b", {"a", "b"}},
    {"quoted: then CR LF", Reading::kItems, "\"a\"\r\nb", {"a", "b"}},
    {"quoted: then CR alone", Reading::kItems, "\"a\"\rb", {"a", "b"}},
    {"quoted: LF after it stays", Reading::kItems, "\r\n\"a\"\nb", {"", "a", "b"}},
    {"quoted: comma, rest of line", Reading::kItems, "\"a\",\r\n", {"a", ""}},
    {"quoted: then an empty line", Reading::kItems, "\"a\"\r\n\r\n", {"a", ""}},
    {"quoted: closed by the end", Reading::kItems, "\"abc", {"abc"}},
    {"quoted: empty items", Reading::kItems, "\"\",\"\"", {"", ""}},
    {"quoted: blanks after it", Reading::kItems, "\"a\"  ", {"a"}},
    {"data ends at byte 26", Reading::kItems, "ab,\x1a,cd", {"ab"}},
    {"byte 26 inside a quoted item", Reading::kItems, "\"ab\x1a" "cd\"", {"ab"}},
    {"byte 26 at the very start", Reading::kItems, "\x1a" "a,b", {}},
    {"byte 26 after blanks", Reading::kItems, "x\r\n  \x1a" "y", {"x"}},

    // A file whose first line end is a lone LF: each of its line ends (LF,
    // CR LF, a lone CR) is read as CR LF.
    {"LF only", Reading::kLines, "a\nb\n\nc", {"a", "b", "", "c"}},
    {"LF only, ending with one", Reading::kLines, "a\nb\n", {"a", "b"}},
    {"LF at the very start", Reading::kLines, "\nx", {"", "x"}},
    {"LF alone", Reading::kLines, "\n", {""}},
    {"LF first, then CR LF and CR", Reading::kLines, "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
    {"LF CR pairs are two line ends", Reading::kLines, "a\n\rb\n\rc", {"a", "", "b", "", "c"}},
    {"LF then CR LF", Reading::kLines, "a\n\r\nb", {"a", "", "b"}},
    {"LF first after bytes 0", Reading::kLines, "\0\na\0\n"s, {"", "a"}},
    {"LF first, byte 26", Reading::kLines, "a\nb\x1a\nc\r\n", {"a", "b"}},
    {"LF first, blanks at the end", Reading::kLines, "a\n   ", {"a", "   "}},
    {"no line end at all", Reading::kLines, "abc", {"abc"}},
    {"CR first, then a stray LF", Reading::kLines, "a\rb\nc\r\n", {"a", "b\nc"}},
    {"CR LF first, then a stray LF", Reading::kLines, "a\r\nb\nc", {"a", "b\nc"}},
    {"LF after byte 26 does not count", Reading::kLines, "ab\x1a\ncd", {"ab"}},
    {"LF only: items", Reading::kItems, "a,b\nc\n", {"a", "b", "c"}},
    {"LF only: comma at the line end", Reading::kItems, "  Type = 0003 BACKLINK,\nx", {"Type = 0003 BACKLINK", "", "x"}},
    {"LF only: empty lines", Reading::kItems, "\n\n", {"", ""}},
    {"LF first, then CR LF: items", Reading::kItems, "a\nb\r\nc", {"a", "b", "c"}},
    {"LF CR pairs: items", Reading::kItems, "a\n\rb", {"a", "", "b"}},
    {"LF first: tab before a line end", Reading::kItems, "\t\n a", {"", "a"}},
    {"LF only: quoted across line ends", Reading::kItems, "\"q,\nx\" rest\n", {"q,\r\nx", "rest"}},
    {"LF only: quoted, then LF", Reading::kItems, "\"a\"\nb", {"a", "b"}},
    {"LF only: quoted, closed by the end", Reading::kItems, "a\n\"b\n\rc", {"a", "b\r\n\r\nc"}},
    {"LF only: byte 26", Reading::kItems, "a\n,\x1a\nb", {"a", ""}},
    {"LF only: blanks at the end", Reading::kItems, "a\n   ", {"a"}},
    {"no line end at all: items", Reading::kItems, "a, b", {"a", "b"}},
    {"CR first, then a stray LF: items", Reading::kItems, "a\rb\nc\r\n", {"a", "bc"}},
};
// clang-format on

std::vector<std::string> read_all(TextReader& reader, Reading reading,
                                  std::string& cause) {
  // Bounds the loop for a reader that never fails. The longest list in the tables has five values,
  // so a good run stays far below it. A run that hits the bound leaves `cause` empty, which the
  // callers' check for kPastEndOfFile then reports.
  constexpr std::size_t kMostReads = 100;
  std::vector<std::string> values;
  cause.clear();
  for (std::size_t i = 0; i < kMostReads; ++i) {
    try {
      // The value is copied into a string at once, because an item may be a view into the reader's
      // block and need not outlast the next read.
      values.emplace_back(reading == Reading::kLines ? reader.read_line()
                                                     : reader.read_item());
    } catch (const Failure& failure) {
      cause = failure.cause();
      // The failure must name the input as the reader does, so that a message can tell which file
      // ran out.
      EXPECT_EQ(failure.subject(), reader.name());
      break;
    }
  }
  return values;
}

// Control bytes as <13>, so that a failing case can be read.
std::string shown(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    // Plain char may be signed. A byte such as 0xE9 would then be -23, fall below 32 and be shown
    // as a control byte.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32) {
      out += "<" + std::to_string(byte) + ">";
    } else {
      out += c;
    }
  }
  return out;
}

// Needs a reader that has not been read from yet, since the expected values start at the first
// byte. With an empty expected list the very first read has to fail.
void expect_case(TextReader& reader, const ReaderCase& c,
                 const std::string& where) {
  SCOPED_TRACE(where + ": " + c.title + " [" + shown(c.data) + "]");
  std::string cause;
  std::vector<std::string> values = read_all(reader, c.reading, cause);
  EXPECT_EQ(values, c.expected);
  EXPECT_EQ(cause, kPastEndOfFile);
  // The line reader fails exactly when the end-of-file test is true.
  if (c.reading == Reading::kLines) {
    EXPECT_TRUE(reader.at_end());
  }
}

// A read size of 1 puts an edge between any two bytes, so a CR and its LF, or a quote and its
// text, come in separate reads. Sizes 2, 3 and 7 move the edges about, and 64 KiB takes each of
// these short cases in one read.
TEST(TextReader, CasesInMemoryAtEveryBlockEdge) {
  for (std::size_t read_size : {1u, 2u, 3u, 7u, 64u * 1024u}) {
    for (const ReaderCase& c : kCases) {
      MemoryFileSystem fs(read_size);
      fs.files()["CASE.TXT"] = c.data;
      // A reader only moves forward and ends each case at the end of its data, so every case gets
      // a new one.
      TextReader reader(fs.open_input("CASE.TXT"), "case.txt");
      expect_case(reader, c, "read size " + std::to_string(read_size));
    }
  }
}

// Runs the same table through real files. Each round writes CASE.TXT anew; the reader of the round
// before is already destroyed by then, as it lives inside the loop body.
TEST(TextReader, CasesOnDisk) {
  host::testing::TestFolder folder;
  host::DiskFileSystem fs(folder.path());
  for (const ReaderCase& c : kCases) {
    folder.write("CASE.TXT", c.data);
    TextReader reader(fs.open_input("CASE.TXT"), "case.txt");
    expect_case(reader, c, "on disk");
  }
}

// The reader takes the data in blocks of its own size; a line end, a quote
// and a byte 26 that straddle or follow a block edge read the same on disk.
TEST(TextReader, BlockEdgeOnDisk) {
  host::testing::TestFolder folder;
  host::DiskFileSystem fs(folder.path());
  // One byte short of a block, so the byte put after it is the last of the first block and the
  // next one opens the second. In filler + "\r\nb" the CR lies at kBlockSize - 1 and the LF at
  // kBlockSize.
  const std::string filler(TextReader::kBlockSize - 1, 'p');
  // The bar in a title marks the block edge. Cases that start with other text shorten the filler
  // to keep the edge in place: "a\n" + filler.substr(2) is again kBlockSize - 1 bytes long. With
  // filler.substr(3) and a comma after it, the opening quote becomes the last byte of the block.
  const ReaderCase cases[] = {
      {"CR | LF", Reading::kLines, filler + "\r\nb", {filler, "b"}},
      {"CR | CR LF", Reading::kLines, filler + "\r\r\nb", {filler, "", "b"}},
      {"LF | CR",
       Reading::kLines,
       "x\r\n" + filler.substr(3) + "\n\rb",
       {"x", filler.substr(3) + "\n\rb"}},
      {"first line end a lone LF | ",
       Reading::kLines,
       filler + "\nb\n",
       {filler, "b"}},
      {"first line end a lone LF in the second block",
       Reading::kLines,
       filler + "p\nb\r",
       {filler + "p", "b"}},
      {"LF mode, CR | LF",
       Reading::kLines,
       "a\n" + filler.substr(2) + "\r\nb",
       {"a", filler.substr(2), "b"}},
      {"LF mode, quote | text",
       Reading::kItems,
       "a\n" + filler.substr(3) + ",\"a\nb\"",
       {"a", filler.substr(3), "a\r\nb"}},
      {"CR | LF item", Reading::kItems, filler + "\r\nb", {filler, "b"}},
      {"quote | text",
       Reading::kItems,
       filler.substr(1) + ",\"a,b\"",
       {filler.substr(1), "a,b"}},
      {"| byte 26", Reading::kItems, filler + "x\x1a,y", {filler + "x"}},
  };
  for (const ReaderCase& c : cases) {
    folder.write("EDGE.TXT", c.data);
    TextReader reader(fs.open_input("EDGE.TXT"), "edge.txt");
    // Only the title goes into the trace; expect_case would also print the data, here more than a
    // whole block.
    SCOPED_TRACE(c.title);
    std::string cause;
    EXPECT_EQ(read_all(reader, c.reading, cause), c.expected);
    EXPECT_EQ(cause, kPastEndOfFile);
  }
}

// Asks before any read. The end is at the last byte or at a byte 26, whichever comes first; a
// blank, a line end or a byte 0 before it still counts as data. So " " is not at the end, although
// read_item would find no item there.
TEST(TextReader, EndOfFileTest) {
  // clang-format off
  const struct {
    std::string data;
    bool at_end;
  } cases[] = {
      {"", true},     {"\x1a", true},   {"\x1a" "abc\r\n"s, true},
      {" ", false},   {"\r\n", false}, {"\0"s, false},
      {"\n\x1a", false},
  };
  // clang-format on
  for (std::size_t read_size : {1u, 64u * 1024u}) {
    for (const auto& c : cases) {
      MemoryFileSystem fs(read_size);
      fs.files()["T"] = c.data;
      TextReader reader(fs.open_input("T"), "t");
      EXPECT_EQ(reader.at_end(), c.at_end) << shown(c.data);
      // The test may look ahead but must not use up what it sees. If it took the blank of " ", the
      // second answer would be true.
      EXPECT_EQ(reader.at_end(), c.at_end) << "asked twice: " << shown(c.data);
    }
  }
}

TEST(TextReader, EndOfFileTestAfterReads) {
  // One byte per read, so the blanks and the byte 26 after them do not arrive together with the
  // item.
  MemoryFileSystem fs(1);
  fs.files()["T"] = "abc\r\n  \x1a rest";
  TextReader reader(fs.open_input("T"), "t");
  EXPECT_EQ(reader.read_item(), "abc");
  EXPECT_FALSE(reader.at_end());  // blanks are left
  EXPECT_TRUE(reader.only_blanks_left());
  EXPECT_THROW(reader.read_item(), Failure);
  // The failed read has passed over the two blanks, so the answer is now true where it was false
  // before. The order of these checks matters.
  EXPECT_TRUE(reader.at_end());
}

TEST(TextReader, LastLineCountsCarriageReturns) {
  for (std::size_t read_size : {1u, 64u * 1024u}) {
    // Line ends that are LF alone count as CR LF.
    for (const char* data :
         {"a\r\nb,c\r\n\"d\r\ne\",f\r\n\r\n  g", "a\nb,c\n\"d\ne\",f\n\n  g"}) {
      MemoryFileSystem fs(read_size);
      fs.files()["T"] = data;
      TextReader reader(fs.open_input("T"), "t");
      // One list serves both texts, because a lone LF is read as CR LF when it is the first line
      // end, even inside quotes. That is why "d\ne" also comes out as "d\r\ne".
      const std::pair<std::string, std::uint64_t> items[] = {
          {"a", 1}, {"b", 2}, {"c", 2}, {"d\r\ne", 3},
          {"f", 4}, {"", 5},  {"g", 6},
      };
      for (const auto& [item, line] : items) {
        EXPECT_EQ(reader.read_item(), item);
        EXPECT_EQ(reader.last_line(), line) << item;
      }
    }
  }
  MemoryFileSystem fs;
  // The first line end here is a CR, so the lone LF stays text and does not count. The lines are
  // "a", "b\nc" and "d", numbered 1 to 3.
  fs.files()["T"] = "a\rb\nc\r\nd";
  TextReader reader(fs.open_input("T"), "t");
  for (std::uint64_t line : {1u, 2u, 3u}) {
    reader.read_line();
    EXPECT_EQ(reader.last_line(), line);
  }
}

// Text values have no length limit: an item or a line of a megabyte comes
// whole.
TEST(TextReader, LongValuesComeWhole) {
  const std::string big(1 << 20, 'x');
  std::string with_commas = big;
  // Either byte would end a plain item, but between quotes both are text. The index kBlockSize has
  // to be below the string's 1 << 20 bytes.
  with_commas[1000] = ',';
  with_commas[TextReader::kBlockSize] = '\r';
  // At 7 bytes a read, each value is put together from about 150,000 reads.
  for (std::size_t read_size : {7u, 64u * 1024u}) {
    MemoryFileSystem fs(read_size);
    fs.files()["T"] = big + ",\"" + with_commas + "\"\r\n" + big + "\r\n";
    TextReader items(fs.open_input("T"), "t");
    EXPECT_EQ(items.read_item(), big);
    EXPECT_EQ(items.read_item(), with_commas);
    EXPECT_EQ(items.read_item(), big);
    // The closing CR LF belongs to the last item, so no empty item follows it.
    EXPECT_THROW(items.read_item(), Failure);

    // The first line end is CR LF, so the later LF CR is text, and the second line is two
    // megabytes and two bytes long.
    fs.files()["L"] = big + "\r\n" + big + "\n\r" + big;
    TextReader lines(fs.open_input("L"), "l");
    EXPECT_EQ(lines.read_line(), big);
    EXPECT_EQ(lines.read_line(), big + "\n\r" + big);
    EXPECT_TRUE(lines.at_end());
  }
}

// Data in memory given in parts: the parts that follow the first, one at a
// time as the reader asks.
class PartsToCome : public DataToCome {
 public:
  // Holds views only, so the bytes they point to must outlive this object and the reader using it.
  explicit PartsToCome(std::vector<std::string_view> parts)
      : parts_(std::move(parts)) {}
  // An empty view means that no more data comes, and it is given again on every later call. A part
  // that is itself empty would therefore end the data early. Calls that give nothing are counted
  // too.
  std::string_view next_part() override {
    ++asked_;
    return given_ < parts_.size() ? parts_[given_++] : std::string_view();
  }
  std::size_t asked() const { return asked_; }

 private:
  std::vector<std::string_view> parts_;
  std::size_t given_ = 0;
  std::size_t asked_ = 0;
};

// What a reader in memory gives read after read: each value, with the
// position and line after it and whether the end was met, up to the end
// or a failure.
std::vector<std::string> reads_in_memory(TextReader& reader, Reading reading) {
  std::vector<std::string> reads;
  // Most runs stop here without a failure. Items with only blanks left are the exception: at_end
  // is false, the read throws, and the cause is recorded so that both readers must fail at the
  // same place.
  while (!reader.at_end()) {
    std::string value;
    try {
      value =
          reading == Reading::kLines ? reader.read_line() : reader.read_item();
    } catch (const Failure& failure) {
      reads.push_back(failure.cause());
      break;
    }
    // The state is recorded with the value, so a reader that gives the right text but loses count
    // across a part edge still differs. The first item of "a,b,c" gives "a|2|1|" and then 0 or 1,
    // as the position includes the comma.
    reads.push_back(value + "|" + std::to_string(reader.position()) + "|" +
                    std::to_string(reader.line()) + "|" +
                    std::to_string(reader.reached_end()));
  }
  return reads;
}

// Data in memory cut into parts anywhere (a CR LF, a quoted item, blanks)
// reads as the whole data does, indexed or not; the parts are asked for
// only as the reads come to them.
TEST(TextReader, DataInPartsReadsAsTheWhole) {
  // Watching an empty set brings in the block index without any pair to look for.
  static constexpr BytePairs kNoPairs;
  for (const ReaderCase& c : kCases) {
    if (c.data.find('\x1a') != std::string::npos) continue;
    for (bool indexed : {false, true}) {
      TextReader whole("whole");
      whole.read_from(c.data);
      if (indexed) whole.watch_pairs(kNoPairs);
      // Comes from a reader over the uncut data, since the table holds no positions, lines or end
      // marks to compare with.
      const std::vector<std::string> expected =
          reads_in_memory(whole, c.reading);
      const std::string_view data(c.data);
      // Tries every pair of cuts, both ends included: the 5 bytes of "a,b,c" give 21 ways. A first
      // cut at 0 leaves the reader with no data at the start and everything still to come.
      for (std::size_t first = 0; first <= data.size(); ++first) {
        for (std::size_t second = first; second <= data.size(); ++second) {
          SCOPED_TRACE(std::string(c.title) + ", parts at " +
                       std::to_string(first) + " and " +
                       std::to_string(second));
          std::vector<std::string_view> rest;
          for (std::string_view part :
               {data.substr(first, second - first), data.substr(second)}) {
            // Empty pieces are dropped because the reader would take one for the end. With both
            // cuts at the same place, the last piece would otherwise never be read.
            if (!part.empty()) rest.push_back(part);
          }
          PartsToCome parts(std::move(rest));
          TextReader reader("parts");
          // The reader asks for more through this pointer, so `parts` is declared first and
          // destroyed after it.
          reader.read_from(data.substr(0, first), &parts);
          if (indexed) reader.watch_pairs(kNoPairs);
          // Setting up must not ask for anything, even when the first part is empty.
          EXPECT_EQ(parts.asked(), 0u);
          EXPECT_EQ(reads_in_memory(reader, c.reading), expected);
        }
      }
    }
  }
}

// Parts that are not needed are never asked for.
TEST(TextReader, PartsOfDataAreAskedForOnlyWhenReached) {
  PartsToCome parts({"c,d\r\n", "e\r\n"});
  TextReader reader("parts");
  reader.read_from("a,b,", &parts);
  EXPECT_EQ(reader.read_item(), "a");
  EXPECT_EQ(reader.read_item(), "b");
  // The comma that ends "b" is the last byte of the first part, so the item is complete without
  // looking further.
  EXPECT_EQ(parts.asked(), 0u);
  EXPECT_FALSE(reader.at_end());
  // With the first part used up, the end-of-file test cannot answer without the next one, and asks
  // for just that.
  EXPECT_EQ(parts.asked(), 1u);
  EXPECT_EQ(reader.read_item(), "c");
  EXPECT_EQ(reader.read_item(), "d");
  // Positions run on across parts: 4 bytes of "a,b," and 5 of "c,d\r\n".
  EXPECT_EQ(reader.position(), 9u);
  EXPECT_FALSE(reader.reached_end());
  EXPECT_EQ(parts.asked(), 1u);
  EXPECT_EQ(reader.read_item(), "e");
  // All bytes are used, but the reader does not know that yet. It learns of the end only when
  // at_end asks again and gets an empty view.
  EXPECT_FALSE(reader.reached_end());
  EXPECT_TRUE(reader.at_end());
  EXPECT_TRUE(reader.reached_end());
  // Two line ends have been passed, so the count stands at 3 although no text follows.
  EXPECT_EQ(reader.line(), 3u);
}

}  // namespace
}  // namespace dalven::text
