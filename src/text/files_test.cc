/*
 * Tests numbered files against a file system held in memory. The tests drive a Files object, which
 * opens its sources and sinks through a wrapper that notes each sink's writes, its close and its
 * destruction, and throws where a test has asked for it. Each fixture test starts with an empty
 * file system, may put files straight into its map, acts through file numbers, and then compares
 * the map and the notes with what should have arrived. Output is gathered before it reaches a
 * sink, so contents are compared after the number is closed. The last test builds its own objects,
 * to pass in an interrupt flag.
 */
#include "text/files.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/memory_file_system.h"
#include "text/failure.h"

namespace dalven::text {
namespace {

using namespace std::string_literals;

// Memory files whose sinks can be made to fail, and which tell how their
// bytes arrived.
class WatchedFileSystem : public FileSystem {
 public:
  // Gives tests the stored bytes directly, past the name and number checks of Files, both to seed
  // inputs and to inspect results.
  std::map<std::string, std::string>& files() { return memory_.files(); }

  std::set<std::string> failing_writes;
  std::set<std::string> failing_closes;
  // Sizes of the accepted writes in order of arrival. A write made to fail leaves no entry, and
  // neither does a file that got no write.
  std::map<std::string, std::vector<std::size_t>> write_sizes;
  std::multiset<std::string> closed;    // close() called
  std::multiset<std::string> released;  // sink destroyed

  std::unique_ptr<InputSource> open_input(const std::string& name) override {
    return memory_.open_input(name);
  }
  std::unique_ptr<OutputSink> open_output(const std::string& name) override {
    return std::make_unique<Sink>(*this, name, memory_.open_output(name));
  }
  void remove(const std::string& name) override { memory_.remove(name); }

 private:
  class Sink : public OutputSink {
   public:
    Sink(WatchedFileSystem& fs, std::string name,
         std::unique_ptr<OutputSink> inner)
        : fs_(fs), name_(std::move(name)), inner_(std::move(inner)) {}
    // Noted in the destructor, so a test can tell that a sink was let go even when its close()
    // threw.
    ~Sink() override { fs_.released.insert(name_); }
    void write(const char* data, std::size_t size) override {
      // Thrown before anything is noted or passed on, so a failed write leaves both the sizes and
      // the stored bytes unchanged.
      if (fs_.failing_writes.count(name_)) throw Failure(name_, "disk full");
      fs_.write_sizes[name_].push_back(size);
      inner_->write(data, size);
    }
    void close() override {
      // Noted before the possible throw: `closed` counts attempts, failed ones included.
      fs_.closed.insert(name_);
      if (fs_.failing_closes.count(name_)) throw Failure(name_, "close failed");
      inner_->close();
    }

   private:
    WatchedFileSystem& fs_;
    std::string name_;
    std::unique_ptr<OutputSink> inner_;
  };

