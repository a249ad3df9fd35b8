#include "driver/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "report/report.h"
#include "support/expected_texts.h"
#include "support/memory_file_system.h"
#include "support/string_output.h"
#include "text/failure.h"
#include "text/text.h"

// Windows numbers only some of the signals; its host takes the console's
// events as these, numbered as on Linux.
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGQUIT
#define SIGQUIT 3
#endif

namespace dalven::driver {
namespace {

using namespace expected;

const std::string kClear = "<clear>";

std::string header_of(const std::string& server) {
  return "Log file written by \"" + server + "\" in tree \"T\"\r\n";
}

// Memory files that tell which names were created and removed, can fail the
// writes of a name, and can run an action when a name is opened for input.
class WatchedFileSystem : public text::FileSystem {
 public:
  std::map<std::string, std::string>& files() { return memory_.files(); }

  std::vector<std::string> created;
  std::vector<std::string> removed;
  std::set<std::string> failing_writes;
  std::map<std::string, std::function<void()>> on_open;

  std::unique_ptr<text::InputSource> open_input(
      const std::string& name) override {
    if (auto action = on_open.find(name); action != on_open.end()) {
      action->second();
    }
    return memory_.open_input(name);
  }
  std::unique_ptr<text::OutputSink> open_output(
      const std::string& name) override {
    created.push_back(name);
    auto sink = memory_.open_output(name);
    if (failing_writes.count(name)) return std::make_unique<FailingSink>(name);
    return sink;
  }
  void remove(const std::string& name) override {
    removed.push_back(name);
    memory_.remove(name);
  }
  bool lock_folder() override {
    locks.push_back(busy ? "refused" : "locked");
    return !busy;
  }
  void unlock_folder() override {
    locks.push_back("unlocked after " + std::to_string(removed.size()) +
                    " removals");
  }

  bool busy = false;  // another run holds the folder
  std::vector<std::string> locks;

 private:
  struct FailingSink : text::OutputSink {
    explicit FailingSink(std::string name) : name(std::move(name)) {}
    void write(const char*, std::size_t) override {
      throw Failure(name, "No space left on device");
    }
    void close() override {}
    std::string name;
  };

  text::MemoryFileSystem memory_{3};
};

// Writes the listing it is given as filelist.txt, under the lower-case name
// the command line asks for, and can set the interrupt flag while it runs.
class FakeInterpreter : public text::CommandInterpreter {
 public:
  explicit FakeInterpreter(WatchedFileSystem& fs) : fs_(fs) {}
  void run(const std::string& command_text) override {
    commands.push_back(command_text);
    fs_.files()["filelist.txt"] = listing;
    if (interrupt_with != 0) *flag = interrupt_with;
  }

  std::string listing;
  std::vector<std::string> commands;
  int interrupt_with = 0;
  InterruptFlag* flag = nullptr;

 private:
  WatchedFileSystem& fs_;
};

class FakeTerminal : public host::Terminal {
 public:
  bool input_is_terminal() const override { return input_terminal; }
  bool output_is_terminal() const override { return output_terminal; }
  void discard_typeahead() override { ++discards; }
  int wait_for_key() override {
    ++key_waits;
    return ended_by;
  }

  bool input_terminal = false;
  bool output_terminal = false;
  int discards = 0;
  int key_waits = 0;
  int ended_by = 0;  // what the wait returns
};

class RunTest : public ::testing::Test {
 protected:
  RunOutcome run(std::string_view tail, bool terminals = false) {
    terminal_.input_terminal = terminal_.output_terminal = terminals;
    Console console(console_output_, terminals, kClear);
    RunServices services{console,      errors_,   fs_,
                         interpreter_, terminal_, &interrupt_};
    return driver::run(tail, services);
  }
  const std::string& shown() const { return console_output_.bytes(); }
  const std::string& errors() const { return errors_.bytes(); }
  std::set<std::string> names() {
    std::set<std::string> found;
    for (const auto& [name, bytes] : fs_.files()) found.insert(name);
    return found;
  }
  void add_log(const std::string& name, const std::string& server) {
    fs_.files()[name] = "Start,\r\n" + header_of(server) + "Found obituary\r\n";
  }
  static std::string listing_line(const std::string& name_part) {
    return name_part + std::string(9 - name_part.size(), ' ') +
           "OBT     1,234 03-01-99 10:00a\r\n";
  }

