// Log discovery through a command interpreter named by COMSPEC: the test's
// own small interpreter writes a crafted listing, and the run is judged by
// its console, its files and its exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/test_folder.h"

namespace dalven::testing {
namespace {

using host::testing::TestFolder;

// Gives the log line that carries the server name in quotes before " in tree". The program drops
// one leading dot from that name: ".FS1.ORG" is reported as FS1.ORG.
std::string header_for(const std::string& server) {
  return "Log file written by \"" + server + "\" in tree \"T\"\r\n";
}

// A folder to run in, and beside it an interpreter that records its
// arguments and copies the listing the test gives into filelist.txt.
class FakeInterpreterRun : public ::testing::Test {
 protected:
  // The script writes filelist.txt by a relative name, so it lands in folder_, where run_binary
  // starts the program. The tools_ paths stand in single quotes inside the script and must hold no
  // such quote themselves. The script exits with 3, yet runs below end with 0, so a listing is
  // used even when the interpreter reports failure.
  void SetUp() override {
    interpreter_ = tools_.path_of("command.sh");
    tools_.write("command.sh",
                 "#!/bin/sh\n"
                 "printf '%s\\n' \"$@\" > '" +
                     tools_.path_of("arguments") +
                     "'\n"
                     "cat '" +
                     tools_.path_of("listing") +
                     "' > filelist.txt\n"
                     "exit 3\n");
    ::chmod(interpreter_.c_str(), 0755);
  }

  // The listing must be on disk before the run, because the script copies it while the program
  // waits for its list. PATH is passed on so that the script finds cat; run_binary hands over no
  // other variables than these two.
  BinaryRun run_with_listing(const std::string& listing) {
    tools_.write("listing", listing);
    return run_binary(folder_.path(), {"/R"},
                      {"PATH=/usr/bin:/bin", "COMSPEC=" + interpreter_});
  }

  // One recorded argument per line; there is nothing to read before the first run.
  std::string interpreter_arguments() const { return tools_.read("arguments"); }

  // Works on a copy of the banner lines, so callers can append what they expect next.
  std::vector<std::string> console_until_discovery() const {
    std::vector<std::string> lines = kBannerLines;
    lines.push_back("  * Preparing server log file list...");
    return lines;
  }

  // The console of a run that stops at a log it cannot open. The scanning line is absent, since
  // the run ends while the file list is still being prepared.
  std::string long_name_console(const std::string& log_name) const {
    std::vector<std::string> lines = console_until_discovery();
    for (const char* line :
         {"", "", "   Sorry, long filenames are not supported.", ""}) {
      lines.push_back(line);
    }
    lines.push_back("   ==> Problem filename: '" + log_name + "' <==");
    lines.push_back("");
    return crlf_lines(lines);
  }

