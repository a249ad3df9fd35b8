/*
 * Covers the cutting of a server name from a header item on its own, then the whole path from an
 * opened log to the list file and the table. The second part runs on a file system in memory and
 * checks, besides the name, how far the log was read and that a failure records nothing.
 */
#include "discovery/server_names.h"

#include <gtest/gtest.h>

#include <string>

#include "discovery/scratch_files.h"
#include "support/memory_file_system.h"
#include "text/failure.h"
#include "text/file_numbers.h"

namespace dalven::discovery {
namespace {

using text::kLogFile;
using text::kOutputFile;

// `what` is printed when a case fails, to tell which one it was.
struct NameCase {
  const char* what;
  std::string header;
  std::string server_name;
};

TEST(ServerNameOf, CutsTheNameBetweenPosition22AndInTree) {
  // The cut goes by position alone. In `Log file is here: abcXYZ!! in tree` the marker is at 27,
  // so 27 - 23 = 4 characters from position 22 give \"XYZ!\"; with the marker at 23 the length is
  // 0 and the name is empty.
  const NameCase cases[] = {
      {"one leading dot removed",
       "Log file written by \".FS1.ORG\" in tree \"T\"", "FS1.ORG"},
      {"no dot", "Log file written by \"FS2.ORG\" in tree \"T\"", "FS2.ORG"},
      {"only one of two dots removed",
       "Log file written by \"..FS1.ORG\" in tree \"T\"", ".FS1.ORG"},
      {"the shape real logs have",
       "Log file for server \".FS1.ACME\" in tree \"ACME_TREE\"", "FS1.ACME"},
      {"a dot alone", "Log file written by \".\" in tree \"T\"", ""},
      {"\" in tree\" at position 23", "Log file written by \"\" in tree", ""},
      {"the cut ignores what stands at 21 and before the marker",
       "Log file is here: abcXYZ!! in tree", "XYZ!"},
      {"only the first \" in tree\" counts",
       "Log file written by \"S\" in tree \"A in tree\"", "S"},
      {"a quotation mark inside the name",
       "Log file written by \"a\"b\" in tree \"T\"", "a\"b"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(server_name_of(c.header, "FS1.obt", 1), c.server_name) << c.what;
  }
}

TEST(ServerNameOf, HeaderWithoutRoomForTheNameFailsNamingLogAndLine) {
  // The first two lack the marker, the last two have it too early; both kinds of failure quote \"
  // in tree\" in their cause, which the last check below relies on.
  const char* headers[] = {
      "Log file written by \".FS1.ORG\"",  // no " in tree"
      "Log file written by \".FS1.ORG\" intree",
      "Log file written by \" in tree \"T\"",  // at position 22
      "Log file in tree \"T\"",                // at position 9
  };
  for (const char* header : headers) {
    try {
      server_name_of(header, "FS9.obt", 7);
      ADD_FAILURE() << "no failure for " << header;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.subject(), "FS9.obt") << header;
      EXPECT_NE(failure.cause().find("line 7"), std::string::npos)
          << failure.cause();
      EXPECT_NE(failure.cause().find("in tree"), std::string::npos)
          << failure.cause();
    }
  }
}

// A log in memory, open as the log file, with ServList.txt open for output.
class ReadServerName : public ::testing::Test {
 protected:
  void open_log(const std::string& content) {
    // The file is stored under its upper-case name though it is opened as \"FS1.obt\"; the list
    // file is likewise looked up in upper case.
    fs_.files()["FS1.OBT"] = content;
    files_.open_input("FS1.obt", kLogFile);
    files_.open_output(kServerListName, kOutputFile);
  }
  // Closes the output before looking at it, so call this after the last write of a test.
  std::string server_list() {
    files_.close(kOutputFile);
    return fs_.files().at("SERVLIST.TXT");
  }

  // files_ is built from fs_, so fs_ has to be declared first.
  text::MemoryFileSystem fs_;
  text::Files files_{fs_};
  LogTable table_;
};

TEST_F(ReadServerName, OnlyTheFirstItemHoldingLogFileCounts) {
  open_log(
      "DSREPAIR, Log file\r\n"
      "Log file written by \".FS1.ORG\" in tree \"T\"\r\n");
  EXPECT_THROW(read_server_name(files_, "FS1.obt", table_), Failure);
  EXPECT_EQ(table_.count(), 0u);
}

TEST_F(ReadServerName, RecordsTheFirstHeaderAnywhereInTheLog) {
  open_log(
      "Checking external references\r\n"
      "Start: 10:00, noise\r\n"
      "x, Log file written by \".FS1.ORG\" in tree \"T\", next\r\n"
      "Log file written by \".FS2.ORG\" in tree \"T\"\r\n");
  read_server_name(files_, "FS1.obt", table_);
  // Reading stops right after the header item, so the rest of its line is still there for the next
  // reader, and the FS2 header plays no part.
  EXPECT_EQ(files_.read_item(kLogFile), "next");
  ASSERT_EQ(table_.count(), 1u);
  EXPECT_EQ(table_.entry(1).server_name, "FS1.ORG");
  EXPECT_EQ(table_.entry(1).log_name, "FS1.obt");
  EXPECT_EQ(server_list(), "FS1.ORG,FS1.obt\r\n");
}

TEST_F(ReadServerName, BadHeaderFailureNamesItsLine) {
  open_log("noise\r\n\r\nLog file written by \".FS1.ORG\"\r\n");
  try {
    read_server_name(files_, "FS1.obt", table_);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.subject(), "FS1.obt");
    EXPECT_NE(failure.cause().find("line 3"), std::string::npos)
        << failure.cause();
  }
  EXPECT_EQ(table_.count(), 0u);
  EXPECT_EQ(server_list(), "");
}

TEST_F(ReadServerName, LogWithoutHeaderFailsAtItsEnd) {
  // Two logs have nothing but blanks or nothing at all, one has items without the marker, and in
  // the last the marker comes after a \\x1a, which ends the text.
  const char* logs[] = {"", "   ", "no header, at all\r\n",
                        "a\r\n   \x1aLog file"};
  for (const char* log : logs) {
    // Each log gets its own file system and files, while table_ is shared, so the one count after
    // the loop covers them all.
    text::MemoryFileSystem fs;
    text::Files files(fs);
    fs.files()["FS1.OBT"] = log;
    files.open_input("FS1.obt", kLogFile);
    files.open_output(kServerListName, kOutputFile);
    try {
      read_server_name(files, "FS1.obt", table_);
      ADD_FAILURE() << "no failure for " << log;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.subject(), "FS1.obt");
      EXPECT_NE(failure.cause().find("\"Log file\""), std::string::npos)
          << failure.cause();
    }
  }
  EXPECT_EQ(table_.count(), 0u);
}

}  // namespace
}  // namespace dalven::discovery