  StringOutput console_output_;
  StringOutput errors_;
  WatchedFileSystem fs_;
  FakeInterpreter interpreter_{fs_};
  FakeTerminal terminal_;
  InterruptFlag interrupt_ = 0;
};

TEST(CommandTail, ArgumentsJoinedWithSingleBlanks) {
  EXPECT_EQ(command_tail({}), "");
  EXPECT_EQ(command_tail({"/R"}), "/R");
  EXPECT_EQ(command_tail({"/R", ""}), "/R ");
  EXPECT_EQ(command_tail({"", "/r"}), " /r");
  EXPECT_EQ(command_tail({"a b", "c"}), "a b c");
}

TEST(CommandTail, ArgumentIsUpperCasedAfterLeadingBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"   ", ""},
      {"/r", "/R"},       {"  /r", "/R"},
      {"/R ", "/R "},     {"\t/r", "\t/R"},
      {"/r\rjunk", "/R"}, {std::string("/r\0x", 4), "/R"},
      {"/x y", "/X Y"},   {"\r/R", ""},
  };
  for (const auto& [tail, argument] : cases) {
    EXPECT_EQ(argument_of(tail), argument) << tail;
  }
}

TEST(WithThousandsCommas, GroupsTheDigitsByThousands) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {104857, "104,857"},
      {1048576, "1,048,576"},
      {3124863, "3,124,863"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(with_thousands_commas(number), text);
  }
}

TEST_F(RunTest, NoArgumentShowsTheHelpText) {
  for (std::string_view tail : {"", "    "}) {
    console_output_.clear();
    RunOutcome outcome = run(tail, true);
    EXPECT_EQ(shown(), kClear + kHelp);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.signal_number, 0);
  }
  EXPECT_TRUE(interpreter_.commands.empty());
  EXPECT_TRUE(fs_.created.empty());
  EXPECT_TRUE(fs_.removed.empty());
  EXPECT_EQ(errors(), "");
}

TEST_F(RunTest, HelpAndVersionLeaveTheScreenAsItIs) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"--help", kHelp},
      {"--HELP", kHelp},
      {"-h", kHelp},
      {"-H", kHelp},
      {"-?", kHelp},
      {"/?", kHelp},
      {"  /?", kHelp},
      {"--Version", "dalven 1.10\n"},
      {"--version", "dalven 1.10\n"},
  };
  for (const auto& [tail, expected] : cases) {
    console_output_.clear();
    RunOutcome outcome = run(tail, true);
    EXPECT_EQ(shown(), expected) << tail;
    EXPECT_EQ(outcome.exit_status, 0) << tail;
  }
  EXPECT_TRUE(interpreter_.commands.empty());
  EXPECT_TRUE(fs_.created.empty());
  EXPECT_TRUE(fs_.removed.empty());
  EXPECT_EQ(errors(), "");
}

// Whatever fails the argument test, help and version requests with
// something after them included, is a usage error told on standard error.
TEST_F(RunTest, WrongArgumentIsAUsageError) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/R ", "/R "},
      {"/X", "/X"},
      {"\t/R", "\\t/R"},
      {"/RR", "/RR"},
      {"R", "R"},
      {"/R\t", "/R\\t"},
      {"-R", "-R"},
      {"/R extra", "/R extra"},
      {"--help me", "--help me"},
      {"--version ", "--version "},
      {"/r\x1b[2J", "/r\\x1b[2J"},
  };
  for (const auto& [tail, shown_as] : cases) {
    console_output_.clear();
    errors_.clear();
    RunOutcome outcome = run(tail, true);
    EXPECT_EQ(shown(), "") << tail;
    EXPECT_EQ(errors(), "dalven: unknown argument \"" + std::string(shown_as) +
                            "\"; try 'dalven --help'\n")
        << tail;
    EXPECT_EQ(outcome.exit_status, 2) << tail;
  }
  EXPECT_TRUE(interpreter_.commands.empty());
  EXPECT_TRUE(fs_.created.empty());
  EXPECT_TRUE(fs_.removed.empty());
}

TEST_F(RunTest, ReportArgumentIsAccepted) {
  for (std::string_view tail : {"/R", "/r", "  /R", "  /r\r"}) {
    console_output_.clear();
    RunOutcome outcome = run(tail);
    EXPECT_EQ(shown(), kBanner + kNoLogs) << tail;
    EXPECT_EQ(outcome.exit_status, 0) << tail;
  }
  EXPECT_EQ(interpreter_.commands,
            std::vector<std::string>(4, "dir *.obt > filelist.txt"));
}

