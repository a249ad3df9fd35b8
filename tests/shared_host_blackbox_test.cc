// The real program on a shared host, each case in a fresh folder: outputs
// that are symbolic links, a log that is the report itself, closed standard
// descriptors, a standard output that fails (a pipe whose reader has gone,
// a full device), two runs in one folder, logs and listings that are no
// regular file or were swapped, and links that another user made in a
// folder others may write. Swaps that only another process's timing could
// make between two stages of a run are made in process, through the run's
// file system.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/run.h"
#include "host/command_interpreter.h"
#include "host/disk_files.h"
#include "host/terminal.h"
#include "report/log_chunks.h"
#include "support/binary_run.h"
#include "support/string_output.h"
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

// ---- Logs and listings that are no regular file, or were swapped.

// A program for COMSPEC, outside the folder listed: a shell script of
// `body`, by its absolute path.
std::string interpreter_script(const TestFolder& tools,
                               const std::string& body) {
  tools.write("interpreter.sh", "#!/bin/sh\n" + body);
  fs::permissions(tools.path_of("interpreter.sh"), fs::perms::owner_all);
  return tools.path_of("interpreter.sh");
}

BinaryRun run_with_interpreter(const TestFolder& folder,
                               const std::string& interpreter) {
  std::vector<std::string> environment = environment_without_interpreter();
  environment.push_back("COMSPEC=" + interpreter);
  return run_binary(folder.path(), {"/R"}, environment);
}

// A listing the program writes through its redirection, naming A and B.
constexpr const char* kListingOfAAndB =
    "printf 'A        OBT\\r\\nB        OBT\\r\\n' > filelist.txt\n";

constexpr std::string_view kLongNameProblemOfB =
    "   ==> Problem filename: 'B.obt' <==";

// A FIFO with no writer or a device at a log's name is never opened for
// waiting or read: the run ends at once by the long-filename message.
TEST(SharedHostBlackBox, LogThatIsNoRegularFileFailsWithoutWaiting) {
  for (const bool device : {false, true}) {
    SCOPED_TRACE(device ? "a device" : "a FIFO without a writer");
    TestFolder work;
    TestFolder tools;
    work.write("A.OBT", header("FS1.ORG") + obituaries(1));
    if (device) {
      work.link("B.OBT", "/dev/zero");
    } else {
      ASSERT_EQ(::mkfifo(work.path_of("B.OBT").c_str(), 0600), 0);
    }
    work.write("OBITS.CSV", "old\n");
    const BinaryRun run =
        run_with_interpreter(work, interpreter_script(tools, kListingOfAAndB));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors,
              "dalven: B.OBT: cannot be opened: not a regular file\n" +
                  driver::expected::kEarlierStays);
    EXPECT_NE(run.console.find(kLongNameProblemOfB), std::string::npos)
        << run.console;
    EXPECT_EQ(work.read("OBITS.CSV"), "old\n");
  }
}

// Whatever the program leaves at the listing's name in place of the file
// the run made for it (a link to a protected file, a FIFO, another file
// moved in, nothing) is not read: not a byte of it shows.
TEST(SharedHostBlackBox, ListingReplacedWhileItWasMadeIsNotRead) {
  const struct {
    const char* what;
    const char* swap;  // shell commands, run in the folder; $1 the secret
  } cases[] = {
      {"a link to a protected file",
       "rm filelist.txt\nln -s \"$1\" filelist.txt\n"},
      {"a FIFO", "rm filelist.txt\nmkfifo filelist.txt\n"},
      {"another file moved in", "cp \"$1\" other\nmv other filelist.txt\n"},
      {"nothing", "rm filelist.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder work;
    TestFolder tools;
    tools.write("shadow", "root:*:20000:0:99999:7:::\r\n");
    ::chmod(tools.path_of("shadow").c_str(), 0600);
    work.write("A.OBT", header("FS1.ORG") + obituaries(1));
    work.write("OBITS.CSV", "old\n");
    const std::string interpreter =
        interpreter_script(tools, std::string(kListingOfAAndB) + "set -- '" +
                                      tools.path_of("shadow") + "'\n" + c.swap);
    const BinaryRun run = run_with_interpreter(work, interpreter);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors,
              "dalven: FILELIST.TXT: replaced while the listing was made\n" +
                  driver::expected::kEarlierStays);
    EXPECT_EQ(run.console.find("root"), std::string::npos) << run.console;
    EXPECT_EQ(work.read("OBITS.CSV"), "old\n");
    EXPECT_EQ(tools.read("shadow"), "root:*:20000:0:99999:7:::\r\n");
  }
}

