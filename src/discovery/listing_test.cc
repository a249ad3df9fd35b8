/*
 * Tests how a folder listing is turned into log names, and how discovery opens each named log and
 * records its server name. The listing command is faked and the files live in memory, so a test
 * sets up its logs and listing, runs discovery, then compares the table rows and the text of the
 * server list with what it expects. The parameterized tests run with each log read at its turn and
 * again with three reader threads, and must give the same results both ways. The last two tests
 * instead cover readers that run out of memory or cannot all be started, and confirm that every
 * log is still recorded in listing order.
 */
#include "discovery/listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "discovery/scratch_files.h"
#include "support/memory_file_system.h"
#include "support/no_memory_for_workers.h"
#include "support/saved_forms.h"
#include "text/failure.h"
#include "text/file_numbers.h"

namespace dalven::discovery {
namespace {

using text::kListingFile;
using text::kOutputFile;

// The name starts with a dot that the recorded name lacks: ".FS1.ORG" is expected as "FS1.ORG".
// There is no line end, so a test can choose what follows the header.
constexpr const char* kHeader =
    "Log file written by \".FS1.ORG\" in tree \"T\"";

// Ends the header with CR LF, which is then the first line end of the log unless the test puts
// text before it. The server name goes in as given, so a leading dot stays in the log's text.
std::string header_for(const std::string& server) {
  return "Log file written by \"" + server + "\" in tree \"T\"\r\n";
}

// The expected name is empty for lines that must be skipped, which differs from a line that yields
// an odd name such as "File not.obt".
struct NameCase {
  const char* what;
  std::string line;
  std::optional<std::string> log_name;
};

// Columns alone decide, not meaning. "File not found" is cut after eight characters to "File not"
// and becomes "File not.obt", while " Volume in drive C is DATA" is dropped for its leading blank.
// Only blanks at the end of the name part go, so "FS 1     OBT" keeps its inner blank and gives
// "FS 1.obt".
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
    // A mismatch names its row and the loop goes on, so one run shows every row that fails.
    EXPECT_EQ(log_name_of(c.line), c.log_name) << c.what;
  }
}

// Stands in for the command interpreter: it records each command and, when given a listing, leaves
// it as a file in the memory file system. It does not override read_back_output(), so list_logs is
// expected to open the listing by name.
class FakeInterpreter : public text::CommandInterpreter {
 public:
  FakeInterpreter(text::MemoryFileSystem& fs,
                  std::optional<std::string> listing)
      : fs_(fs), listing_(std::move(listing)) {}
  void run(const std::string& command_text) override {
    commands.push_back(command_text);
    // The file is written only when the command runs, so opening the listing before running the
    // command would find nothing.
    if (listing_) fs_.files()["filelist.txt"] = *listing_;
  }
  std::vector<std::string> commands;

 private:
  text::MemoryFileSystem& fs_;
  // Without a value the command leaves no file at all, which is not the same as leaving an empty
  // one.
  std::optional<std::string> listing_;
};

// Reading through kListingFile shows that the listing was left open under that number, positioned
// at its first line, which is how discover_logs needs to find it.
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

// With no file written and nothing read back, the open by name fails, and list_logs lets that
// Failure through instead of treating the folder as empty.
TEST(ListLogs, FailsWhenTheCommandLeavesNoListing) {
  text::MemoryFileSystem fs;
  text::Files files(fs);
  FakeInterpreter interpreter(fs, std::nullopt);
  EXPECT_THROW(list_logs(interpreter, files), Failure);
}

// Files in memory whose opens for input of one name fail as `fail` says.
class FailingOpens : public text::FileSystem {
 public:
  explicit FailingOpens(text::MemoryFileSystem& memory) : memory_(memory) {}
  std::unique_ptr<text::InputSource> open_input(
      const std::string& name) override {
    // `fail` is expected to throw; if it returned, the open would go on to the memory files and
    // succeed or fail there.
    if (name == failing_name) fail(name);
    return memory_.open_input(name);
  }
  std::unique_ptr<text::OutputSink> open_output(
      const std::string& name) override {
    return memory_.open_output(name);
  }
  void remove(const std::string& name) override { memory_.remove(name); }

  std::string failing_name;  // as opened: upper-cased
  std::function<void(const std::string&)> fail;

 private:
  text::MemoryFileSystem& memory_;
};

