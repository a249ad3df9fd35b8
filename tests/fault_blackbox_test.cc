// Faults met by the real program, each in a fresh folder: output files that
// cannot be written or created, listed logs that cannot be opened, a
// command interpreter that is missing or lists nothing, and logs that are
// cut short, lack their header or are not logs at all. Every run must end
// by itself (no signal) with a non-zero exit status, one message on
// standard error that names the file and the cause and one that tells what
// OBITS.CSV holds, and every byte written before the fault must still be on
// disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/sanitizers.h"
#include "support/small_disk.h"
#include "support/test_folder.h"

namespace dalven {
namespace {

namespace fs = std::filesystem;
using namespace driver::expected;

constexpr std::string_view kHeading =
    "Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,Backlink "
    "Type,Server to be contacted / Obj. Name, Destination ID of Moved Obj\r\n";
constexpr std::string_view kOldReport = "the report of an earlier run\r\n";

std::string header(std::string_view server) {
  return "Log file written by \"." + std::string(server) +
         "\" in tree \"T\"\r\n";
}

const std::string kGoodLog =
    header("FS1.ORG") +
    "Found obituary, EID: ID000001, DN: CN=USER1.O=ORG\r\n"
    "   Type = 0003 BACKLINK,\r\n";
// What kGoodLog adds to OBITS.CSV.
const std::string kGoodRows =
    "\r\nObit: CN=USER1.O=ORG,FS1.ORG,EID:ID000001,BACKLINK,";

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

class FaultBlackBox : public ::testing::Test {
 protected:
  FaultBlackBox() { work_.write("OBITS.CSV", std::string(kOldReport)); }

  void write(const std::string& name, const std::string& bytes) const {
    work_.write(name, bytes);
  }
  void link(const std::string& name, const std::string& target) const {
    fs::remove(work_.path_of(name));
    work_.link(name, target);
  }
  void make_folder(const std::string& name) const {
    fs::remove(work_.path_of(name));
    work_.make_folder(name);
  }
  // The regular file whose name is `name` apart from case, as the program
  // upper-cases the names it creates.
  std::optional<std::string> read(const std::string& name) const {
    for (const std::string& real : work_.names()) {
      const fs::path path = work_.path_of(real);
      if (upper(real) == upper(name) && fs::is_regular_file(path) &&
          !fs::is_symlink(path)) {
        return work_.read(real);
      }
    }
    return std::nullopt;
  }

  // A command interpreter that writes `listing` to filelist.txt.
  std::string listing_interpreter(const std::string& listing) const {
    tools_.write("listing", listing);
    tools_.write(
        "interpreter.sh",
        "#!/bin/sh\ncp '" + tools_.path_of("listing") + "' filelist.txt\n");
    fs::permissions(tools_.path_of("interpreter.sh"), fs::perms::owner_all);
    return tools_.path_of("interpreter.sh");
  }

  // Runs the program with /R in the folder, in this process's environment
  // with COMSPEC set to `interpreter` or not set at all.
  testing::BinaryRun run(
      const std::optional<std::string>& interpreter = {}) const {
    std::vector<std::string> environment =
        testing::environment_without_interpreter();
    if (interpreter) environment.push_back("COMSPEC=" + *interpreter);
    return testing::run_binary(work_.path(), {"/R"}, environment);
  }

  // The program ended by itself (no signal), failed, and said exactly
  // `message` (apart from case, as file names are upper-cased) on one line,
  // then `report_state`, the line that tells what OBITS.CSV holds.
  static void expect_failure(const testing::BinaryRun& outcome,
                             const std::string& message,
                             const std::string& report_state) {
    EXPECT_GT(outcome.exit_status, 0);
    EXPECT_LT(outcome.exit_status, 128) << "ended by a signal";
    const std::size_t first_end = outcome.errors.find('\n');
    ASSERT_NE(first_end, std::string::npos) << outcome.errors;
    EXPECT_EQ(upper(outcome.errors.substr(0, first_end + 1)),
              upper("dalven: " + message + "\n"));
    EXPECT_EQ(outcome.errors.substr(first_end + 1), report_state);
  }

