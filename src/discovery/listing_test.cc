#include "discovery/listing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "discovery/scratch_files.h"
#include "support/memory_file_system.h"
#include "text/failure.h"
#include "text/file_numbers.h"

namespace dalven::discovery {
namespace {

using text::kListingFile;
using text::kOutputFile;

constexpr const char* kHeader =
    "Log file written by \".FS1.ORG\" in tree \"T\"";

std::string header_for(const std::string& server) {
  return "Log file written by \"" + server + "\" in tree \"T\"\r\n";
}

struct NameCase {
  const char* what;
  std::string line;
  std::optional<std::string> log_name;
};

TEST(LogNameOf, TakesTheFirstEightColumnsOfEntryLinesOnly) {
  const NameCase cases[] = {
      {"listing entry with a comma in the size",
       "FS1      OBT     1,234 03-01-99 10:00a", "FS1.obt"},
      {"name part of eight characters",
       "LONGNAME OBT        12 03-01-99  9:59p", "LONGNAME.obt"},
      {"line shorter than eight columns", "FS2", "FS2.obt"},
      {"blank inside the name part", "FS 1     OBT", "FS 1.obt"},
      {"comma inside the name part", "A,B      OBT", "A,B.obt"},
      {"a tab is not a blank", "\tTAB     OBT", "\tTAB.obt"},
      {"message line in column 1", "File not found", "File not.obt"},
      {"date in the first columns", "03/01/19  10:00a", "03/01/19.obt"},
      {"heading line", " Volume in drive C is DATA", std::nullopt},
      {"directory heading", " Directory of C:\\LOGS", std::nullopt},
      {"summary line", "        2 file(s)          2,468 bytes", std::nullopt},
      {"empty line", "", std::nullopt},
      {"line of blanks", "        ", std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(log_name_of(c.line), c.log_name) << c.what;
  }
}

class FakeInterpreter : public text::CommandInterpreter {
 public:
  FakeInterpreter(text::MemoryFileSystem& fs,
                  std::optional<std::string> listing)
      : fs_(fs), listing_(std::move(listing)) {}
  void run(const std::string& command_text) override {
    commands.push_back(command_text);
    if (listing_) fs_.files()["filelist.txt"] = *listing_;
  }
  std::vector<std::string> commands;

 private:
  text::MemoryFileSystem& fs_;
  std::optional<std::string> listing_;
};

TEST(ListLogs, RunsTheListingCommandAndOpensItsListing) {
  text::MemoryFileSystem fs;
  text::Files files(fs);
  FakeInterpreter interpreter(fs, " Volume\r\nFS1      OBT\r\n");
  list_logs(interpreter, files);
  EXPECT_EQ(interpreter.commands,
            std::vector<std::string>{"dir *.obt > filelist.txt"});
  EXPECT_EQ(files.read_line(kListingFile), " Volume");
  EXPECT_EQ(files.read_line(kListingFile), "FS1      OBT");
  EXPECT_TRUE(files.at_end(kListingFile));
}

TEST(ListLogs, FailsWhenTheCommandLeavesNoListing) {
  text::MemoryFileSystem fs;
  text::Files files(fs);
  FakeInterpreter interpreter(fs, std::nullopt);
  EXPECT_THROW(list_logs(interpreter, files), Failure);
}

// Discovery over a listing in memory, with ServList.txt open as discovery
// finds it; each log read at its turn, or ahead of it by the number of
// header readers given.
class DiscoverLogs : public ::testing::TestWithParam<unsigned> {
 protected:
  DiscoveryOutcome discover(const std::string& listing) {
    fs_.files()["FILELIST.TXT"] = listing;
    files_.open_input(kListingName, kListingFile);
    files_.open_output(kServerListName, kOutputFile);
    HeaderReaders readers;
    readers.workers = GetParam();
    DiscoveryOutcome outcome = discover_logs(files_, table_, readers);
    files_.close_all();
    return outcome;
  }
  void add_log(const std::string& name, const std::string& content) {
    fs_.files()[name] = content;
  }
  std::string server_list() const { return fs_.files().at("SERVLIST.TXT"); }
  std::vector<std::string> table_rows() const {
    std::vector<std::string> rows;
    for (std::size_t i = 1; i <= table_.count(); ++i) {
      LogEntry e = table_.entry(i);
      rows.push_back(std::string(e.server_name) + "|" +
                     std::string(e.log_name));
    }
    return rows;
  }

  text::MemoryFileSystem fs_;
  text::Files files_{fs_};
  LogTable table_;
};

TEST_P(DiscoverLogs, RecordsEveryListedLogInListingOrder) {
  add_log("FS1.OBT", std::string(kHeader) + "\r\nFound obituary\r\n");
  add_log("fs2.obt", "noise, more\r\n" + header_for("FS2.ORG"));
  add_log("ZED.OBT", header_for("..Z.ORG"));
  DiscoveryOutcome outcome = discover(
      " Volume in drive C is DATA\r\n"
      " Directory of C:\\LOGS\r\n"
      "\r\n"
      "ZED      OBT        40 03-01-99 10:00a\r\n"
      "FS1      OBT     1,234 03-01-99 10:00a\r\n"
      "    \r\n"
      "FS2      OBT        61 03-01-99 10:01a\r\n"
      "        3 file(s)          1,335 bytes\r\n");
  EXPECT_TRUE(outcome.all_opened);
  EXPECT_EQ(table_rows(),
            (std::vector<std::string>{".Z.ORG|ZED.obt", "FS1.ORG|FS1.obt",
                                      "FS2.ORG|FS2.obt"}));
  EXPECT_EQ(server_list(),
            ".Z.ORG,ZED.obt\r\nFS1.ORG,FS1.obt\r\nFS2.ORG,FS2.obt\r\n");
}

// A listing written with LF line ends, as a Unix command interpreter
// writes it, lists the same logs.
TEST_P(DiscoverLogs, ListingWithLineFeedLineEnds) {
  add_log("FS1.OBT", header_for("FS1.ORG"));
  add_log("FS2.OBT", header_for("FS2.ORG"));
  DiscoveryOutcome outcome = discover(
      " Volume in drive C is DATA\n"
      "\n"
      "FS1      OBT     1,234 03-01-99 10:00a\n"
      "FS2      OBT        61 03-01-99 10:01a\n"
      "        2 file(s)          1,295 bytes\n");
  EXPECT_TRUE(outcome.all_opened);
  EXPECT_EQ(table_rows(),
            (std::vector<std::string>{"FS1.ORG|FS1.obt", "FS2.ORG|FS2.obt"}));
}

// The read of a header tells how the log's line ends are read (for the
// report, which cuts the log into chunks knowing it): from the first line
// end, bytes 0 passed over; not at all when none was met before the header.
TEST_P(DiscoverLogs, RecordsHowEachLogsLineEndsAreRead) {
  add_log("CRLF.OBT", header_for("A.ORG") + "x\ny\n");
  add_log("LF.OBT", std::string("\0\0", 2) + "noise\n" + header_for("B.ORG"));
  add_log("CR.OBT", "noise\r" + header_for("C.ORG"));
  add_log("NONE.OBT", std::string(kHeader) + ",");
  DiscoveryOutcome outcome = discover(
      "CRLF     OBT        40 03-01-99 10:00a\r\n"
      "LF       OBT        40 03-01-99 10:00a\r\n"
      "CR       OBT        40 03-01-99 10:00a\r\n"
      "NONE     OBT        40 03-01-99 10:00a\r\n");
  ASSERT_TRUE(outcome.all_opened);
  ASSERT_EQ(table_.count(), 4u);
  EXPECT_EQ(table_.entry(1).line_ends, text::LineEnds::kAsWritten);
  EXPECT_EQ(table_.entry(2).line_ends, text::LineEnds::kAsCrLf);
  EXPECT_EQ(table_.entry(3).line_ends, text::LineEnds::kAsWritten);
  EXPECT_EQ(table_.entry(4).line_ends, text::LineEnds::kNotSeen);
}

TEST_P(DiscoverLogs, StopsAtTheFirstLogThatCannotBeOpened) {
  add_log("FS1.OBT", header_for("FS1.ORG"));
  add_log("FS2.OBT", header_for("FS2.ORG"));
  DiscoveryOutcome outcome = discover(
      "FS1      OBT\r\n"
      "File not found\r\n"
      "FS2      OBT\r\n");
  EXPECT_FALSE(outcome.all_opened);
  EXPECT_EQ(outcome.problem_log, "File not.obt");
  EXPECT_FALSE(outcome.cause.empty());
  EXPECT_EQ(table_rows(), std::vector<std::string>{"FS1.ORG|FS1.obt"});
  EXPECT_EQ(server_list(), "FS1.ORG,FS1.obt\r\n");
}

TEST_P(DiscoverLogs, DateInTheNameColumnsNamesNoLog) {
  DiscoveryOutcome outcome = discover("03/01/19  10:00a\r\n");
  EXPECT_FALSE(outcome.all_opened);
  EXPECT_EQ(outcome.problem_log, "03/01/19.obt");
  EXPECT_EQ(server_list(), "");
}

TEST_P(DiscoverLogs, ListingWithoutEntryLinesRecordsNothing) {
  DiscoveryOutcome outcome = discover(" Volume\r\n\r\n   \r\n 0 file(s)");
  EXPECT_TRUE(outcome.all_opened);
  EXPECT_EQ(table_.count(), 0u);
  EXPECT_EQ(server_list(), "");
}

TEST_P(DiscoverLogs, LogWithoutHeaderEndsDiscoveryNamingTheLog) {
  add_log("FS1.OBT", "no header here,\r\n   \r\n");
  try {
    discover("FS1      OBT\r\n");
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.subject(), "FS1.obt");
    EXPECT_NE(failure.cause().find("\"Log file\""), std::string::npos)
        << failure.cause();
  }
}

// More logs than are read ahead at once: the first that cannot be opened
// or has no header stops discovery at its turn, with every log before it
// recorded.
TEST_P(DiscoverLogs, ManyLogsStopAtTheFirstProblemInListingOrder) {
  struct Case {
    const char* what;
    int missing;   // the log not there, or 0
    int headless;  // the log without a header, or 0
  };
  for (const Case c :
       {Case{"every log there", 0, 0}, Case{"log 400 missing", 400, 0},
        Case{"log 300 without a header", 700, 300},
        Case{"log 1 missing", 1, 0}}) {
    SCOPED_TRACE(c.what);
    fs_.files().clear();
    table_ = LogTable();
    std::string listing;
    std::string expected_list;
    for (int i = 1; i <= 800; ++i) {
      const std::string name = "L" + std::to_string(1000 + i);
      listing += name + "    OBT        40 03-01-99 10:00a\r\n";
      if (i == c.missing) continue;
      add_log(name + ".OBT",
              i == c.headless ? "none\r\n" : header_for("S" + name));
      if ((c.missing == 0 || i < c.missing) &&
          (c.headless == 0 || i < c.headless)) {
        expected_list += "S" + name + "," + name + ".obt\r\n";
      }
    }
    try {
      const DiscoveryOutcome outcome = discover(listing);
      EXPECT_EQ(c.headless, 0);
      EXPECT_EQ(outcome.all_opened, c.missing == 0);
      if (c.missing != 0) {
        EXPECT_EQ(outcome.problem_log,
                  "L" + std::to_string(1000 + c.missing) + ".obt");
      }
    } catch (const Failure& failure) {
      files_.close_all();
      EXPECT_EQ(failure.subject(),
                "L" + std::to_string(1000 + c.headless) + ".obt");
    }
    EXPECT_EQ(server_list(), expected_list);
  }
}

INSTANTIATE_TEST_SUITE_P(AtTheirTurnAndAhead, DiscoverLogs,
                         ::testing::Values(0u, 3u));

}  // namespace
}  // namespace dalven::discovery