  MemoryFileSystem memory_;
};

class FilesTest : public ::testing::Test {
 protected:
  // Must be declared before files_: members are destroyed in reverse order, and a sink still open
  // in files_ notes its release in this object.
  WatchedFileSystem fs_;
  Files files_{fs_};
};

TEST_F(FilesTest, NumbersRunFromOneTo255) {
  files_.open_output("LOW", Files::kLowestNumber);
  files_.open_output("HIGH", Files::kHighestNumber);
  // The values just outside 1 to 255, and a negative one.
  for (int number : {0, -1, 256}) {
    EXPECT_THROW(files_.open_output("X", number), Failure) << number;
    EXPECT_THROW(files_.open_input("LOW", number), Failure) << number;
  }
  // The number is checked before the file system is asked for a sink, so a refused open leaves no
  // file behind.
  EXPECT_EQ(fs_.files().count("X"), 0u);
}

TEST_F(FilesTest, ANumberHoldsOneFileAtATime) {
  fs_.files()["IN.TXT"] = "a";
  files_.open_input("in.txt", 3);
  EXPECT_THROW(files_.open_output("OTHER.TXT", 3), Failure);
  EXPECT_THROW(files_.open_input("in.txt", 3), Failure);
  // The refused open must not create the file, or it could empty one that exists.
  EXPECT_EQ(fs_.files().count("OTHER.TXT"), 0u);

  files_.close(3);
  files_.open_output("OTHER.TXT", 3);
  EXPECT_THROW(files_.open_output("THIRD.TXT", 3), Failure);
}

TEST_F(FilesTest, ClosingANumberThatIsNotOpenDoesNothing) {
  EXPECT_NO_THROW(files_.close(7));
  files_.open_output("A", 7);
  files_.close(7);
  EXPECT_NO_THROW(files_.close(7));
  EXPECT_NO_THROW(files_.close_all());
  // One close reached the sink, although close(7) ran twice and close_all() followed.
  EXPECT_EQ(fs_.closed.count("A"), 1u);
}

TEST_F(FilesTest, ModeOfANumberIsChecked) {
  fs_.files()["IN"] = "a";
  files_.open_input("IN", 1);
  files_.open_output("OUT", 2);
  // Number 1 is open for input, 2 for output and 4 not at all; each call needs a number open in
  // its own direction.
  EXPECT_THROW(files_.write(1, "x"), Failure);
  EXPECT_THROW(files_.read_line(2), Failure);
  EXPECT_THROW(files_.read_item(4), Failure);
  EXPECT_THROW(files_.write(4, "x"), Failure);
}

TEST_F(FilesTest, NamesAreUpperCasedBeforeUse) {
  files_.open_output("ServList.txt", 2);
  files_.write(2, "FS1.ORG,FS1.obt", true);
  files_.close(2);
  ASSERT_EQ(fs_.files().count("SERVLIST.TXT"), 1u);
  EXPECT_EQ(fs_.files().size(), 1u);

  files_.open_input("servlist.TXT", 1);
  EXPECT_EQ(files_.read_line(1), "FS1.ORG,FS1.obt");
  // The file is found under the upper-cased name, but the input still reports the name as the
  // caller spelled it.
  EXPECT_EQ(files_.input(1).name(), "servlist.TXT");
}

TEST_F(FilesTest, OpenForOutputEmptiesAnExistingFile) {
  fs_.files()["OBITS.CSV"] = "old rows";
  files_.open_output("obits.csv", 2);
  files_.close(2);
  EXPECT_EQ(fs_.files().at("OBITS.CSV"), "");
}

TEST_F(FilesTest, OpenForInputOfAMissingFileFails) {
  EXPECT_THROW(files_.open_input("NONE.OBT", 1), Failure);
  EXPECT_NO_THROW(files_.close(1));
}

TEST_F(FilesTest, NamesFollowTheShortNameRules) {
  // clang-format off
  const char* const kValid[] = {
      "OBITS.CSV", "a",          "ABCDEFGH.TXT", "FS1.obt", "A B.TXT",
      "FILE.",     "X.A",        "File not.obt", "~1.$$$",  "A-B_C!.T#",
      "SUB/F.TXT", "SUB\\F.TXT", "A/B\\C/D.E",
  };
  // clang-format on
  for (const char* name : kValid) {
    // Each part of a path has up to 8 characters, then at most one dot and up to 3 more:
    // ABCDEFGH.TXT passes, while ABCDEFGHI.TXT and A.TEXT do not.
    EXPECT_TRUE(is_short_path(name)) << name;
    EXPECT_NO_THROW(files_.open_output(name, 2)) << name;
    files_.close(2);
  }

  // clang-format off
  const std::string kInvalid[] = {
      "",          "A.B.C",     "ABCDEFGHI.TXT", "ABCDEFGHI", "A.TEXT",
      ".TXT",      ".",         "..",            "A\"B",      "A+B",
      "A,B",       "A:B",       "A;B",           "A<B",       "A=B",
      "A>B",       "A[B",       "A]B",           "A|B",       "A\tB",
      "A\nB",      "A\x7f",     "A\0B"s,         "*.OBT",     "A?.TXT",
      "/ROOT.TXT", "\\ROOT.TXT", "SUB//A",       "SUB\\\\A",  "SUB/",
      "../A.TXT",  "TOOLONGDIR/A", "C:A.TXT",    "SUB.D.X/A",
  };
  // clang-format on
  for (const std::string& name : kInvalid) {
    // These names are strings, not char pointers, so that the one with a byte 0 inside keeps its
    // full length of 3.
    EXPECT_FALSE(is_short_path(name)) << name;
    EXPECT_THROW(files_.open_output(name, 2), Failure) << name;
    EXPECT_THROW(files_.open_input(name, 1), Failure) << name;
    EXPECT_THROW(files_.remove(name), Failure) << name;
  }
  // Holds while the valid names stay distinct after upper-casing; the two SUB names differ in
  // their separator and count as two files.
  EXPECT_EQ(fs_.files().size(), std::size(kValid))
      << "no invalid name reached the file system";
}

TEST_F(FilesTest, WritesReachTheFileWhenClosed) {
  files_.open_output("OUT", 2);
  files_.write(2, "ab");
  files_.write(2, "", true);
  files_.write(2, "c", false);
  files_.write(2, "d", true);
  files_.write(2, "", true);
  files_.close(2);
  // "ab" gets its line end from the empty write after it, "c" and "d" join into one line, and the
  // last empty write adds a blank line.
  EXPECT_EQ(fs_.files().at("OUT"), "ab\r\ncd\r\n\r\n");
}

TEST_F(FilesTest, OutputWithNothingWrittenIsEmpty) {
  files_.open_output("EMPTY", 2);
  files_.close(2);
  EXPECT_EQ(fs_.files().at("EMPTY"), "");
  EXPECT_EQ(fs_.write_sizes.count("EMPTY"), 0u);
  EXPECT_EQ(fs_.closed.count("EMPTY"), 1u);
}

// Many small writes reach the sink in a few large blocks; writes larger than
// the block arrive whole and in order.
TEST_F(FilesTest, OutputIsBufferedInBlocks) {
  std::string expected;
  files_.open_output("BIG", 2);
  const std::size_t kBlock = files_.output(2).block_size();
  for (int i = 0; i < 100000; ++i) {
    files_.write(2, "0123456789", i % 7 == 0);
    expected += i % 7 == 0 ? "0123456789\r\n" : "0123456789";
  }
  // Sizes around the block's edge, each filled with a letter taken from its size, so that pieces
  // lost or swapped show up in the comparison.
  for (std::size_t size :
       {kBlock - 1, kBlock, kBlock + 1, std::size_t{1}, 3 * kBlock + 5}) {
    std::string piece(size, static_cast<char>('a' + size % 26));
    files_.write(2, piece);
    expected += piece;
  }
  files_.close(2);
  EXPECT_EQ(fs_.files().at("BIG"), expected);
  // Some 100,000 writes must arrive in about one write per full block; the 2 allows for partly
  // filled blocks.
  EXPECT_LE(fs_.write_sizes.at("BIG").size(), expected.size() / kBlock + 2);
  EXPECT_GE(kOutputBlockSize, 512u);
}

// A long write reaches the sink as one write of its own, after the bytes
// gathered before it; a shorter one is gathered as any other.
TEST_F(FilesTest, LongWritesReachTheSinkWhole) {
  files_.open_output("ROWS", 2);
  OutputFile& out = files_.output(2);
  const std::string long_rows(200 * 1024, 'r');
  const std::string short_rows(100, 's');
  out.write("head,");
  out.write_long(long_rows);
  // The size counts what was gathered as well as the long write: 5 + 204800 = 204805.
  EXPECT_EQ(out.size(), 5 + long_rows.size());
  EXPECT_EQ(out.last_byte(), 'r');
  out.write_long(short_rows);
  out.write_long(long_rows);
  files_.close(2);
  EXPECT_EQ(fs_.files().at("ROWS"),
            "head," + long_rows + short_rows + long_rows);
  // The gathered bytes go out ahead of each long write to keep the order, hence the short blocks
  // of 5 and 100.
  EXPECT_EQ(fs_.write_sizes.at("ROWS"),
            (std::vector<std::size_t>{5, long_rows.size(), short_rows.size(),
                                      long_rows.size()}));
}

TEST_F(FilesTest, FailedWriteIsAFailure) {
  fs_.failing_writes.insert("FULL");
  files_.open_output("FULL", 2);
  // One byte more than a block, so the sink is reached during write() and not first at close.
  const std::string block(files_.output(2).block_size() + 1, 'x');
  EXPECT_THROW(files_.write(2, block), Failure);
  // A small write after the failure is accepted without a throw; the close then reports the
  // failure.
  files_.write(2, "tail");
  EXPECT_THROW(files_.close(2), Failure);
  EXPECT_EQ(fs_.released.count("FULL"), 1u);
  // The number is free again, and closing it once more does nothing.
  EXPECT_NO_THROW(files_.close(2));
  EXPECT_NO_THROW(files_.open_output("NEXT", 2));
}

TEST_F(FilesTest, FailedCloseIsAFailure) {
  fs_.failing_closes.insert("OUT");
  files_.open_output("OUT", 2);
  files_.write(2, "row", true);
  EXPECT_THROW(files_.close(2), Failure);
  // The gathered bytes are written before the sink is closed, so they are there although the close
  // failed.
  EXPECT_EQ(fs_.files().at("OUT"), "row\r\n");
  EXPECT_NO_THROW(files_.open_output("OTHER", 2));
}

TEST_F(FilesTest, CloseAllClosesEveryFileEvenWhenOneFails) {
  fs_.files()["IN"] = "x";
  fs_.failing_writes.insert("B");
  fs_.failing_closes.insert("C");
  files_.open_output("A", 1);
  files_.open_output("B", 2);
  files_.open_output("C", 3);
  files_.open_input("IN", 4);
  files_.open_output("D", 255);
  // Each row is 6 bytes and stays gathered, so the failure of B comes up in close_all() and not
  // here.
  for (int number : {1, 2, 3, 255}) files_.write(number, "data", true);

  try {
    files_.close_all();
    ADD_FAILURE() << "close_all did not report the failures";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.subject(), "B");  // the first one
  }
  EXPECT_EQ(fs_.files().at("A"), "data\r\n");
  EXPECT_EQ(fs_.files().at("C"), "data\r\n");
  EXPECT_EQ(fs_.files().at("D"), "data\r\n");
  // B and C are released despite their failures. IN is absent because inputs are not wrapped.
  EXPECT_EQ(fs_.released, (std::multiset<std::string>{"A", "B", "C", "D"}));
  for (int number : {1, 2, 3, 4, 255}) {
    EXPECT_NO_THROW(files_.open_output("AGAIN", number)) << number;
    files_.close(number);
  }
}

TEST_F(FilesTest, DeleteRemovesTheNamedFileWhateverItsCase) {
  // Put into the map in lower case, so the delete has to find a name that was not stored
  // upper-cased.
  fs_.files()["filelist.txt"] = "listing";
  files_.open_output("ServList.txt", 2);
  files_.close(2);
  files_.remove("filelist.txt");
  files_.remove("servlist.txt");
  EXPECT_TRUE(fs_.files().empty());
}

TEST_F(FilesTest, DeleteFailsForAMissingOrAnOpenFile) {
  EXPECT_THROW(files_.remove("NONE.TXT"), Failure);

  fs_.files()["IN.TXT"] = "x";
  files_.open_input("In.txt", 1);
  files_.open_output("ServList.txt", 2);
  // An open file is recognised whatever the case of the name, for input and output alike.
  EXPECT_THROW(files_.remove("in.txt"), Failure);
  EXPECT_THROW(files_.remove("servlist.txt"), Failure);
  EXPECT_EQ(fs_.files().size(), 2u);

  files_.close_all();
  files_.remove("in.txt");
  files_.remove("servlist.txt");
  EXPECT_TRUE(fs_.files().empty());
}

TEST(FilesInterrupt, OpensAndReadsStopWhenTheFlagIsSet) {
  MemoryFileSystem fs;
  fs.files()["LOG"] = "a,b\r\n";
  InterruptFlag flag = 0;
  Files files(fs, &flag);
  files.open_input("LOG", 1);
  EXPECT_EQ(files.read_item(1), "a");
  // Files holds a pointer to the flag, so setting it here takes effect at the next call, although
  // "b" is still unread.
  flag = SIGINT;
  try {
    files.read_item(1);
    ADD_FAILURE() << "read_item went on after the interrupt";
  } catch (const Interrupted& interrupted) {
    EXPECT_EQ(interrupted.signal_number, SIGINT);
  }
  EXPECT_THROW(files.read_line(1), Interrupted);
  EXPECT_THROW(files.open_output("OUT", 2), Interrupted);
  // The flag is looked at before the sink is opened, so no empty file is left.
  EXPECT_EQ(fs.files().count("OUT"), 0u);
}

}  // namespace
}  // namespace dalven::text