  // The program runs in folder_, while the script and its data stay in tools_, so folder_.names()
  // shows just the logs and what the run left behind.
  TestFolder folder_;
  TestFolder tools_;
  std::string interpreter_;
};

// The listing names FS2 before FS1, and both console and report keep that order. Lines that are
// empty or begin with a blank, such as the volume and total lines, name no log. The shown name
// joins the name column to ".obt", so FS2.obt is found although the disk has fs2.obt.
TEST_F(FakeInterpreterRun, EntryLinesNameTheLogsInListingOrder) {
  folder_.write("FS1.OBT",
                header_for(".FS1.ORG") + "Found obituary, DN: A\r\n");
  folder_.write("fs2.obt", header_for("FS2.ORG") + "Found obituary, DN: B\r\n");

  BinaryRun run = run_with_listing(
      "\r\n"
      " Volume in drive C is DATA\r\n"
      " Volume Serial Number is 1A2B-3C4D\r\n"
      " Directory of C:\\LOGS\r\n"
      "\r\n"
      "FS2      OBT        61 03-01-99 10:01a\r\n"
      "FS1      OBT     1,234 03-01-99 10:00a\r\n"
      "        2 file(s)          1,295 bytes\r\n"
      "                    12,345,678 bytes free\r\n");

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  // The whole dir command arrives as a single argument after /C, redirection included.
  EXPECT_EQ(interpreter_arguments(), "/C\ndir *.obt > filelist.txt\n");
  std::vector<std::string> console = console_until_discovery();
  console.push_back("  * Scanning log files...");
  console.push_back("    Server:FS2.ORG          File:FS2.obt");
  console.push_back("    Server:FS1.ORG          File:FS1.obt");
  console.insert(console.end(), kAdviceLines.begin(), kAdviceLines.end());
  EXPECT_EQ(run.console, crlf_lines(console));
  // Each record begins with its line end instead of closing with one, so the report stops right
  // after the last comma. These logs give no EID, which leaves "EID:" bare.
  EXPECT_EQ(folder_.read("OBITS.CSV"),
            "Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,"
            "Backlink Type,Server to be contacted / Obj. Name, Destination "
            "ID of Moved Obj\r\n"
            "\r\nObit: B,FS2.ORG,EID:,"
            "\r\nObit: A,FS1.ORG,EID:,");
  // The filelist.txt written by the script is gone again after a successful run.
  EXPECT_EQ(folder_.names(),
            (std::set<std::string>{"FS1.OBT", "fs2.obt", "OBITS.CSV"}));
}

struct UnopenableCase {
  const char* what;
  std::string entry_line;
  std::string log_name;
};

// The log name is the first eight columns without trailing blanks, plus ".obt", whatever text
// follows. "File not found" thus becomes "File not.obt", and "GONE" with its padding becomes
// "GONE.obt".
TEST_F(FakeInterpreterRun, LineNamingNoLogEndsWithTheLongFilenameMessage) {
  const UnopenableCase cases[] = {
      {"message line in column 1", "File not found", "File not.obt"},
      {"date in the first columns", "03/01/19  10:00a", "03/01/19.obt"},
      {"a listed log that is missing", "GONE     OBT        12 03-01-99",
       "GONE.obt"},
  };
  folder_.write("FS1.OBT", header_for("FS1.ORG"));
  // The bad line sits between two good ones: having found a log before it does not keep the run
  // going.
  for (const UnopenableCase& c : cases) {
    BinaryRun run = run_with_listing(
        " Directory of C:\\LOGS\r\n\r\n"
        "FS1      OBT\r\n" +
        c.entry_line + "\r\nFS1      OBT\r\n");
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_EQ(run.console, long_name_console(c.log_name)) << c.what;
    EXPECT_NE(run.errors.find(c.log_name), std::string::npos)
        << c.what << ": " << run.errors;
    // The scratch files are removed on this failure, so the next case starts from the same folder.
    EXPECT_EQ(folder_.names(), std::set<std::string>{"FS1.OBT"}) << c.what;
  }
}

// A listing line may name a log in a subfolder, or through a link to another
// folder; such a name is no file of this folder, even where it exists.
TEST_F(FakeInterpreterRun, LogNamesWithFolderSeparatorsAreNeverOpened) {
  TestFolder elsewhere;
  elsewhere.write("SECRET.obt", header_for("SECRET.ORG"));
  folder_.write("FS1.OBT", header_for("FS1.ORG"));
  folder_.make_folder("O");
  // A log with a good header really exists under this name, so the refusal comes from the
  // separator and not from a missing file.
  folder_.write("O/SECRET.obt", header_for("SECRET.ORG"));
  folder_.link("L", elsewhere.path());
  // "O/SECRET" and "L\SECRET" fill the eight name columns exactly, so the separator reaches the
  // log name uncut.
  const UnopenableCase cases[] = {
      {"a subfolder", "O/SECRET OBT     1 12-24-26 6:04a", "O/SECRET.obt"},
      {"a link to a folder", "L\\SECRET OBT     1 12-24-26 6:04a",
       "L\\SECRET.obt"},
  };
  for (const UnopenableCase& c : cases) {
    BinaryRun run =
        run_with_listing("FS1      OBT\r\n" + c.entry_line + "\r\n");
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_EQ(run.console, long_name_console(c.log_name)) << c.what;
    // Compared in full, so the reason given must be the folder rule and not a failed open.
    EXPECT_EQ(run.errors,
              "dalven: " + c.log_name +
                  ": cannot be opened: not a file of this folder\n" +
                  driver::expected::kNotWritten)
        << c.what;
    EXPECT_EQ(folder_.names(), (std::set<std::string>{"FS1.OBT", "L", "O"}))
        << c.what;
  }
}

// Users link logs in from elsewhere on purpose.
TEST_F(FakeInterpreterRun, LogThatIsALinkToAFileIsReported) {
  TestFolder elsewhere;
  elsewhere.write("real.log",
                  header_for("FS1.ORG") + "Found obituary, DN: A\r\n");
  // Unlike a link to a folder, the name in the listing has no separator here; the record in the
  // report shows that the link's target was read.
  folder_.link("FS1.OBT", elsewhere.path_of("real.log"));
  BinaryRun run = run_with_listing("FS1      OBT\r\n");
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_NE(folder_.read("OBITS.CSV").find("\r\nObit: A,FS1.ORG,"),
            std::string::npos)
      << folder_.read("OBITS.CSV");
}

// FS1.OBT is present, but the listing decides: with no bytes in it the run reports no logs, ends
// with 0 and never prints the preparing line.
TEST_F(FakeInterpreterRun, EmptyListingEndsWithNoLogsFound) {
  folder_.write("FS1.OBT", header_for("FS1.ORG"));

  BinaryRun run = run_with_listing("");

  EXPECT_EQ(run.exit_status, 0);
  std::vector<std::string> console = kBannerLines;
  console.push_back("No files with extension .OBT were found.");
  console.push_back("");
  EXPECT_EQ(run.console, crlf_lines(console));
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(folder_.names(), std::set<std::string>{"FS1.OBT"});
}

// A listing that has bytes but no entry line is not the same as an empty one: the run goes through
// to the advice text and writes a report with just its heading.
TEST_F(FakeInterpreterRun, ListingWithoutEntryLinesGivesAnEmptyReport) {
  BinaryRun run = run_with_listing(" Volume in drive C is DATA\r\n\r\n   \r\n");

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  std::vector<std::string> console = console_until_discovery();
  console.push_back("  * Scanning log files...");
  console.insert(console.end(), kAdviceLines.begin(), kAdviceLines.end());
  EXPECT_EQ(run.console, crlf_lines(console));
  EXPECT_EQ(folder_.read("OBITS.CSV"),
            "Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,"
            "Backlink Type,Server to be contacted / Obj. Name, Destination "
            "ID of Moved Obj\r\n");
  EXPECT_EQ(folder_.names(), std::set<std::string>{"OBITS.CSV"});
}

// A failure after discovery leaves the scratch files, so ServList.txt can be
// read: one line per log, in listing order.
TEST_F(FakeInterpreterRun, ServerListHoldsServerAndLogNamePerLog) {
  // The header is found although another line comes first, and of the two leading dots one stays,
  // giving ".B.ORG" in the list below.
  folder_.write("B.OBT", "noise\r\n" + header_for("..B.ORG"));
  // The bare ServerID line makes the run fail on this log, after its header was accepted and both
  // logs were listed.
  folder_.write("A.OBT", header_for("A.ORG") + "ServerID\r\n");

  BinaryRun run = run_with_listing("B        OBT\r\nA        OBT\r\n");

  EXPECT_EQ(run.exit_status, 1);
  // Named as the folder's listing shows it.
  EXPECT_NE(run.errors.find("A.OBT"), std::string::npos) << run.errors;
  EXPECT_EQ(folder_.read("SERVLIST.TXT"), ".B.ORG,B.obt\r\nA.ORG,A.obt\r\n");
  // OBITS.CSV is there too, so the failure came after the report had been started.
  EXPECT_EQ(folder_.names(),
            (std::set<std::string>{"A.OBT", "B.OBT", "OBITS.CSV",
                                   "SERVLIST.TXT", "filelist.txt"}));
}

TEST_F(FakeInterpreterRun, BadHeaderEndsTheRunNamingTheLog) {
  const char* logs[] = {
      "Log file written by \"FS1.ORG\"\r\n",   // no " in tree"
      "Log file in tree \"T\"\r\n",            // " in tree" too early
      "Check external references\r\n   \r\n",  // no header at all
  };
  for (const char* log : logs) {
    // Each case overwrites the same log; the folder is not cleared in between.
    folder_.write("FS1.OBT", log);
    BinaryRun run = run_with_listing("FS1      OBT\r\n");
    EXPECT_EQ(run.exit_status, 1) << log;
    EXPECT_EQ(run.console, crlf_lines(console_until_discovery())) << log;
    EXPECT_EQ(run.errors.rfind("dalven: FS1.OBT: ", 0), 0u) << run.errors;
    const std::string& not_written = driver::expected::kNotWritten;
    // The first line feed must come right before the closing text, which allows exactly one
    // message line. With 60 bytes of errors and a closing text of 20, it has to be at index 39.
    EXPECT_EQ(run.errors.find('\n') + 1, run.errors.size() - not_written.size())
        << run.errors;
    EXPECT_TRUE(run.errors.ends_with(not_written)) << run.errors;
    // The header is read before the report is created, so a bad one leaves no OBITS.CSV.
    EXPECT_FALSE(folder_.names().count("OBITS.CSV")) << log;
  }
}

}  // namespace
}  // namespace dalven::testing