// Discovery over a listing in memory, with ServList.txt open as discovery
// finds it; each log read at its turn, or ahead of it by the number of
// header readers given.
class DiscoverLogs : public ::testing::TestWithParam<unsigned> {
 protected:
  // Skips list_logs and opens the listing directly. The files are closed here only when
  // discover_logs returns; when it throws, a test that goes on to read the server list or run
  // discovery again must call close_all() itself.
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
  // Throws std::out_of_range when no server list was ever opened, so it is only useful after
  // discover().
  std::string server_list() const { return fs_.files().at("SERVLIST.TXT"); }
  std::vector<std::string> table_rows() const {
    std::vector<std::string> rows;
    // Table entries are numbered from 1 to count(), not from 0.
    for (std::size_t i = 1; i <= table_.count(); ++i) {
      LogEntry e = table_.entry(i);
      rows.push_back(std::string(e.server_name) + "|" +
                     std::string(e.log_name));
    }
    return rows;
  }

  // The order of these members matters: opens_ refers to fs_ and files_ refers to opens_, so each
  // must be built after the one it uses and destroyed before it.
  text::MemoryFileSystem fs_;
  FailingOpens opens_{fs_};
  text::Files files_{opens_};
  LogTable table_;
};

// ZED is listed first and must be recorded first, so neither the table nor the server list may
// sort the names. Headings, blank lines and the summary line are passed over. "..Z.ORG" is
// expected as ".Z.ORG": just one leading dot is dropped.
TEST_P(DiscoverLogs, RecordsEveryListedLogInListingOrder) {
  add_log("FS1.OBT", std::string(kHeader) + "\r\nFound obituary\r\n");
  // The file is stored in lower case and its header comes after another line, so finding the log
  // must not depend on case, nor finding the header on its being first.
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

// A listing and logs saved with a byte-order mark, as editors save them,
// give the server names between the quotation marks, as without one.
TEST_P(DiscoverLogs, ListingAndLogsSavedWithAByteOrderMark) {
  using testing::SavedForm;
  add_log("FS1.OBT", testing::saved_as(SavedForm::kUtf16LittleEndian,
                                       header_for(".FS1.ORG")));
  add_log("FS2.OBT",
          testing::saved_as(SavedForm::kUtf8Marked, header_for("FS2.ORG")));
  add_log("FS3.OBT", testing::saved_as(SavedForm::kUtf16BigEndian,
                                       "noise\n" + header_for("FS3.ORG")));
  DiscoveryOutcome outcome =
      discover(testing::saved_as(SavedForm::kUtf16BigEndian,
                                 " Volume in drive C is DATA\n"
                                 "\n"
                                 "FS1      OBT     1,234 03-01-99 10:00a\n"
                                 "FS2      OBT        61 03-01-99 10:01a\n"
                                 "FS3      OBT        61 03-01-99 10:01a\n"
                                 "        3 file(s)          1,356 bytes\n"));
  EXPECT_TRUE(outcome.all_opened);
  EXPECT_EQ(table_rows(),
            (std::vector<std::string>{"FS1.ORG|FS1.obt", "FS2.ORG|FS2.obt",
                                      "FS3.ORG|FS3.obt"}));
}

// The read of a header tells how the log's line ends are read (for the
// report, which cuts the log into chunks knowing it): from the first line
// end, bytes 0 passed over; not at all when none was met before the header.
TEST_P(DiscoverLogs, RecordsHowEachLogsLineEndsAreRead) {
  // The first line end is the header's CR LF; the bare line feeds after it must not change the
  // result.
  add_log("CRLF.OBT", header_for("A.ORG") + "x\ny\n");
  // The length is given because a string built from the literal alone would stop at the first zero
  // byte and hold nothing.
  add_log("LF.OBT", std::string("\0\0", 2) + "noise\n" + header_for("B.ORG"));
  add_log("CR.OBT", "noise\r" + header_for("C.ORG"));
  // A comma ends the header in place of a line end, so the read meets none and the entry must say
  // kNotSeen.
  add_log("NONE.OBT", std::string(kHeader) + ",");
  DiscoveryOutcome outcome = discover(
      "CRLF     OBT        40 03-01-99 10:00a\r\n"
      "LF       OBT        40 03-01-99 10:00a\r\n"
      "CR       OBT        40 03-01-99 10:00a\r\n"
      "NONE     OBT        40 03-01-99 10:00a\r\n");
  ASSERT_TRUE(outcome.all_opened);
  // Stops the test here if entries are lacking, since the checks below read entries 1 to 4.
  ASSERT_EQ(table_.count(), 4u);
  EXPECT_EQ(table_.entry(1).line_ends, text::LineEnds::kAsWritten);
  EXPECT_EQ(table_.entry(2).line_ends, text::LineEnds::kAsCrLf);
  EXPECT_EQ(table_.entry(3).line_ends, text::LineEnds::kAsWritten);
  EXPECT_EQ(table_.entry(4).line_ends, text::LineEnds::kNotSeen);
}

// FS2 exists and reader threads may already have read its header, but it comes after the failing
// line and so must be in neither the table nor the server list.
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

// Descriptors or memory that ran out are no naming problem: discovery
// fails with that cause instead of giving the log as one it cannot open.
TEST_P(DiscoverLogs, LogThatFindsNoDescriptorOrMemoryFailsWithThatCause) {
  // Reader threads leave such a log to its turn, where the open is tried again and fails again.
  // discover_at_turn then throws a new Failure with the listed name and the prefixed cause, so the
  // subject is "FS2.obt" although the failed open was for "FS2.OBT".
  const struct {
    const char* cause;
    bool descriptor;  // NoFreeDescriptor, else OutOfResources
  } cases[] = {
      {"Too many open files", true},
      {"Too many open files in system", true},
      {"Cannot allocate memory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    // The cases share one fixture, so files and table are reset; otherwise rows of the case before
    // would remain.
    fs_.files().clear();
    table_ = LogTable();
    add_log("FS1.OBT", header_for("FS1.ORG"));
    add_log("FS2.OBT", header_for("FS2.ORG"));
    add_log("FS3.OBT", header_for("FS3.ORG"));
    opens_.failing_name = "FS2.OBT";
    opens_.fail = [&c](const std::string& name) {
      if (c.descriptor) throw NoFreeDescriptor(name, c.cause);
      throw OutOfResources(name, c.cause);
    };
    try {
      discover("FS1      OBT\r\nFS2      OBT\r\nFS3      OBT\r\n");
      FAIL() << "no failure";
    } catch (const Failure& failure) {
      // The exception left discover() before its own close_all(), and the next case opens the same
      // file numbers again.
      files_.close_all();
      EXPECT_EQ(failure.subject(), "FS2.obt");
      EXPECT_EQ(failure.cause(), std::string("cannot be opened: ") + c.cause);
    }
    EXPECT_EQ(server_list(), "FS1.ORG,FS1.obt\r\n");
  }
}

// The slashes make this a name outside the folder, so discovery ends without trying to open
// anything.
TEST_P(DiscoverLogs, DateInTheNameColumnsNamesNoLog) {
  DiscoveryOutcome outcome = discover("03/01/19  10:00a\r\n");
  EXPECT_FALSE(outcome.all_opened);
  EXPECT_EQ(outcome.problem_log, "03/01/19.obt");
  EXPECT_EQ(server_list(), "");
}

// The last line has no line end and must still be read and skipped as a summary line.
TEST_P(DiscoverLogs, ListingWithoutEntryLinesRecordsNothing) {
  DiscoveryOutcome outcome = discover(" Volume\r\n\r\n   \r\n 0 file(s)");
  EXPECT_TRUE(outcome.all_opened);
  EXPECT_EQ(table_.count(), 0u);
  EXPECT_EQ(server_list(), "");
}

// A log that opens but holds no header is a Failure thrown out of discovery, not an outcome with
// all_opened false. A reader thread that meets it keeps the exception, which is rethrown at the
// log's turn.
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
      // Names run from L1001 to L1800, five characters each, so four blanks put the extension in
      // column ten as in a real entry line.
      listing += name + "    OBT        40 03-01-99 10:00a\r\n";
      if (i == c.missing) continue;
      add_log(name + ".OBT",
              i == c.headless ? "none\r\n" : header_for("S" + name));
      // Only logs before the first problem are expected. With 700 missing and 300 headless, both
      // conditions hold up to log 299, giving 299 lines; with log 1 missing the list stays empty.
      if ((c.missing == 0 || i < c.missing) &&
          (c.headless == 0 || i < c.headless)) {
        expected_list += "S" + name + "," + name + ".obt\r\n";
      }
    }
    try {
      const DiscoveryOutcome outcome = discover(listing);
      // Reached only when nothing was thrown, so the headless case fails here if discovery returns
      // normally.
      EXPECT_EQ(c.headless, 0);
      EXPECT_EQ(outcome.all_opened, c.missing == 0);
      if (c.missing != 0) {
        EXPECT_EQ(outcome.problem_log,
                  "L" + std::to_string(1000 + c.missing) + ".obt");
      }
    } catch (const Failure& failure) {
      files_.close_all();
      // In a case without a headless log this name would be "L1000.obt", which is not in the
      // listing, so an unexpected Failure is caught too.
      EXPECT_EQ(failure.subject(),
                "L" + std::to_string(1000 + c.headless) + ".obt");
    }
    EXPECT_EQ(server_list(), expected_list);
  }
}