TEST_F(RunTest, EmptyListingEndsWithTheCleanUp) {
  RunOutcome outcome = run("/R", true);
  EXPECT_EQ(shown(), kClear + kBanner + kNoLogs);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(fs_.created, std::vector<std::string>{"SERVLIST.TXT"});
  EXPECT_EQ(fs_.removed,
            (std::vector<std::string>{"FILELIST.TXT", "SERVLIST.TXT"}));
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(errors(), "");
}

TEST_F(RunTest, ListingOfBlankLinesOnlyIsNotEmpty) {
  interpreter_.listing = "\r\n Volume in drive C\r\n   \r\n";
  RunOutcome outcome = run("/R");
  EXPECT_EQ(shown(), kBanner + kPreparing + kScanning + kAdvice);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(names(), std::set<std::string>{"OBITS.CSV"});
}

TEST_F(RunTest, WholeRunShowsEveryStageAndCleansUp) {
  interpreter_.listing = " Directory of C:\\LOGS\r\n\r\n" +
                         listing_line("FS1") + listing_line("FS2") +
                         "        2 file(s)\r\n";
  add_log("FS1.OBT", ".FS1.ORG");
  add_log("FS2.OBT", "FS2.ORG");
  RunOutcome outcome = run("/R");
  EXPECT_EQ(shown(), kBanner + kPreparing + kScanning +
                         "    Server:FS1.ORG          File:FS1.obt\r\n"
                         "    Server:FS2.ORG          File:FS2.obt\r\n" +
                         kAdvice);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(names(),
            (std::set<std::string>{"FS1.OBT", "FS2.OBT", "OBITS.CSV"}));
  EXPECT_EQ(fs_.created,
            (std::vector<std::string>{"SERVLIST.TXT", "OBITS.CSV"}));
  EXPECT_EQ(errors(), "");
}

TEST_F(RunTest, LogThatCannotBeOpenedEndsWithTheLongFilenameMessage) {
  interpreter_.listing =
      listing_line("FS1") + "03/01/19  OBT\r\n" + listing_line("FS2");
  add_log("FS1.OBT", "FS1.ORG");
  add_log("FS2.OBT", "FS2.ORG");
  RunOutcome outcome = run("/R");
  EXPECT_EQ(shown(), kBanner + kPreparing +
                         "\r\n"
                         "\r\n"
                         "   Sorry, long filenames are not supported.\r\n"
                         "\r\n"
                         "   ==> Problem filename: '03/01/19.obt' <==\r\n"
                         "\r\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(names(), (std::set<std::string>{"FS1.OBT", "FS2.OBT"}));
  EXPECT_EQ(fs_.created, std::vector<std::string>{"SERVLIST.TXT"});
  EXPECT_EQ(errors().rfind("dalven: 03/01/19.obt: ", 0), 0u) << errors();
}

TEST_F(RunTest, MessageLineOfTheListingIsTakenAsALogName) {
  interpreter_.listing = "File not found\r\n";
  EXPECT_EQ(run("/R").exit_status, 1);
  EXPECT_NE(shown().find("   ==> Problem filename: 'File not.obt' <==\r\n"),
            std::string::npos);
  EXPECT_TRUE(names().empty());
}

// A failure the run does not catch: one line on standard error, every file
// flushed and closed, the scratch files left in place.
TEST_F(RunTest, LogWithoutHeaderEndsTheRunWithAFailure) {
  interpreter_.listing = listing_line("FS0") + listing_line("FS1");
  add_log("FS0.OBT", "FS0.ORG");
  fs_.files()["FS1.OBT"] = "no header here,\r\n  \r\n";
  RunOutcome outcome = run("/R");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.signal_number, 0);
  EXPECT_EQ(shown(), kBanner + kPreparing);
  EXPECT_EQ(errors().rfind("dalven: FS1.obt: input past end of file", 0), 0u)
      << errors();
  // The failure, then the line that tells that no report was written.
  EXPECT_EQ(errors().find('\n') + 1, errors().size() - kNotWritten.size())
      << errors();
  EXPECT_TRUE(errors().ends_with(kNotWritten)) << errors();
  EXPECT_EQ(fs_.files().at("SERVLIST.TXT"), "FS0.ORG,FS0.obt\r\n");
  EXPECT_EQ(fs_.files().count("filelist.txt"), 1u);
  EXPECT_TRUE(fs_.removed.empty());
}

