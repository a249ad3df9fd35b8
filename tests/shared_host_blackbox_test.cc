// The real program on a shared host, each case in a fresh folder: outputs
// that are symbolic links, a log that is the report itself, closed standard
// descriptors, a standard output that fails (a pipe whose reader has gone,
// a full device), and two runs in one folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/binary_run.h"
#include "support/test_folder.h"

namespace dalven::testing {
namespace {

namespace fs = std::filesystem;
using host::testing::TestFolder;

constexpr std::string_view kHeading =
    "Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,Backlink "
    "Type,Server to be contacted / Obj. Name, Destination ID of Moved Obj\r\n";

std::string header(std::string_view server) {
  return "Log file written by \"" + std::string(server) +
         "\" in tree \"T\"\r\n";
}

std::string obituaries(int count) {
  std::string records;
  for (int n = 0; n < count; ++n) {
    records += "Found obituary, EID: ID" + std::to_string(100000 + n) +
               ", DN: CN=USER.O=ORG\r\n   Type = 0003 BACKLINK,\r\n";
  }
  return records;
}

// What `count` obituaries of the server FS1.ORG add to OBITS.CSV.
std::string rows(int count) {
  std::string text;
  for (int n = 0; n < count; ++n) {
    text += "\r\nObit: CN=USER.O=ORG,FS1.ORG,EID:ID" +
            std::to_string(100000 + n) + ",BACKLINK,";
  }
  return text;
}

BinaryRun run_report(const TestFolder& folder) {
  return run_binary(folder.path(), {"/R"}, environment_without_interpreter());
}

// How the standard descriptors of a run are set up, when not as
// run_binary sets them.
struct Streams {
  bool output_closed = false;
  bool errors_closed = false;
  int output = -1;  // a descriptor for standard output; -1: a file
};

// Runs "dalven /R" in `folder` with standard input closed and the streams
// given; standard error, when open, and standard output, when not given, go
// to files outside the folder.
BinaryRun run_with_streams(const TestFolder& folder, const Streams& streams) {
  Launch launch;
  launch.arguments = {"/R"};
  launch.folder = folder.path();
  launch.input = -1;
  launch.output = streams.output_closed ? -1
                  : streams.output >= 0 ? streams.output
                                        : kCaptured;
  launch.errors = streams.errors_closed ? -1 : kCaptured;
  return run_binary(std::move(launch));
}

// ---- Outputs never write through a symbolic link.

TEST(SharedHostBlackBox, OutputsThatAreLinksAreReplacedNotWrittenThrough) {
  for (const char* output : {"filelist.txt", "ServList.txt", "OBITS.CSV"}) {
    SCOPED_TRACE(output);
    TestFolder work;
    TestFolder elsewhere;
    elsewhere.write("victim.txt", "precious");
    work.write("FS1.OBT", header("FS1.ORG") + obituaries(1));
    work.link(output, elsewhere.path_of("victim.txt"));
    work.link("obits.csv", elsewhere.path_of("created.txt"));
    const BinaryRun run = run_report(work);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(elsewhere.read("victim.txt"), "precious");
    EXPECT_EQ(elsewhere.names(), std::set<std::string>{"victim.txt"})
        << "a missing target was created";
    EXPECT_EQ(work.read("OBITS.CSV") + work.read("obits.csv"),
              std::string(kHeading) + rows(1));
  }
}

// ---- A log that is the report being written.

TEST(SharedHostBlackBox, LogThatIsTheReportEndsTheRun) {
  TestFolder work;
  work.write("A.OBT", header("FS1.ORG") + obituaries(5000));
  // The report of an earlier run reads as a log in discovery.
  work.write("OBITS.CSV", header("OLD.ORG") + obituaries(1));
  work.link("B.OBT", "OBITS.CSV");
  const BinaryRun run = run_report(work);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "dalven: B.OBT: is the report being written\n" +
                            driver::expected::incomplete_before("B.OBT"));
  EXPECT_EQ(work.read("OBITS.CSV"), std::string(kHeading) + rows(5000));
}

// ---- The standard descriptors and the failure line.

// With standard error closed, the failure line must not land in a file.
TEST(SharedHostBlackBox, ClosedStandardErrorTakesNoFileOfTheRun) {
  TestFolder work;
  work.write("FS1.OBT", header("FS1.ORG") + obituaries(2));
  work.write("FS2.OBT", header("FS2.ORG") + "   ServerID");
  const BinaryRun run = run_with_streams(work, {.errors_closed = true});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(work.read("OBITS.CSV"), std::string(kHeading) + rows(2));
  EXPECT_EQ(work.read("SERVLIST.TXT"),
            "FS1.ORG,FS1.obt\r\nFS2.ORG,FS2.obt\r\n");
  EXPECT_EQ(work.read("FILELIST.TXT").find("dalven"), std::string::npos);
}

// With standard output closed, the console goes nowhere, and the run does
// not fail for it.
TEST(SharedHostBlackBox, ClosedStandardOutputTakesNoFileOfTheRun) {
  TestFolder work;
  work.write("FS1.OBT", header("FS1.ORG") + obituaries(2));
  const BinaryRun run = run_with_streams(work, {.output_closed = true});
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(work.read("OBITS.CSV"), std::string(kHeading) + rows(2));
  EXPECT_EQ(work.names(), (std::set<std::string>{"FS1.OBT", "OBITS.CSV"}));
}

// ---- A standard output that fails stops the console, not the run.

// What a run wrote when its standard output was not a file of the test's.
struct ConsoleLost {
  int exit_status = -1;
  std::string errors;
  std::string console;  // what the test read of it
};

// Runs "dalven /R" in `folder` with standard output on `output`, whose
// other end (when it is a pipe: `reader`, else -1) the test reads until
// `lines` line ends have come and then closes; standard error goes to a
// file outside the folder.
ConsoleLost run_with_output(const TestFolder& folder, FileDescriptor output,
                            FileDescriptor reader, int lines) {
  TestFolder outside;
  FileDescriptor errors =
      open_or_throw(outside.path_of("stderr"), O_WRONLY | O_CREAT | O_TRUNC);
  Launch launch;
  launch.arguments = {"/R"};
  launch.folder = folder.path();
  launch.output = output.get();
  launch.errors = errors.get();
  Child child(launch);
  output.close();  // the program holds the only writing end
  ConsoleLost lost;
  if (reader.is_open()) {
    char byte;
    while (lines > 0 && ::read(reader.get(), &byte, 1) == 1) {
      lost.console += byte;
      if (byte == '\n') --lines;
    }
    reader.close();
  }
  if (!child.await_end()) return lost;
  lost.exit_status = child.shell_status();
  lost.errors = outside.read("stderr");
  return lost;
}

// A pipe whose reader has gone (a pager quit, `head` done) and a device
// that is full: the report is finished all the same, and the scratch files
// are removed. The pipe is the reader's choice and costs nothing; the full
// device is told at the end and fails the run.
TEST(SharedHostBlackBox, StandardOutputThatFailsStopsTheConsoleNotTheRun) {
  // More console lines than a pipe holds: the program writes to the pipe
  // after its reader has gone.
  constexpr int kLogs = 4000;
  TestFolder expected;
  std::set<std::string> logs;
  const auto write_logs = [&](const TestFolder& folder) {
    for (int i = 0; i < kLogs; ++i) {
      const std::string name = "L" + std::to_string(10000 + i) + ".OBT";
      folder.write(name, header("FS1.ORG") + obituaries(1));
      logs.insert(name);
    }
  };
  write_logs(expected);
  const BinaryRun full = run_report(expected);
  ASSERT_EQ(full.exit_status, 0) << full.errors;
  ASSERT_GT(full.console.size(), 2u * 65536);
  const std::string report = expected.read("OBITS.CSV");
  std::set<std::string> after = logs;
  after.insert("OBITS.CSV");

  const struct {
    const char* what;
    int lines_read;  // -1: the pipe's reader is gone before the start
    bool full_device;
    int exit_status;
    const char* errors;
  } cases[] = {
      {"the reader gone before the start", -1, false, 0, ""},
      {"the reader gone after three lines", 3, false, 0, ""},
      {"a full device", 0, true, 1,
       "dalven: standard output: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder work;
    write_logs(work);
    work.write("OBITS.CSV", "the report of an earlier run");
    FileDescriptor output;
    FileDescriptor reader;
    if (c.full_device) {
      output = open_or_throw("/dev/full", O_WRONLY);
    } else {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      reader = FileDescriptor(ends[0]);
      output = FileDescriptor(ends[1]);
      if (c.lines_read < 0) reader.close();
    }
    const ConsoleLost run = run_with_output(work, std::move(output),
                                            std::move(reader), c.lines_read);
    EXPECT_EQ(run.exit_status, c.exit_status) << "141: ended by SIGPIPE";
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.console, full.console.substr(0, run.console.size()));
    EXPECT_TRUE(work.read("OBITS.CSV") == report);
    EXPECT_EQ(work.names(), after);
  }
}

// ---- Two runs in one folder.

TEST(SharedHostBlackBox, SecondRunInABusyFolderTouchesNothing) {
  TestFolder work;
  work.write("FS1.OBT", header("FS1.ORG") + obituaries(1));
  work.write("OBITS.CSV", "the first run's report");
  work.write("filelist.txt", "the first run's listing");
  const int folder = ::open(work.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
  const BinaryRun busy = run_report(work);
  EXPECT_EQ(busy.exit_status, 1);
  EXPECT_EQ(busy.errors,
            "dalven: this folder is in use by another dalven run\n" +
                driver::expected::kEarlierStays);
  EXPECT_EQ(busy.console, "");
  EXPECT_EQ(work.names(),
            (std::set<std::string>{"FS1.OBT", "OBITS.CSV", "filelist.txt"}));
  EXPECT_EQ(work.read("OBITS.CSV"), "the first run's report");
  EXPECT_EQ(work.read("filelist.txt"), "the first run's listing");

  ::close(folder);  // the first run has ended
  const BinaryRun after = run_report(work);
  EXPECT_EQ(after.exit_status, 0) << after.errors;
  EXPECT_EQ(work.read("OBITS.CSV"), std::string(kHeading) + rows(1));
}

}  // namespace
}  // namespace dalven::testing