// The listing's file is the run's own before the program writes it: an old
// listing of another case and a link at its name are removed first, so the
// program's redirection neither writes through the link nor leaves an old
// listing to be read.
TEST(SharedHostBlackBox, ListingIsWrittenIntoTheRunsOwnFile) {
  TestFolder work;
  TestFolder elsewhere;
  TestFolder tools;
  elsewhere.write("victim.txt", "precious");
  work.write("FS1.OBT", header("FS1.ORG") + obituaries(2));
  work.write("FILELIST.TXT", "GONE     OBT\r\n");
  work.link("filelist.txt", elsewhere.path_of("victim.txt"));
  const BinaryRun run = run_with_interpreter(
      work, interpreter_script(tools,
                               "printf 'FS1      OBT\\r\\n' > filelist.txt\n"));
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(elsewhere.read("victim.txt"), "precious");
  EXPECT_EQ(work.read("OBITS.CSV"), std::string(kHeading) + rows(2));
  EXPECT_EQ(work.names(), (std::set<std::string>{"FS1.OBT", "OBITS.CSV"}));
}

// ---- Links that another user made in a folder others may write.

// Makes `path` (a link itself, not what it points to) belong to `uid`;
// false when this process may not (only the superuser may give files away).
bool give_to(const std::string& path, uid_t uid) {
  return ::lchown(path.c_str(), uid, static_cast<gid_t>(-1)) == 0;
}

constexpr uid_t kOtherUser = 1001;

// A log linked in is followed unless its link lies in a folder that others
// than its owner may write and belongs neither to the user running the
// program nor to the folder's owner. The log linked to is one that user
// could not read (mode 600 in a folder of mode 700).
TEST(SharedHostBlackBox, LinksOfAnotherUserInASharedFolderAreNotFollowed) {
  const uid_t me = ::geteuid();
  const struct {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  } cases[] = {
      {"folder others may write", 0777, me, kOtherUser, false},
      {"sticky folder others may write", 01777, me, kOtherUser, false},
      {"folder its group may write", 0770, me, kOtherUser, false},
      {"folder only its owner may write", 0755, me, kOtherUser, true},
      {"link of the folder's owner", 0777, kOtherUser, kOtherUser, true},
      {"link of the user running", 0777, kOtherUser, me, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder work;
    TestFolder secret;
    secret.write("secret.obt", header("FS1.ORG") + obituaries(3));
    ::chmod(secret.path_of("secret.obt").c_str(), 0600);
    work.write("OBITS.CSV", "old\n");
    work.link("S.OBT", secret.path_of("secret.obt"));
    if (!give_to(work.path_of("S.OBT"), c.link_owner) ||
        !give_to(work.path(), c.folder_owner)) {
      GTEST_SKIP() << "files cannot be given to another user here";
    }
    ASSERT_EQ(::chmod(work.path().c_str(), c.folder_mode), 0);
    const BinaryRun run = run_report(work);
    if (c.followed) {
      EXPECT_EQ(run.exit_status, 0) << run.errors;
      EXPECT_EQ(work.read("OBITS.CSV"), std::string(kHeading) + rows(3));
    } else {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.errors,
                "dalven: S.OBT: cannot be opened: a link made by another "
                "user (uid 1001) is not followed\n" +
                    driver::expected::kEarlierStays);
      EXPECT_NE(run.console.find("   ==> Problem filename: 'S.obt' <=="),
                std::string::npos)
          << run.console;
      EXPECT_EQ(work.read("OBITS.CSV"), "old\n");
    }
  }
}

// ---- Swaps after discovery, made in process at the report's creation.