TEST_F(RunTest, FailedWriteEndsTheRunWithAFailure) {
  interpreter_.listing = listing_line("FS1");
  add_log("FS1.OBT", "FS1.ORG");
  fs_.failing_writes.insert("SERVLIST.TXT");
  RunOutcome outcome = run("/R");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(errors(),
            "dalven: SERVLIST.TXT: No space left on device\n" + kNotWritten);
  EXPECT_TRUE(fs_.removed.empty());
  EXPECT_EQ(fs_.files().count("OBITS.CSV"), 0u);
}

// What standard error got, and what OBITS.CSV held on disk as each line
// came.
class ErrorsWithReport : public ConsoleOutput {
 public:
  explicit ErrorsWithReport(WatchedFileSystem& fs) : fs_(fs) {}
  void write(std::string_view bytes) override {
    lines.emplace_back(bytes);
    const auto report = fs_.files().find("OBITS.CSV");
    reports.push_back(report == fs_.files().end() ? "" : report->second);
  }
  std::vector<std::string> lines;
  std::vector<std::string> reports;

 private:
  WatchedFileSystem& fs_;
};

TEST_F(RunTest, FailureIsToldOnlyAfterEveryFileIsFlushed) {
  interpreter_.listing = listing_line("FS1") + listing_line("FS2");
  add_log("FS1.OBT", "FS1.ORG");
  fs_.files()["FS2.OBT"] = header_of("FS2.ORG") + "   ServerID";
  const struct {
    const char* what;
    bool report_fails;
    std::vector<std::string> lines;
  } cases[] = {
      {"the report is written",
       false,
       {"dalven: FS2.obt: line 2: the item \"ServerID\" holds \"ServerID\" "
        "but is the last item of the log\n",
        incomplete_before("FS2.obt")}},
      {"the report cannot be written either",
       true,
       {"dalven: FS2.obt: line 2: the item \"ServerID\" holds \"ServerID\" "
        "but is the last item of the log\n",
        "dalven: OBITS.CSV: No space left on device\n", kNotAllWritten}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs_.files().erase("OBITS.CSV");
    fs_.failing_writes.clear();
    if (c.report_fails) fs_.failing_writes.insert("OBITS.CSV");
    ErrorsWithReport errors(fs_);
    Console console(console_output_, false);
    RunServices services{console,      errors,    fs_,
                         interpreter_, terminal_, &interrupt_};
    EXPECT_EQ(driver::run("/R", services).exit_status, 1);
    EXPECT_EQ(errors.lines, c.lines);
    const std::string full_report =
        std::string(report::kHeadingLine) + "\r\n\r\n";
    for (const std::string& report : errors.reports) {
      EXPECT_EQ(report, c.report_fails ? "" : full_report);
    }
  }
}

// A console output that takes `room` bytes and then fails every write with
// `failure`; it counts the writes tried after the first that failed.
class FailingConsoleOutput : public ConsoleOutput {
 public:
  FailingConsoleOutput(std::size_t room, std::function<void()> failure)
      : room_(room), failure_(std::move(failure)) {}
  void write(std::string_view bytes) override {
    if (failed_) ++writes_after_failure;
    if (bytes.size() > room_) {
      failed_ = true;
      failure_();
    }
    room_ -= bytes.size();
    written += bytes;
  }
  std::string written;
  int writes_after_failure = 0;

 private:
  std::size_t room_;
  std::function<void()> failure_;
  bool failed_ = false;
};

// The console stops at its first failed write and the run goes on without
// it; a pipe whose reader has gone is not told, any other failure is told
// last and fails a run that would have succeeded.
TEST_F(RunTest, FailedConsoleStopsTheConsoleAndTheRunGoesOn) {
  const auto reader_gone = [] {
    throw ReaderGone("standard output", "Broken pipe");
  };
  const auto device_error = [] {
    throw Failure("standard output", "Input/output error");
  };
  const std::string lost_line = "dalven: standard output: Input/output error\n";
  const std::string bad_log_line =
      "dalven: FS2.obt: input past end of file while looking for the "
      "\"Log file\" header\n"
      "dalven: OBITS.CSV was not written\n";
  const struct {
    const char* what;
    const char* tail;
    bool bad_log;  // FS2.OBT has no header
    std::size_t room;
    std::function<void()> failure;
    int exit_status;
    std::string errors;
  } cases[] = {
      {"reader gone at the first write", "/R", false, 0, reader_gone, 0, ""},
      {"reader gone after the banner", "/R", false, kBanner.size(), reader_gone,
       0, ""},
      {"device error at the first write", "/R", false, 0, device_error, 1,
       lost_line},
      {"device error, then a log without header", "/R", true,
       kBanner.size() + 2, device_error, 1, bad_log_line + lost_line},
      {"reader gone, then a log without header", "/R", true, 0, reader_gone, 1,
       bad_log_line},
      {"device error showing the help", "--help", false, 10, device_error, 1,
       lost_line},
  };
  interpreter_.listing = listing_line("FS1") + listing_line("FS2");
  const auto add_logs = [this](bool bad_log) {
    fs_.files().clear();
    add_log("FS1.OBT", "FS1.ORG");
    add_log("FS2.OBT", "FS2.ORG");
    if (bad_log) fs_.files()["FS2.OBT"] = "no header here\r\n";
  };
  add_logs(false);
  ASSERT_EQ(run("/R").exit_status, 0);
  const std::string full_report = fs_.files().at("OBITS.CSV");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    add_logs(c.bad_log);
    errors_.clear();
    FailingConsoleOutput output(c.room, c.failure);
    Console console(output, false);
    RunServices services{console,      errors_,   fs_,
                         interpreter_, terminal_, &interrupt_};
    const RunOutcome outcome = driver::run(c.tail, services);
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    EXPECT_EQ(errors(), c.errors);
    EXPECT_EQ(output.writes_after_failure, 0);
    EXPECT_LE(output.written.size(), c.room);
    if (std::string_view(c.tail) == "/R" && !c.bad_log) {
      EXPECT_EQ(fs_.files().at("OBITS.CSV"), full_report);
      EXPECT_EQ(names(),
                (std::set<std::string>{"FS1.OBT", "FS2.OBT", "OBITS.CSV"}));
    }
  }
}