// Header readers whose reads run out of memory leave each log to its turn:
// nothing leaves their threads, and the logs are recorded as without them.
TEST(DiscoverLogsAhead, ReadersOutOfMemoryLeaveTheLogsToTheirTurn) {
  text::MemoryFileSystem memory;
  text::NoMemoryForWorkers fs(memory);
  std::string listing;
  std::string server_list;
  for (int i = 1; i <= 40; ++i) {
    const std::string name = "L" + std::to_string(i);
    memory.files()[name + ".OBT"] = header_for("S" + std::to_string(i));
    // Pads the name to nine columns whatever its length: "L1" gets seven blanks and "L40" six. A
    // name longer than nine characters would make the subtraction wrap around.
    listing += name + std::string(9 - name.size(), ' ') + "OBT\r\n";
    server_list += "S" + std::to_string(i) + "," + name + ".obt\r\n";
  }
  memory.files()["FILELIST.TXT"] = listing;
  LogTable table;
  {
    text::Files files(fs);
    files.open_input(kListingName, kListingFile);
    files.open_output(kServerListName, kOutputFile);
    HeaderReaders readers;
    readers.workers = 4;
    const DiscoveryOutcome outcome = discover_logs(files, table, readers);
    files.close_all();
    EXPECT_TRUE(outcome.all_opened) << outcome.problem_log << outcome.cause;
  }
  EXPECT_EQ(table.count(), 40u);
  EXPECT_EQ(memory.files().at("SERVLIST.TXT"), server_list);
}