class NoTerminal : public host::Terminal {
 public:
  bool input_is_terminal() const override { return false; }
  bool output_is_terminal() const override { return false; }
  void discard_typeahead() override {}
  int wait_for_key() override { return 0; }
};

// The files of a folder on disk, where `swap` runs once when the report is
// created: after discovery has read every log's header, before the report
// opens any log.
class SwapBeforeTheReport : public text::FileSystem {
 public:
  SwapBeforeTheReport(host::DiskFileSystem& disk, std::function<void()> swap)
      : disk_(disk), swap_(std::move(swap)) {}

  std::unique_ptr<text::InputSource> open_input(
      const std::string& name) override {
    return disk_.open_input(name);
  }
  std::unique_ptr<text::InputSource> open_regular_input(
      const std::string& name) override {
    return disk_.open_regular_input(name);
  }
  std::unique_ptr<text::OutputSink> open_output(
      const std::string& name) override {
    if (name == "OBITS.CSV" && swap_) std::exchange(swap_, nullptr)();
    return disk_.open_output(name);
  }
  void remove(const std::string& name) override { disk_.remove(name); }
  bool lock_folder() override { return disk_.lock_folder(); }
  void unlock_folder() override { disk_.unlock_folder(); }

 private:
  host::DiskFileSystem& disk_;
  std::function<void()> swap_;
};

// A log swapped after discovery for a FIFO without a writer, or for a link
// of another user in a folder others may write, fails at its open in the
// report, in one pass and on the report's workers alike, and the run never
// waits on it.
TEST(SharedHostInProcess, LogSwappedAfterDiscoveryFailsAtItsOpenInTheReport) {
  const struct {
    const char* what;
    bool link_of_another_user;
    const char* message;
  } cases[] = {
      {"a FIFO", false, "dalven: B.OBT: not a regular file\n"},
      {"a link of another user", true,
       "dalven: B.OBT: a link made by another user (uid 1001) is not "
       "followed\n"},
  };
  for (const auto& c : cases) {
    for (const unsigned workers : {0u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", workers " +
                   std::to_string(workers));
      TestFolder work;
      TestFolder elsewhere;
      work.write("A.OBT", header("FS1.ORG") + obituaries(2));
      work.write("B.OBT", header("FS1.ORG") + obituaries(1));
      elsewhere.write("B.OBT", header("FS1.ORG") + obituaries(1));
      const auto swap = [&] {
        fs::remove(work.path_of("B.OBT"));
        if (!c.link_of_another_user) {
          ASSERT_EQ(::mkfifo(work.path_of("B.OBT").c_str(), 0600), 0);
          return;
        }
        work.link("B.OBT", elsewhere.path_of("B.OBT"));
        ASSERT_TRUE(give_to(work.path_of("B.OBT"), kOtherUser));
      };
      if (c.link_of_another_user) {
        work.link("PROBE", "A.OBT");
        const bool may_give = give_to(work.path_of("PROBE"), kOtherUser);
        fs::remove(work.path_of("PROBE"));
        if (!may_give) GTEST_SKIP() << "links cannot be given away here";
        ASSERT_EQ(::chmod(work.path().c_str(), 0777), 0);
      }

      host::DiskFileSystem disk(work.path());
      SwapBeforeTheReport files(disk, swap);
      const char* const environment[] = {nullptr};
      const auto interpreter = host::make_command_interpreter(
          environment, work.path(), nullptr, &disk);
      driver::StringOutput screen;
      driver::StringOutput errors;
      driver::Console console(screen, false);
      NoTerminal terminal;
      report::ChunkPlan chunks;
      chunks.workers = workers;
      driver::RunServices services{console,
                                   errors,
                                   files,
                                   *interpreter,
                                   terminal,
                                   nullptr,
                                   workers > 0 ? &chunks : nullptr};
      const driver::RunOutcome outcome = driver::run("/R", services);
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_EQ(errors.bytes(),
                c.message + driver::expected::incomplete_before("B.obt"));
      EXPECT_EQ(work.read("OBITS.CSV"), std::string(kHeading) + rows(2));
    }
  }
}

}  // namespace
}  // namespace dalven::testing