TEST_F(RunTest, FolderIsLockedFromBeforeTheListingUntilAfterTheCleanUp) {
  interpreter_.listing = listing_line("FS1");
  add_log("FS1.OBT", "FS1.ORG");
  EXPECT_EQ(run("/R").exit_status, 0);
  EXPECT_EQ(fs_.locks,
            (std::vector<std::string>{"locked", "unlocked after 2 removals"}));
}

TEST_F(RunTest, BusyFolderEndsTheRunAtOnce) {
  interpreter_.listing = listing_line("FS1");
  add_log("FS1.OBT", "FS1.ORG");
  fs_.busy = true;
  const std::set<std::string> before = names();
  RunOutcome outcome = run("/R", true);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(errors(), "dalven: this folder is in use by another dalven run\n" +
                          kNotWritten);
  EXPECT_EQ(shown(), "");
  EXPECT_TRUE(interpreter_.commands.empty());
  EXPECT_TRUE(fs_.created.empty());
  EXPECT_TRUE(fs_.removed.empty());
  EXPECT_EQ(names(), before);
  EXPECT_EQ(fs_.locks, std::vector<std::string>{"refused"});
}

TEST_F(RunTest, UnusableInterpreterEndsTheRunAtOnce) {
  struct Unusable : text::CommandInterpreter {
    void run(const std::string&) override { ++runs; }
    void check_usable() const override {
      throw Failure("COMSPEC \"cs.sh\"", "is not an absolute path",
                    Failure::OnePhrase{});
    }
    int runs = 0;
  } unusable;
  add_log("FS1.OBT", "FS1.ORG");
  const std::set<std::string> before = names();
  Console console(console_output_, true, kClear);
  RunServices services{console, errors_, fs_, unusable, terminal_, &interrupt_};
  RunOutcome outcome = driver::run("/R", services);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(errors(),
            "dalven: COMSPEC \"cs.sh\" is not an absolute path\n"
            "dalven: OBITS.CSV was not written\n");
  EXPECT_EQ(shown(), "");
  EXPECT_EQ(unusable.runs, 0);
  EXPECT_TRUE(fs_.locks.empty());
  EXPECT_TRUE(fs_.created.empty());
  EXPECT_TRUE(fs_.removed.empty());
  EXPECT_EQ(names(), before);
}