// Header readers start until the system refuses one more, or none start:
// discovery goes on with those that did, or at each log's turn, and
// records every log as ever.
TEST(DiscoverLogsAhead, ReadersThatCannotAllStartLeaveTheWorkToFewer) {
  // Counts the logs opened ahead of their turn, on the readers' threads.
  struct CountingOpens : text::MemoryFileSystem {
    std::unique_ptr<text::InputSource> open_regular_input(
        const std::string& name) override {
      // Any thread other than the one that built this object counts as a reader, so the object
      // must be built on the thread that calls discover_logs.
      if (std::this_thread::get_id() != main) ++ahead;
      return open_input(name);
    }
    std::thread::id main = std::this_thread::get_id();
    // Atomic because several readers may add to it at once.
    std::atomic<int> ahead = 0;
  };
  // With 0 the constructor of the prefetch throws std::system_error and discovery falls back to
  // reading in turn; with 1 or 3 it goes on with the readers it has, fewer than the six asked for.
  for (const unsigned allowed : {0u, 1u, 3u}) {
    SCOPED_TRACE(std::to_string(allowed) + " readers start");
    CountingOpens fs;
    std::string listing;
    std::string server_list;
    for (int i = 1; i <= 30; ++i) {
      const std::string name = "L" + std::to_string(i);
      fs.files()[name + ".OBT"] = header_for("S" + std::to_string(i));
      listing += name + std::string(9 - name.size(), ' ') + "OBT\r\n";
      server_list += "S" + std::to_string(i) + "," + name + ".obt\r\n";
    }
    fs.files()["FILELIST.TXT"] = listing;
    unsigned started = 0;
    HeaderReaders readers;
    readers.workers = 6;
    readers.start_thread = [&](std::function<void()> work) -> std::thread {
      // Once the limit is reached `started` no longer grows, so any further attempt is refused as
      // well.
      if (started == allowed) {
        throw std::system_error(
            std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::thread(std::move(work));
    };
    LogTable table;
    {
      text::Files files(fs);
      files.open_input(kListingName, kListingFile);
      files.open_output(kServerListName, kOutputFile);
      EXPECT_TRUE(discover_logs(files, table, readers).all_opened);
      files.close_all();
    }
    EXPECT_EQ(started, allowed);
    // Compares only whether any log was opened ahead, so the test does not depend on how the
    // readers share the logs.
    EXPECT_EQ(fs.ahead > 0, allowed > 0) << fs.ahead;
    EXPECT_EQ(table.count(), 30u);
    EXPECT_EQ(fs.files().at("SERVLIST.TXT"), server_list);
  }
}

// 0 takes the path that reads each log in turn and 3 the one with reader threads, so every TEST_P
// above checks both against the same expectations.
INSTANTIATE_TEST_SUITE_P(AtTheirTurnAndAhead, DiscoverLogs,
                         ::testing::Values(0u, 3u));

}  // namespace
}  // namespace dalven::discovery