  // The folder on a small tmpfs of its own, with the old report; none where
  // no tmpfs can be mounted. A test fills it once it has written its files,
  // so that the run has only the blocks of the files it replaces.
  std::unique_ptr<testing::SmallDisk> small_disk() const {
    auto disk = std::make_unique<testing::SmallDisk>(work_.path(), 1 << 20);
    if (!disk->mounted()) return nullptr;
    write("OBITS.CSV", std::string(kOldReport));
    return disk;
  }

  host::testing::TestFolder work_;
  host::testing::TestFolder tools_;  // outside the folder the program lists
};

// ---- Output files that cannot be written or created.

std::string log_of_many_obituaries() {
  std::string log = header("FS1.ORG");
  for (int i = 0; i < 2000; ++i) {
    log += "Found obituary, EID: ID" + std::to_string(100000 + i) +
           ", DN: CN=USER1.O=ORG\r\n   Type = 0003 BACKLINK,\r\n";
  }
  return log;
}

TEST_F(FaultBlackBox, ReportOnAFullDiskFailsAndKeepsTheServerList) {
  const auto disk = small_disk();
  if (!disk) GTEST_SKIP() << "no tmpfs can be mounted";
  write("FS1.OBT", log_of_many_obituaries());
  write("filelist.txt", "old");
  write("ServList.txt", "old");
  disk->fill("filler.dat");
  const testing::BinaryRun outcome = run();
  expect_failure(outcome, "OBITS.CSV: No space left on device", kNotAllWritten);
  EXPECT_EQ(read("ServList.txt"), "FS1.ORG,FS1.obt\r\n");
  EXPECT_EQ(outcome.console.find("Done."), std::string::npos)
      << outcome.console;
}

// As under `ulimit -f`: the write that passes the limit fails, and the
// signal the system sends with it does not end the program.
TEST_F(FaultBlackBox, ReportPastTheLimitOfFileSizeFailsAsTooLarge) {
  write("FS1.OBT", log_of_many_obituaries());
  const testing::BinaryRun unlimited = run();
  ASSERT_EQ(unlimited.exit_status, 0) << unlimited.errors;
  const std::string full_report = *read("OBITS.CSV");
  constexpr rlim_t kMostFileBytes = 32 * 1024;
  ASSERT_GT(full_report.size(), kMostFileBytes);

  testing::Launch launch;
  launch.arguments = {"/R"};
  launch.folder = work_.path();
  launch.input = launch.output = launch.errors = testing::kCaptured;
  launch.most_file_bytes = kMostFileBytes;
  const testing::BinaryRun outcome = testing::run_binary(launch);
  expect_failure(outcome, "OBITS.CSV: File too large", kNotAllWritten);
  EXPECT_EQ(read("OBITS.CSV"), full_report.substr(0, kMostFileBytes));
  EXPECT_EQ(read("ServList.txt"), "FS1.ORG,FS1.obt\r\n");
  EXPECT_EQ(outcome.console.find("Done."), std::string::npos)
      << outcome.console;
}

TEST_F(FaultBlackBox, ReportThatCannotBeCreatedFailsAndKeepsTheServerList) {
  write("FS1.OBT", kGoodLog);
  make_folder("OBITS.CSV");
  const testing::BinaryRun outcome = run();
  expect_failure(outcome, "OBITS.CSV: Is a directory", kNotWritten);
  EXPECT_EQ(read("ServList.txt"), "FS1.ORG,FS1.obt\r\n");
  EXPECT_TRUE(fs::is_directory(work_.path_of("OBITS.CSV")));
}

TEST_F(FaultBlackBox, ServerListOnAFullDiskFailsBeforeTheReport) {
  const auto disk = small_disk();
  if (!disk) GTEST_SKIP() << "no tmpfs can be mounted";
  write("FS1.OBT", kGoodLog);
  write("filelist.txt", "old");
  disk->fill("filler.dat");
  const testing::BinaryRun outcome = run();
  expect_failure(outcome, "ServList.txt: No space left on device",
                 kEarlierStays);
  EXPECT_EQ(read("OBITS.CSV"), kOldReport);
  EXPECT_EQ(outcome.console.find("Scanning"), std::string::npos)
      << outcome.console;
}

TEST_F(FaultBlackBox, ServerListThatCannotBeCreatedFailsBeforeTheReport) {
  write("FS1.OBT", kGoodLog);
  make_folder("ServList.txt");
  const testing::BinaryRun outcome = run();
  expect_failure(outcome, "ServList.txt: Is a directory", kEarlierStays);
  EXPECT_EQ(read("OBITS.CSV"), kOldReport);
}

// ---- Listed logs that cannot be opened: the long-filename message, then
// the clean-up of the scratch files.

TEST_F(FaultBlackBox, ListedLogsThatCannotBeOpenedEndWithTheirName) {
  const struct {
    const char* what;
    std::string make;  // "folder" or "dangling"
    const char* cause;
  } cases[] = {
      {"a folder", "folder", "Is a directory"},
      {"a dangling link", "dangling", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("FS1.OBT", kGoodLog);
    if (c.make == "folder") {
      make_folder("BROKEN.OBT");
    } else {
      link("BROKEN.OBT", "missing.obt");
    }
    const std::string interpreter = listing_interpreter(
        "FS1      OBT       100 03-01-99 10:00a\r\n"
        "BROKEN   OBT         0 03-01-99 10:00a\r\n");
    const testing::BinaryRun outcome = run(interpreter);
    expect_failure(outcome,
                   std::string("BROKEN.obt: cannot be opened: ") + c.cause,
                   kEarlierStays);
    EXPECT_NE(outcome.console.find("   ==> Problem filename: 'BROKEN.obt' <=="),
              std::string::npos)
        << outcome.console;
    EXPECT_EQ(read("filelist.txt"), std::nullopt);
    EXPECT_EQ(read("ServList.txt"), std::nullopt);
    EXPECT_EQ(read("OBITS.CSV"), kOldReport);
  }
}

// Under limits of open files from too low to enough, the run gets as far as
// it can: every run either finishes its report or fails for want of
// descriptors, naming the file it was opening, and at one of the limits
// that file is a listed log. A log that finds no descriptor is no naming
// problem: the long-filename message never appears.
TEST_F(FaultBlackBox, LogsThatFindNoFreeDescriptorFailWithThatCause) {
  if (testing::kSanitized) GTEST_SKIP() << "the sanitizers need descriptors";
  write("FS1.OBT", kGoodLog);
  write("FS2.OBT", header("FS2.ORG"));
  bool a_log_found_none = false;
  for (rlim_t most_open_files = 4; most_open_files <= 16; ++most_open_files) {
    SCOPED_TRACE("at most " + std::to_string(most_open_files) + " open files");
    write("OBITS.CSV", std::string(kOldReport));
    testing::Launch launch;
    launch.arguments = {"/R"};
    launch.folder = work_.path();
    launch.input = launch.output = launch.errors = testing::kCaptured;
    launch.most_open_files = most_open_files;
    const testing::BinaryRun outcome = testing::run_binary(launch);
    EXPECT_EQ(outcome.console.find("long filenames"), std::string::npos)
        << outcome.console;
    if (outcome.exit_status == 0) {
      EXPECT_EQ(outcome.errors, "");
      EXPECT_EQ(read("OBITS.CSV"), std::string(kHeading) + kGoodRows);
      continue;
    }
    EXPECT_EQ(outcome.exit_status, 1);
    // The failure, then the line that tells what OBITS.CSV holds.
    const std::size_t first_end = outcome.errors.find('\n');
    ASSERT_NE(first_end, std::string::npos) << outcome.errors;
    const std::string failure = outcome.errors.substr(0, first_end + 1);
    EXPECT_TRUE(failure.ends_with(": Too many open files\n")) << failure;
    EXPECT_TRUE(outcome.errors.substr(first_end + 1)
                    .starts_with("dalven: OBITS.CSV was not written"))
        << outcome.errors;
    if (failure == "dalven: FS1.OBT: cannot be opened: Too many open files\n") {
      a_log_found_none = true;
      EXPECT_EQ(read("OBITS.CSV"), kOldReport);
    }
  }
  EXPECT_TRUE(a_log_found_none);
}

// ---- The command interpreter.

TEST_F(FaultBlackBox, MissingInterpreterIsNamed) {
  write("FS1.OBT", kGoodLog);
  const testing::BinaryRun outcome =
      run(std::string("/nonexistent/interpreter"));
  expect_failure(outcome, "/nonexistent/interpreter: No such file or directory",
                 kEarlierStays);
  EXPECT_EQ(read("ServList.txt"), std::nullopt);
  EXPECT_EQ(read("OBITS.CSV"), kOldReport);
}

// A COMSPEC that is not an absolute path would run a program of the folder
// (planted there by anyone who may write it); the run ends before it does
// anything.
TEST_F(FaultBlackBox, ComspecThatIsNotAnAbsolutePathEndsTheRunAtOnce) {
  write("FS1.OBT", kGoodLog);
  write("cs.sh", "#!/bin/sh\necho ran > ran.txt\nls > filelist.txt\n");
  fs::permissions(work_.path_of("cs.sh"), fs::perms::owner_all);
  const std::set<std::string> files_before = work_.names();
  for (const std::string comspec : {"cs.sh", "./cs.sh", ""}) {
    SCOPED_TRACE("COMSPEC=" + comspec);
    const testing::BinaryRun outcome = run(comspec);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.errors,
              "dalven: COMSPEC \"" + comspec +
                  "\" is not an absolute path\n"
                  "dalven: OBITS.CSV was not written; the OBITS.CSV in this "
                  "folder is from an earlier run\n");
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(work_.names(), files_before);
    EXPECT_EQ(read("OBITS.CSV"), kOldReport);
  }
}

// The run makes the listing's file empty before the program starts: a
// program that writes nothing leaves it empty, so no log is listed.
TEST_F(FaultBlackBox, InterpreterThatListsNothingLeavesAnEmptyListing) {
  write("FS1.OBT", kGoodLog);
  const testing::BinaryRun outcome = run(std::string("/bin/true"));
  EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");
  EXPECT_NE(outcome.console.find("No files with extension .OBT were found."),
            std::string::npos)
      << outcome.console;
  EXPECT_EQ(read("OBITS.CSV"), kOldReport);
  EXPECT_EQ(read("filelist.txt"), std::nullopt);
}

// A program that removes the listing's file leaves nothing of the run to
// read: whatever has that name now is not read.
TEST_F(FaultBlackBox, InterpreterThatRemovesTheListingFails) {
  write("FS1.OBT", kGoodLog);
  tools_.write("remover.sh", "#!/bin/sh\nrm filelist.txt\n");
  fs::permissions(tools_.path_of("remover.sh"), fs::perms::owner_all);
  const testing::BinaryRun outcome = run(tools_.path_of("remover.sh"));
  expect_failure(outcome, "FILELIST.TXT: replaced while the listing was made",
                 kEarlierStays);
  EXPECT_EQ(read("OBITS.CSV"), kOldReport);
}

// ---- Logs that are cut short, lack their header or are not logs at all.

std::string garbage(std::size_t size) {
  std::string bytes;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST_F(FaultBlackBox, BadLogsEndWithOneMessageAndKeepWhatWasWritten) {
  const std::string obituary =
      "Found obituary, EID: ID000002, DN: CN=USER2.O=ORG\r\n"
      "   Type = 0003 BACKLINK,\r\n";
  const std::string rows =
      kGoodRows + "\r\nObit: CN=USER2.O=ORG,FS2.ORG,EID:ID000002,BACKLINK,";
  const struct {
    const char* what;
    std::string second_log;  // FS2.OBT, listed after kGoodLog
    std::string message;
    // OBITS.CSV after the heading; nothing: the report did not start.
    std::optional<std::string> report;
  } cases[] = {
      {"cut after ServerID", header("FS2.ORG") + obituary + "   ServerID",
       "FS2.obt: line 4: the item \"ServerID\" holds \"ServerID\" but is the "
       "last item of the log",
       rows},
      {"cut after XREF", header("FS2.ORG") + obituary + "XREF",
       "FS2.obt: line 4: the item \"XREF\" holds \"XREF\" but is the last "
       "item of the log",
       rows},
      {"cut after MoveObit",
       header("FS2.ORG") + obituary + "   MoveObit ABCDEFGHIJKLMNOPQRSTUVW",
       "FS2.obt: line 4: the item \"MoveObit ABCDEFGHIJKLMNOPQRSTUVW\" holds "
       "\"MoveObit\" but is the last item of the log",
       rows},
      {"cut after a quoted item holding a line end",
       header("FS2.ORG") + "\"CN=X\r\nXREF\"",
       "FS2.obt: line 2: the item \"CN=X\\r\\nXREF\" holds \"XREF\" but is "
       "the last item of the log",
       kGoodRows},
      {"without its header", obituary,
       "FS2.obt: input past end of file while looking for the \"Log file\" "
       "header",
       std::nullopt},
      {"header without \" in tree\"",
       "Log file written by \".FS2.ORG\"\r\n" + obituary,
       "FS2.obt: line 1: the \"Log file\" header has no \" in tree\"",
       std::nullopt},
      {"an item exactly \"DN:\"", header("FS2.ORG") + obituary + "DN:\r\n",
       "FS2.obt: line 4: the item \"DN:\" has no name after \"DN:\"", rows},
      {"an item exactly \"RDN:\"", header("FS2.ORG") + obituary + "  RDN:",
       "FS2.obt: line 4: the item \"RDN:\" has no name after \"RDN:\"", rows},
      {"binary garbage", garbage(4096),
       "FS2.obt: input past end of file while looking for the \"Log file\" "
       "header",
       std::nullopt},
      {"a byte 26 in the first line",
       "Log file written by \x1a\".FS2.ORG\" in tree \"T\"\r\n" + obituary,
       "FS2.obt: line 1: the \"Log file\" header has no \" in tree\"",
       std::nullopt},
      {"blanks only", std::string(300, ' '),
       "FS2.obt: input past end of file while looking for the \"Log file\" "
       "header",
       std::nullopt},
      {"empty", "",
       "FS2.obt: input past end of file while looking for the \"Log file\" "
       "header",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("OBITS.CSV", std::string(kOldReport));
    write("FS1.OBT", kGoodLog);
    write("FS2.OBT", c.second_log);
    const testing::BinaryRun outcome = run();
    expect_failure(outcome, c.message,
                   c.report ? incomplete_before("FS2.OBT") : kEarlierStays);
    if (c.report) {
      EXPECT_EQ(read("OBITS.CSV"), std::string(kHeading) + *c.report);
      EXPECT_EQ(read("ServList.txt"), "FS1.ORG,FS1.obt\r\nFS2.ORG,FS2.obt\r\n");
    } else {
      EXPECT_EQ(read("OBITS.CSV"), kOldReport);
      // The first log was recorded before the second one failed.
      EXPECT_EQ(read("ServList.txt"), "FS1.ORG,FS1.obt\r\n");
    }
  }
}

}  // namespace
}  // namespace dalven