TEST_F(RunTest, MissingListingEndsTheRunWithAFailure) {
  struct NoListing : text::CommandInterpreter {
    void run(const std::string&) override {}
  } no_listing;
  Console console(console_output_, false);
  RunServices services{console,    errors_,   fs_,
                       no_listing, terminal_, &interrupt_};
  RunOutcome outcome = driver::run("/R", services);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(shown(), kBanner);
  EXPECT_EQ(text::upper_case(errors()).rfind("DALVEN: FILELIST.TXT: ", 0), 0u)
      << errors();
  EXPECT_EQ(errors().find('\n') + 1, errors().size() - kNotWritten.size())
      << errors();
  EXPECT_TRUE(errors().ends_with(kNotWritten)) << errors();
}

TEST_F(RunTest, InterruptBeforeTheListingStopsTheRun) {
  interrupt_ = SIGINT;
  RunOutcome outcome = run("/R");
  EXPECT_EQ(shown(), kBanner + "*Break*");
  EXPECT_EQ(outcome.exit_status, 130);
  EXPECT_EQ(outcome.signal_number, SIGINT);
  EXPECT_EQ(terminal_.discards, 1);
  EXPECT_EQ(terminal_.key_waits, 0);
  EXPECT_TRUE(interpreter_.commands.empty());
  EXPECT_EQ(errors(), kNotWritten);
}

TEST_F(RunTest, InterruptDuringTheListingLeavesTheScratchFile) {
  interpreter_.interrupt_with = SIGINT;
  interpreter_.flag = &interrupt_;
  interpreter_.listing = listing_line("FS1");
  RunOutcome outcome = run("/R");
  EXPECT_EQ(shown(), kBanner + "*Break*");
  EXPECT_EQ(outcome.exit_status, 130);
  EXPECT_EQ(names(), std::set<std::string>{"filelist.txt"});
  EXPECT_TRUE(fs_.removed.empty());
}

// An interrupt while a log is read: what ServList.txt holds so far is
// flushed when the files are closed, and nothing is cleaned up.
TEST_F(RunTest, InterruptDuringDiscoveryClosesEveryFile) {
  interpreter_.listing = listing_line("FS0") + listing_line("FS1");
  add_log("FS0.OBT", "FS0.ORG");
  add_log("FS1.OBT", "FS1.ORG");
  fs_.on_open["FS1.OBT"] = [this] { interrupt_ = SIGINT; };
  RunOutcome outcome = run("/R");
  EXPECT_EQ(shown(), kBanner + kPreparing + "*Break*");
  EXPECT_EQ(outcome.exit_status, 130);
  EXPECT_EQ(outcome.signal_number, SIGINT);
  EXPECT_EQ(fs_.files().at("SERVLIST.TXT"), "FS0.ORG,FS0.obt\r\n");
  EXPECT_EQ(fs_.files().count("filelist.txt"), 1u);
  EXPECT_TRUE(fs_.removed.empty());
}

TEST_F(RunTest, InterruptDuringTheReportKeepsTheRowsWritten) {
  interpreter_.listing = listing_line("FS0") + listing_line("FS1");
  add_log("FS0.OBT", "FS0.ORG");
  add_log("FS1.OBT", "FS1.ORG");
  int opens = 0;
  fs_.on_open["FS1.OBT"] = [&] {
    if (++opens == 2) interrupt_ = SIGINT;  // the report's open
  };
  RunOutcome outcome = run("/R");
  EXPECT_EQ(outcome.exit_status, 130);
  const std::string report = fs_.files().at("OBITS.CSV");
  EXPECT_EQ(report.rfind(std::string(report::kHeadingLine) + "\r\n", 0), 0u)
      << report;
  EXPECT_EQ(shown().substr(shown().size() - 7), "*Break*");
  EXPECT_EQ(errors(), incomplete_before("FS1.obt"));
  EXPECT_EQ(names().count("filelist.txt"), 1u);
  EXPECT_EQ(names().count("SERVLIST.TXT"), 1u);
}

// The report's last log has no item left to read, so the interrupt is seen
// only at the steps after the report: no advice, no clean-up.
TEST_F(RunTest, InterruptAfterTheLastReadStopsBeforeTheAdvice) {
  interpreter_.listing = listing_line("FS1");
  add_log("FS1.OBT", "FS1.ORG");
  int opens = 0;
  fs_.on_open["FS1.OBT"] = [&] {
    if (++opens == 2) {
      fs_.files()["FS1.OBT"] = "";
      interrupt_ = SIGINT;
    }
  };
  RunOutcome outcome = run("/R");
  EXPECT_EQ(outcome.exit_status, 130);
  EXPECT_EQ(shown(), kBanner + kPreparing + kScanning +
                         "    Server:FS1.ORG          File:FS1.obt\r\n"
                         "*Break*");
  // The report is whole: nothing is said about it.
  EXPECT_EQ(errors(), "");
  EXPECT_TRUE(fs_.removed.empty());
  EXPECT_EQ(names().count("OBITS.CSV"), 1u);
}

TEST_F(RunTest, KeyPromptOnlyAfterTheInterruptKeyOnATerminal) {
  const struct {
    int signal;
    bool input_terminal;
    bool output_terminal;
    bool prompt;
  } cases[] = {
      {SIGINT, true, true, true},   {SIGINT, false, true, false},
      {SIGINT, true, false, false}, {SIGINT, false, false, false},
      {SIGTERM, true, true, false}, {SIGHUP, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "signal " << c.signal << ", input " << c.input_terminal
                 << ", output " << c.output_terminal);
    StringOutput output;
    FakeTerminal terminal;
    terminal.input_terminal = c.input_terminal;
    terminal.output_terminal = c.output_terminal;
    Console console(output, c.output_terminal, kClear);
    InterruptFlag flag = c.signal;
    RunServices services{console, errors_, fs_, interpreter_, terminal, &flag};
    RunOutcome outcome = driver::run("/R", services);

    const std::string start = c.output_terminal ? kClear + kBanner : kBanner;
    // The line on standard error that follows starts on a fresh line of the
    // screen.
    EXPECT_EQ(output.bytes(),
              start + "*Break*" +
                  (c.prompt ? "\r\nHit any key to return to system\r\n"
                   : c.output_terminal ? "\r\n"
                                       : ""));
    EXPECT_EQ(errors_.bytes(), kNotWritten);
    errors_.clear();
    EXPECT_EQ(terminal.key_waits, c.prompt ? 1 : 0);
    EXPECT_EQ(terminal.discards, 1);
    EXPECT_EQ(outcome.exit_status, 128 + c.signal);
    EXPECT_EQ(outcome.signal_number, c.signal);
  }
}

// SIGQUIT that ends the key wait ends the program by it instead of SIGINT.
TEST_F(RunTest, QuitDuringTheKeyWaitEndsTheRunByIt) {
  terminal_.ended_by = SIGQUIT;
  interrupt_ = SIGINT;
  RunOutcome outcome = run("/R", true);
  EXPECT_EQ(terminal_.key_waits, 1);
  EXPECT_EQ(shown(), kClear + kBanner +
                         "*Break*\r\nHit any key to return to system\r\n");
  EXPECT_EQ(outcome.exit_status, 128 + SIGQUIT);
  EXPECT_EQ(outcome.signal_number, SIGQUIT);
}

}  // namespace
}  // namespace dalven::driver

namespace dalven::driver {
namespace {

// A blocking open that a stop signal cuts short fails; the run stops as by
// the signal, not as by a failure.
TEST_F(RunTest, FailureCausedByAStopSignalStopsAsTheSignal) {
  interpreter_.listing = listing_line("FS0") + listing_line("FS1");
  add_log("FS0.OBT", "FS0.ORG");
  fs_.on_open["FS1.OBT"] = [this] {
    interrupt_ = SIGTERM;
    throw Failure("FS1.OBT", "Interrupted system call");
  };
  RunOutcome outcome = run("/R");
  EXPECT_EQ(outcome.exit_status, 128 + SIGTERM);
  EXPECT_EQ(outcome.signal_number, SIGTERM);
  EXPECT_EQ(errors(), kNotWritten);
  EXPECT_EQ(shown().substr(shown().size() - 7), "*Break*");
  EXPECT_EQ(fs_.files()["SERVLIST.TXT"], "FS0.ORG,FS0.obt\r\n");
}

}  // namespace
}  // namespace dalven::driver
