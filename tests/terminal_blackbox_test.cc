// Black-box tests of the terminal paths of the real program: the clear
// sequence, the interrupt key with its key prompt, and the signals that stop
// a run. Each test starts the binary in a fresh temporary folder, either
// under a pseudo-terminal or with its output redirected.
//
// The tests never time the program. They synchronise on events: output that
// appears on the terminal or in a pipe, and a listing command of their own
// (named by COMSPEC) that reports when the run is inside the listing step and
// then waits until the test lets it finish.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/expected_texts.h"
#include "support/launch.h"
#include "support/test_folder.h"

namespace dalven {
namespace {

using host::testing::TestFolder;
using testing::Child;
using testing::Clock;
using testing::FileDescriptor;
using testing::kPatience;
using testing::kPollStep;
using testing::Launch;
using testing::open_or_throw;
using testing::write_all;

constexpr std::string_view kClearSequence = "\x1b[H\x1b[2J";
constexpr std::string_view kBanner =
    "*- DALVEN -*\r\n\r\nWorking... \r\n  * Compiling log file list...\r\n";
constexpr std::string_view kBreak = "*Break*";
constexpr std::string_view kKeyPrompt =
    "*Break*\r\nHit any key to return to system";
constexpr std::string_view kAdviceEnd =
    "  3) Right JUSTIFY columns A, B & G for easier reading\r\n\r\n";
constexpr std::string_view kTypeahead = "abc";
constexpr const char* kErrorsFile = "stderr.txt";
constexpr const char* kOutputFile = "stdout.txt";

int remaining_milliseconds(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// ---------------------------------------------------------------------------
// The screen

// Collects what the program writes to a pseudo-terminal or a pipe.
class OutputCollector {
 public:
  explicit OutputCollector(int fd) : fd_(fd) {}

  // Reads until `text` appears at or after `from`. False when it does not
  // come in time or the writers went away without writing it.
  bool await(std::string_view text, std::size_t from = 0) {
    const auto deadline = Clock::now() + kPatience;
    while (text_.find(text, from) == std::string::npos) {
      if (!read_within(remaining_milliseconds(deadline))) return false;
    }
    return true;
  }
  // Reads until every writer has closed its end (pipes only).
  bool await_end() {
    const auto deadline = Clock::now() + kPatience;
    while (read_within(remaining_milliseconds(deadline))) {
    }
    return closed_;
  }
  const std::string& text() const { return text_; }

 private:
  // Reads one chunk; false on timeout or when the writers closed.
  bool read_within(int milliseconds) {
    if (closed_ || milliseconds <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    int events = ::poll(&ready, 1, milliseconds);
    if (events < 0 && errno == EINTR) return true;
    if (events <= 0) return false;
    char buffer[4096];
    ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) return true;
    if (count <= 0) {
      closed_ = true;
      return false;
    }
    text_.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  int fd_;
  std::string text_;
  bool closed_ = false;
};

// A pseudo-terminal. The test keeps the slave side open too, so the
// terminal outlives the program: its mode and the keys left unread can be
// looked at after the program ended. Output processing adds no carriage
// return before a line feed, so the screen shows the program's own bytes.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    master_ = FileDescriptor(master);
    slave_ = FileDescriptor(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios settings = mode();
    settings.c_oflag &= static_cast<tcflag_t>(~ONLCR);
    ::tcsetattr(slave, TCSANOW, &settings);
    screen_ = OutputCollector(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int slave() const { return slave_.get(); }
  OutputCollector& screen() { return screen_; }
  termios mode() const {
    termios settings{};
    ::tcgetattr(slave_.get(), &settings);
    return settings;
  }
  char interrupt_key() const { return static_cast<char>(mode().c_cc[VINTR]); }
  void type(std::string_view keys) { write_all(master_.get(), keys); }

  // Everything the program wrote, once it has ended: a mark written through
  // the test's own slave side comes after all of it.
  std::string screen_after_end() {
    constexpr std::string_view kMark = "\x01<end of output>\x01";
    const std::size_t from = screen_.text().size();
    write_all(slave_.get(), kMark);
    if (!screen_.await(kMark, from)) return "<mark not seen>";
    const std::string& all = screen_.text();
    return all.substr(0, all.rfind(kMark));
  }

  // The keys typed but never read. Switches the terminal to non-canonical
  // mode, so that a line begun but not ended can be read too.
  std::string unread_keys() {
    termios settings = mode();
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(slave_.get(), TCSANOW, &settings);
    std::string keys;
    char buffer[256];
    ssize_t count;
    while ((count = ::read(slave_.get(), buffer, sizeof buffer)) > 0) {
      keys.append(buffer, static_cast<std::size_t>(count));
    }
    return keys;
  }

 private:
  FileDescriptor master_;
  FileDescriptor slave_;
  OutputCollector screen_{-1};
};

// ---------------------------------------------------------------------------
// The program

// The environment of a terminal: the tests' own without COMSPEC and TERM,
// then TERM=xterm and COMSPEC when `comspec` is given.
std::vector<std::string> terminal_environment(
    const std::optional<std::string>& comspec = {}) {
  std::vector<std::string> entries;
  for (std::string& entry : testing::environment_without_interpreter()) {
    if (!entry.starts_with("TERM=")) entries.push_back(std::move(entry));
  }
  entries.emplace_back("TERM=xterm");
  if (comspec) entries.push_back("COMSPEC=" + *comspec);
  return entries;
}

// A launch of the program in `folder` with a terminal's environment.
Launch terminal_launch(const TestFolder& folder,
                       const std::optional<std::string>& comspec = {}) {
  Launch launch;
  launch.folder = folder.path();
  launch.environment = terminal_environment(comspec);
  return launch;
}

// The scheduling state of a process ('R', 'S', 'D', 'Z', ...), or 0.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return 0;
  return line[name_end + 2];
}

// Waits until the program sits in a read of the terminal for the key press:
// the terminal is in non-canonical mode and the process sleeps
// interruptibly. Once the key mode is set, that read is the only call of the
// program that sleeps so. `program` is the child itself, or the job that
// the child started. False when the child ended first.
bool await_key_wait(Child& child, pid_t program,
                    const PseudoTerminal& terminal) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (child.ended()) return false;
    bool canonical = (terminal.mode().c_lflag & ICANON) != 0;
    if (!canonical && process_state(program) == 'S') return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

// Waits until the job that the child started is stopped; false when the
// child ended first.
bool await_stopped(Child& child, pid_t program) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (child.ended()) return false;
    if (process_state(program) == 'T') return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

// Waits until the process has ended (gone, or a zombie left to its new
// parent); false when it is still there after kPatience.
bool await_gone(pid_t pid) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    const char state = process_state(pid);
    if (state == 0 || state == 'Z') return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

// ---------------------------------------------------------------------------
// The run's inputs

std::string listing_line(std::string_view name_part) {
  std::string line(name_part);
  line.resize(8, ' ');
  return line + " OBT     1,234 03-01-99 10:00a\r\n";
}

std::string log_header(std::string_view server) {
  return "Log file written by \"" + std::string(server) +
         "\" in tree \"T\"\r\n";
}

// `count` obituaries, each of which gives one row of OBITS.CSV.
std::string obituaries(int first, int count) {
  std::string records;
  for (int n = first; n < first + count; ++n) {
    std::string number = std::to_string(n);
    number.insert(0, 6 - std::min<std::size_t>(6, number.size()), '0');
    records += "Found obituary, EID: ID" + number + ", DN: CN=USER" +
               std::to_string(n) + ".O=ORG\r\n";
    records += "   Type = 0003 BACKLINK,\r\n";
    records += "   Flags =     0004\r\n";
    records += "   Backlink: Type = 00000001 INHIBIT_MOVE, ServerID\r\n";
    records += "CN=FS2.O=ORG\r\n";
  }
  return records;
}

void make_fifo(const TestFolder& folder, const std::string& name) {
  if (::mkfifo(folder.path_of(name).c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo failed");
  }
}

// The listing command of the test's own, named by COMSPEC: it writes
// filelist.txt, reports the process id of its parent (the program) through
// a FIFO and then waits on a second FIFO until the test lets it finish. The
// test holds both FIFOs open for reading and writing, so neither side ever
// blocks on opening them.
//
// The command ignores SIGINT. The terminal's interrupt key signals the
// program, which passes it on to the command (the command runs in a process
// group of its own), and a shell running a script dies of SIGINT at a
// moment of its own (it defers the signal inside builtins and redirections).
// The program would then go on to "*Break*", the key prompt and single-key mode
// while the terminal may still be handling the key, before its echo ^C, or with
// the echo switched off before the terminal gets to it. Ignoring SIGINT leaves
// the end of the step to the test, which lets it end only after the terminal
// has echoed the key.
class ListingStep {
 public:
  // `ignores_term`: the command ignores SIGTERM as well, as a command that
  // hangs may. `more_lines`: shell lines the command runs before it reports
  // that the step has begun.
  ListingStep(const TestFolder& folder, const std::string& listing,
              bool ignores_term = false, const std::string& more_lines = "")
      : script_(folder.path_of("listing.sh")) {
    folder.write("listing.txt", listing);
    make_fifo(folder, "started.fifo");
    make_fifo(folder, "release.fifo");
    started_ =
        open_or_throw(folder.path_of("started.fifo"), O_RDWR | O_NONBLOCK);
    release_ =
        open_or_throw(folder.path_of("release.fifo"), O_RDWR | O_NONBLOCK);
    const auto quoted = [&folder](const char* name) {
      return "'" + folder.path_of(name) + "'";
    };
    std::string script = "#!/bin/sh\n";
    script += "trap '' INT\n";
    if (ignores_term) script += "trap '' TERM\n";
    script += "cp " + quoted("listing.txt") + " filelist.txt\n";
    script += more_lines;
    script += "echo $PPID $$ > " + quoted("started.fifo") + "\n";
    script += "read release < " + quoted("release.fifo") + "\n";
    folder.write("listing.sh", script);
    ::chmod(script_.c_str(), 0755);
  }

  const std::string& comspec() const { return script_; }

  // Waits until the run is inside the listing step; returns the program's
  // process id, or 0 when the step did not begin in time.
  pid_t await_start() {
    OutputCollector report(started_.get());
    if (!report.await("\n")) return 0;
    std::size_t program_end = 0;
    program_ = static_cast<pid_t>(std::stol(report.text(), &program_end));
    command_ = static_cast<pid_t>(std::stol(report.text().substr(program_end)));
    return program_;
  }
  // The program's and the command's own process id, once the step has
  // begun.
  pid_t program_pid() const { return program_; }
  pid_t command_pid() const { return command_; }
  // Lets the listing command end.
  void finish() { write_all(release_.get(), "go\n"); }

 private:
  std::string script_;
  FileDescriptor started_;
  FileDescriptor release_;
  pid_t program_ = 0;
  pid_t command_ = 0;
};

std::string one_log_listing() { return listing_line("FS1"); }

// A file of the folder, created empty, to take a stream of the program.
FileDescriptor new_file(const TestFolder& folder, const std::string& name) {
  return open_or_throw(folder.path_of(name), O_WRONLY | O_CREAT | O_TRUNC);
}

// "dalven /R" in the folder, with the listing step as its command
// interpreter.
Launch report_launch(const TestFolder& folder, const ListingStep& step) {
  Launch launch = terminal_launch(folder, step.comspec());
  launch.arguments = {"/R"};
  return launch;
}

std::string upper_case(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// Whether the folder holds `name`, in whatever case it was created.
bool holds(const TestFolder& folder, const std::string& name) {
  for (const std::string& entry : folder.names()) {
    if (upper_case(entry) == upper_case(name)) return true;
  }
  return false;
}

// The outcome of a run with standard input from /dev/null and standard
// output in a file.
struct RedirectedRun {
  bool ended = false;
  bool exited_normally = false;
  std::string output;
};

RedirectedRun run_redirected(const TestFolder& folder,
                             std::vector<std::string> arguments,
                             std::optional<std::string> comspec = {}) {
  FileDescriptor input = open_or_throw("/dev/null", O_RDONLY);
  FileDescriptor output = new_file(folder, kOutputFile);
  FileDescriptor errors = new_file(folder, kErrorsFile);
  Launch launch = terminal_launch(folder, comspec);
  launch.arguments = std::move(arguments);
  launch.input = input.get();
  launch.output = output.get();
  launch.errors = errors.get();
  Child child(launch);
  RedirectedRun run;
  run.ended = child.await_end();
  run.exited_normally = child.exited_with(0);
  run.output = folder.read(kOutputFile);
  return run;
}

// What a run that finishes writes over the logs given (name part and
// content), listed in that order.
struct FinishedRun {
  std::string report;   // OBITS.CSV
  std::string console;  // standard output, redirected
};

FinishedRun finished_run(
    const std::vector<std::pair<std::string, std::string>>& logs) {
  TestFolder folder;
  std::string listing;
  for (const auto& [name_part, content] : logs) {
    folder.write(name_part + ".OBT", content);
    listing += listing_line(name_part);
  }
  ListingStep step(folder, listing);
  step.finish();  // nothing to wait for
  RedirectedRun run = run_redirected(folder, {"/R"}, step.comspec());
  EXPECT_TRUE(run.ended && run.exited_normally) << run.output;
  return {folder.read("OBITS.CSV"), run.output};
}

// OBITS.CSV of a run that finishes, over the logs given.
std::string full_report(
    const std::vector<std::pair<std::string, std::string>>& logs) {
  return finished_run(logs).report;
}

// ---------------------------------------------------------------------------
// The clear sequence

// Only a run without arguments (and a report run) clears the screen: help
// and version requests and a wrong argument leave it as it is.
TEST(TerminalBlackBox, ClearsTheScreenOnlyWhenOutputIsATerminal) {
  struct ClearCase {
    const char* argument;
    int exit_status;
    bool clears;
  };
  const ClearCase cases[] = {
      {"", 0, true},           {"--help", 0, false}, {"-?", 0, false},
      {"--version", 0, false}, {"/X", 2, false},     {"/R extra", 2, false},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(std::string("argument '") + c.argument + "'");
    std::vector<std::string> arguments;
    if (*c.argument != '\0') arguments.emplace_back(c.argument);

    TestFolder redirected_folder;
    RedirectedRun redirected = run_redirected(redirected_folder, arguments);
    ASSERT_TRUE(redirected.ended);
    EXPECT_EQ(redirected.exited_normally, c.exit_status == 0);
    EXPECT_EQ(redirected.output.find('\x1b'), std::string::npos);

    TestFolder folder;
    PseudoTerminal terminal;
    Launch launch = terminal_launch(folder);
    launch.arguments = arguments;
    launch.input = launch.output = launch.errors = launch.terminal =
        terminal.slave();
    Child child(launch);
    ASSERT_TRUE(child.await_end());
    EXPECT_TRUE(child.exited_with(c.exit_status)) << child.status_text();
    const std::string screen = terminal.screen_after_end();
    if (c.clears) {
      // The clear sequence first, then exactly what the redirected run
      // wrote.
      EXPECT_EQ(screen, std::string(kClearSequence) + redirected.output);
    } else {
      EXPECT_EQ(screen.find(kClearSequence), std::string::npos) << screen;
      EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
      EXPECT_FALSE(screen.empty());
    }
  }
}

// A COMSPEC that is not an absolute path ends the run before anything is
// done: the screen is not cleared and the folder stays as it was.
TEST(TerminalBlackBox, RelativeComspecEndsTheRunBeforeTheScreenIsCleared) {
  TestFolder folder;
  folder.write("FS1.OBT", log_header("FS1.ORG"));
  PseudoTerminal terminal;
  Launch launch = terminal_launch(folder, std::string("cs.sh"));
  launch.arguments = {"/R"};
  launch.input = launch.output = launch.errors = launch.terminal =
      terminal.slave();
  Child child(launch);
  ASSERT_TRUE(child.await_end());
  EXPECT_TRUE(child.exited_with(1)) << child.status_text();
  EXPECT_EQ(terminal.screen_after_end(),
            "dalven: COMSPEC \"cs.sh\" is not an absolute path\n"
            "dalven: OBITS.CSV was not written\n");
  EXPECT_EQ(folder.names(), std::set<std::string>{"FS1.OBT"});
}

// A dumb terminal takes no control for clearing: the runs that clear other
// screens write to it exactly what they write to a file.
TEST(TerminalBlackBox, DumbTerminalGetsNothingToClearItsScreen) {
  for (const char* argument : {"", "/R"}) {
    SCOPED_TRACE(std::string("argument '") + argument + "'");
    std::vector<std::string> arguments;
    if (*argument != '\0') arguments.emplace_back(argument);
    TestFolder redirected_folder;
    RedirectedRun redirected = run_redirected(redirected_folder, arguments);
    ASSERT_TRUE(redirected.ended && redirected.exited_normally);

    TestFolder folder;
    PseudoTerminal terminal;
    Launch launch = terminal_launch(folder);
    for (std::string& entry : launch.environment) {
      if (entry.starts_with("TERM=")) entry = "TERM=dumb";
    }
    launch.arguments = arguments;
    launch.input = launch.output = launch.errors = launch.terminal =
        terminal.slave();
    Child child(launch);
    ASSERT_TRUE(child.await_end());
    EXPECT_TRUE(child.exited_with(0)) << child.status_text();
    EXPECT_EQ(terminal.screen_after_end(), redirected.output);
  }
}

// ---------------------------------------------------------------------------
// The interrupt key with the key prompt

struct PromptCase {
  const char* name;
  bool by_interrupt_key;  // the terminal's ^C; else a signal from the test
  std::string_view key;   // what the user types at the prompt
};

TEST(TerminalBlackBox, InterruptKeyPromptsWaitsForOneFreshKeyAndEndsBySignal) {
  const PromptCase cases[] = {
      {"signal from outside, a letter key", false, "k"},
      // An arrow key sends three bytes at once; it is still one key press,
      // and the rest of it must not be left for the shell.
      {"the terminal's interrupt key, an arrow key", true, "\x1b[A"},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    ListingStep step(folder, one_log_listing());
    PseudoTerminal terminal;
    const tcflag_t modes_before = terminal.mode().c_lflag;
    FileDescriptor errors = new_file(folder, kErrorsFile);
    Launch launch = report_launch(folder, step);
    launch.input = launch.output = launch.terminal = terminal.slave();
    launch.errors = errors.get();
    Child child(launch);

    ASSERT_NE(step.await_start(), 0) << "the listing step did not begin";
    ASSERT_TRUE(terminal.screen().await(kBanner));
    // Keys typed ahead: their echo shows they are in the terminal's queue.
    const std::size_t banner_end = terminal.screen().text().size();
    terminal.type(kTypeahead);
    ASSERT_TRUE(terminal.screen().await(kTypeahead, banner_end));
    if (c.by_interrupt_key) {
      // The terminal sends the signal, throws away what is queued (keys and
      // output not yet read) and then echoes the key as ^C. Only after the
      // echo may the listing step end: output the program wrote earlier
      // would be lost to that flush, and the program must meet the signal
      // while it still waits for the step.
      terminal.type(std::string(1, terminal.interrupt_key()));
      ASSERT_TRUE(terminal.screen().await("^C", banner_end));
    } else {
      ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    }
    step.finish();

    ASSERT_TRUE(terminal.screen().await(kKeyPrompt))
        << terminal.screen().text() << "\nthe program "
        << (child.ended() ? child.status_text() : "is still running")
        << ", its errors: " << folder.read(kErrorsFile);
    ASSERT_TRUE(await_key_wait(child, child.pid(), terminal))
        << "the wait ended without a key press (keys typed ahead taken?): "
        << child.status_text();
    const termios waiting = terminal.mode();
    EXPECT_EQ(waiting.c_lflag & ICANON, 0u) << "not in single-key mode";
    EXPECT_EQ(waiting.c_lflag & ECHO, 0u) << "the key would be echoed";

    terminal.type(c.key);
    ASSERT_TRUE(child.await_end()) << "one key press did not end the wait";
    EXPECT_TRUE(child.ended_by(SIGINT)) << child.status_text();
    const std::string screen = terminal.screen_after_end();
    EXPECT_TRUE(
        screen.starts_with(std::string(kClearSequence) + std::string(kBanner)))
        << screen;
    EXPECT_TRUE(screen.ends_with(std::string(kKeyPrompt) + "\r\n"))
        << "no line end after the key, or the key was echoed: " << screen;
    EXPECT_EQ(terminal.mode().c_lflag, modes_before)
        << "terminal mode not restored";
    EXPECT_EQ(terminal.unread_keys(), "")
        << "keys typed ahead or the rest of the key were left unread";
    EXPECT_TRUE(holds(folder, "filelist.txt"))
        << "the clean-up ran after an interrupt";
    EXPECT_EQ(folder.read(kErrorsFile),
              ::dalven::driver::expected::kNotWritten);
  }
}

// ---------------------------------------------------------------------------
// Stops without the key prompt

enum class Stream { kTerminal, kRedirected };

struct StopCase {
  const char* name;
  int signal_number;
  Stream input;   // the terminal, or /dev/null
  Stream output;  // the terminal, or a file
};

TEST(TerminalBlackBox, StopsWithoutPromptUnlessInterruptKeyOnTwoTerminals) {
  const StopCase cases[] = {
      {"SIGINT, output to a file", SIGINT, Stream::kTerminal,
       Stream::kRedirected},
      {"SIGINT, input from /dev/null", SIGINT, Stream::kRedirected,
       Stream::kTerminal},
      {"SIGINT, both redirected", SIGINT, Stream::kRedirected,
       Stream::kRedirected},
      {"SIGTERM at a terminal", SIGTERM, Stream::kTerminal, Stream::kTerminal},
      {"SIGHUP at a terminal", SIGHUP, Stream::kTerminal, Stream::kTerminal},
      {"SIGTERM, both redirected", SIGTERM, Stream::kRedirected,
       Stream::kRedirected},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    ListingStep step(folder, one_log_listing());
    PseudoTerminal terminal;
    const tcflag_t modes_before = terminal.mode().c_lflag;
    FileDescriptor null_input = open_or_throw("/dev/null", O_RDONLY);
    FileDescriptor file_output = new_file(folder, kOutputFile);
    FileDescriptor errors = new_file(folder, kErrorsFile);
    const bool input_is_terminal = c.input == Stream::kTerminal;
    const bool output_is_terminal = c.output == Stream::kTerminal;
    Launch launch = report_launch(folder, step);
    launch.input = input_is_terminal ? terminal.slave() : null_input.get();
    launch.output = output_is_terminal ? terminal.slave() : file_output.get();
    launch.errors = errors.get();
    if (input_is_terminal || output_is_terminal) {
      launch.terminal = terminal.slave();
    }
    Child child(launch);

    ASSERT_NE(step.await_start(), 0) << "the listing step did not begin";
    if (input_is_terminal) {
      terminal.type(kTypeahead);
      ASSERT_TRUE(terminal.screen().await(kTypeahead));
    }
    ASSERT_EQ(::kill(child.pid(), c.signal_number), 0);
    step.finish();

    ASSERT_TRUE(child.await_end()) << "the run waits, though no prompt is due";
    EXPECT_TRUE(child.ended_by(c.signal_number)) << child.status_text();
    const std::string screen = terminal.screen_after_end();
    if (output_is_terminal) {
      std::string echo = input_is_terminal ? std::string(kTypeahead) : "";
      // The line on standard error that tells what became of the report
      // starts on a fresh line of the screen.
      EXPECT_EQ(screen, std::string(kClearSequence) + std::string(kBanner) +
                            echo + std::string(kBreak) + "\r\n");
    } else {
      EXPECT_EQ(folder.read(kOutputFile),
                std::string(kBanner) + std::string(kBreak));
    }
    EXPECT_EQ(terminal.mode().c_lflag, modes_before);
    if (input_is_terminal) {
      EXPECT_EQ(terminal.unread_keys(), "") << "keys typed ahead were kept";
    }
    EXPECT_TRUE(holds(folder, "filelist.txt"))
        << "the clean-up ran after an interrupt";
    EXPECT_EQ(folder.read(kErrorsFile),
              ::dalven::driver::expected::kNotWritten);
  }
}

// A listing command that hangs: a stop signal sent to the program is passed
// on to it (SIGTERM, then SIGKILL when that is ignored), the program reaps it
// and stops as that signal, without waiting for the command to end.
TEST(TerminalBlackBox, StopSignalIsPassedOnToAHangingListingCommand) {
  const struct {
    const char* name;
    int signal_number;
    bool command_ignores_term;
  } cases[] = {
      {"SIGTERM, the command ignores it", SIGTERM, true},
      {"SIGHUP", SIGHUP, false},
      {"SIGINT", SIGINT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    ListingStep step(folder, one_log_listing(), c.command_ignores_term);
    FileDescriptor input = open_or_throw("/dev/null", O_RDONLY);
    FileDescriptor output = new_file(folder, kOutputFile);
    FileDescriptor errors = new_file(folder, kErrorsFile);
    Launch launch = report_launch(folder, step);
    launch.input = input.get();
    launch.output = output.get();
    launch.errors = errors.get();
    Child child(launch);

    ASSERT_NE(step.await_start(), 0) << "the listing step did not begin";
    const pid_t command = step.command_pid();
    ASSERT_EQ(::kill(child.pid(), c.signal_number), 0);
    // The step is never let finish.
    ASSERT_TRUE(child.await_end()) << "the run waits for the listing command";
    EXPECT_TRUE(child.ended_by(c.signal_number)) << child.status_text();
    EXPECT_NE(::kill(command, 0), 0)
        << "the listing command was left running, or not reaped";
    EXPECT_EQ(folder.read(kOutputFile),
              std::string(kBanner) + std::string(kBreak));
    EXPECT_EQ(folder.read(kErrorsFile),
              ::dalven::driver::expected::kNotWritten);
  }
}

// Lines of a listing command that tell in passed.txt which stop signal
// reached it, and end it there.
const std::string kTellsTheSignalPassedOn =
    "trap 'echo INT > passed.txt; exit 1' INT\n"
    "trap 'echo TERM > passed.txt; exit 1' TERM\n"
    "trap 'echo HUP > passed.txt; exit 1' HUP\n";
// Lines of a listing command that start a process in its process group
// which ignores every stop signal; its process id goes to background.pid.
const std::string kLeavesAProcessThatIgnoresStops =
    "(trap '' INT TERM HUP; exec sleep 300) </dev/null >/dev/null 2>&1 &\n"
    "echo $! > background.pid\n";

pid_t background_pid(const TestFolder& folder) {
  return static_cast<pid_t>(std::stol(folder.read("background.pid")));
}

// A stop signal that comes while the listing command runs is passed on to
// the command's whole process group: the command gets that very signal,
// and a process it started there that ignores it is killed 2 seconds later,
// before the run stops.
TEST(TerminalBlackBox, StopSignalIsPassedOnToTheListingCommandsGroup) {
  const struct {
    const char* name;
    int signal_number;
  } cases[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"INT", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    ListingStep step(folder, one_log_listing(), false,
                     kTellsTheSignalPassedOn + kLeavesAProcessThatIgnoresStops);
    FileDescriptor input = open_or_throw("/dev/null", O_RDONLY);
    FileDescriptor output = new_file(folder, kOutputFile);
    FileDescriptor errors = new_file(folder, kErrorsFile);
    Launch launch = report_launch(folder, step);
    launch.input = input.get();
    launch.output = output.get();
    launch.errors = errors.get();
    Child child(launch);

    ASSERT_NE(step.await_start(), 0) << "the listing step did not begin";
    child.also_owns_group(step.command_pid());
    const pid_t background = background_pid(folder);
    ASSERT_EQ(::kill(child.pid(), c.signal_number), 0);
    // The step is never let finish.
    ASSERT_TRUE(child.await_end()) << "the run waits for the listing command";
    EXPECT_TRUE(child.ended_by(c.signal_number)) << child.status_text();
    EXPECT_EQ(folder.read("passed.txt"), std::string(c.name) + "\n");
    if (!await_gone(background)) {
      ADD_FAILURE() << "a process that the listing command started outlived "
                       "the run";
      ::kill(background, SIGKILL);
    }
    EXPECT_EQ(folder.read(kOutputFile),
              std::string(kBanner) + std::string(kBreak));
    EXPECT_EQ(folder.read(kErrorsFile), "dalven: OBITS.CSV was not written\n");
  }
}

// The listing command runs in a process group of its own, with standard
// input on /dev/null: the terminal's keys are not its own. Ctrl+C still
// stops the run, and reaches the command because the program passes it on.
TEST(TerminalBlackBox, InterruptKeyReachesTheListingCommandThroughTheProgram) {
  TestFolder folder;
  ListingStep step(folder, one_log_listing(), false,
                   "readlink /proc/$$/fd/0 > input.txt\n" +
                       kTellsTheSignalPassedOn +
                       kLeavesAProcessThatIgnoresStops);
  PseudoTerminal terminal;
  const tcflag_t modes_before = terminal.mode().c_lflag;
  FileDescriptor errors = new_file(folder, kErrorsFile);
  Launch launch = report_launch(folder, step);
  launch.input = launch.output = launch.terminal = terminal.slave();
  launch.errors = errors.get();
  Child child(launch);

  const pid_t program = step.await_start();
  ASSERT_NE(program, 0) << "the listing step did not begin";
  const pid_t command = step.command_pid();
  child.also_owns_group(command);
  const pid_t background = background_pid(folder);
  EXPECT_EQ(::getpgid(command), command) << "no process group of its own";
  EXPECT_NE(::getpgid(command), ::getpgid(program));
  EXPECT_EQ(folder.read("input.txt"), "/dev/null\n");

  ASSERT_TRUE(terminal.screen().await(kBanner));
  terminal.type(std::string(1, terminal.interrupt_key()));
  // The step is never let finish.
  ASSERT_TRUE(await_key_wait(child, program, terminal)) << child.status_text();
  EXPECT_EQ(folder.read("passed.txt"), "INT\n");
  if (!await_gone(background)) {
    ADD_FAILURE() << "a process that the listing command started outlived "
                     "the run";
    ::kill(background, SIGKILL);
  }
  terminal.type("k");
  ASSERT_TRUE(child.await_end()) << "the key did not end the wait";
  EXPECT_TRUE(child.ended_by(SIGINT)) << child.status_text();
  const std::string screen = terminal.screen_after_end();
  EXPECT_TRUE(screen.ends_with("^C" + std::string(kKeyPrompt) + "\r\n"))
      << screen;
  EXPECT_EQ(terminal.mode().c_lflag, modes_before);
  EXPECT_EQ(folder.read(kErrorsFile), "dalven: OBITS.CSV was not written\n");
}

// Waits at the key prompt after a SIGINT from outside; false when the run
// did not get there.
// The child is the program, or started it as a job.
::testing::AssertionResult reach_key_prompt(Child& child, ListingStep& step,
                                            PseudoTerminal& terminal) {
  const pid_t program = step.await_start();
  if (program == 0) {
    return ::testing::AssertionFailure() << "the listing step did not begin";
  }
  child.also_owns_group(program);
  ::kill(program, SIGINT);
  step.finish();
  if (!terminal.screen().await(kKeyPrompt)) {
    return ::testing::AssertionFailure()
           << "no key prompt: " << terminal.screen().text();
  }
  if (!await_key_wait(child, program, terminal)) {
    return ::testing::AssertionFailure()
           << "no wait for a key: " << child.status_text();
  }
  return ::testing::AssertionSuccess();
}

Launch prompt_launch(const TestFolder& folder, const ListingStep& step,
                     const PseudoTerminal& terminal,
                     const FileDescriptor& errors) {
  Launch launch = report_launch(folder, step);
  launch.input = launch.output = launch.terminal = terminal.slave();
  launch.errors = errors.get();
  return launch;
}

// At the prompt the terminal's signal keys are keys like any other: they
// end the wait and neither kill nor stop the program.
TEST(TerminalBlackBox, SignalKeysEndTheKeyWaitLikeAnyKey) {
  const struct {
    const char* name;
    int control_character;
  } cases[] = {
      {"Ctrl+C", VINTR},
      {"Ctrl+\\", VQUIT},
      {"Ctrl+Z", VSUSP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    ListingStep step(folder, one_log_listing());
    PseudoTerminal terminal;
    const tcflag_t modes_before = terminal.mode().c_lflag;
    const char key =
        static_cast<char>(terminal.mode().c_cc[c.control_character]);
    FileDescriptor errors = new_file(folder, kErrorsFile);
    Child child(prompt_launch(folder, step, terminal, errors));
    ASSERT_TRUE(reach_key_prompt(child, step, terminal));
    EXPECT_EQ(terminal.mode().c_lflag & ISIG, 0u) << "signal keys still on";

    terminal.type(std::string(1, key));
    ASSERT_TRUE(child.await_end()) << "the key did not end the wait";
    EXPECT_TRUE(child.ended_by(SIGINT)) << child.status_text();
    EXPECT_TRUE(terminal.screen_after_end().ends_with(std::string(kKeyPrompt) +
                                                      "\r\n"));
    EXPECT_EQ(terminal.mode().c_lflag, modes_before)
        << "terminal mode not restored";
    EXPECT_EQ(terminal.unread_keys(), "");
  }
}

// A stop signal during the wait ends it, and the terminal's mode is
// restored before the program ends; the program then stops as the run did.
// SIGQUIT from outside ends the wait the same way, and the program ends by
// it, leaving no core file in the folder.
TEST(TerminalBlackBox, StopSignalDuringTheKeyWaitRestoresTheTerminal) {
  const struct {
    int signal_number;
    int ends_by;
  } cases[] = {{SIGTERM, SIGINT}, {SIGHUP, SIGINT}, {SIGQUIT, SIGQUIT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    TestFolder folder;
    ListingStep step(folder, one_log_listing());
    PseudoTerminal terminal;
    const tcflag_t modes_before = terminal.mode().c_lflag;
    FileDescriptor errors = new_file(folder, kErrorsFile);
    Child child(prompt_launch(folder, step, terminal, errors));
    ASSERT_TRUE(reach_key_prompt(child, step, terminal));
    const std::set<std::string> files_at_the_prompt = folder.names();

    ASSERT_EQ(::kill(child.pid(), c.signal_number), 0);
    ASSERT_TRUE(child.await_end()) << "the signal did not end the wait";
    EXPECT_TRUE(child.ended_by(c.ends_by)) << child.status_text();
    EXPECT_EQ(terminal.mode().c_lflag, modes_before)
        << "terminal mode not restored";
    EXPECT_TRUE(terminal.screen_after_end().ends_with(std::string(kKeyPrompt) +
                                                      "\r\n"));
    EXPECT_EQ(folder.names(), files_at_the_prompt);
    EXPECT_EQ(folder.read(kErrorsFile), "dalven: OBITS.CSV was not written\n");
  }
}

// SIGTSTP from outside during the wait stops the run with the terminal's
// mode restored; SIGCONT sets the single-key mode again and the wait goes
// on until a key is pressed. The program runs as a job that a shell
// started: the system stops no process of a group that no shell controls.
TEST(TerminalBlackBox, StopAtTheKeyWaitRestoresTheTerminalUntilTheRunGoesOn) {
  TestFolder folder;
  ListingStep step(folder, one_log_listing());
  PseudoTerminal terminal;
  const tcflag_t modes_before = terminal.mode().c_lflag;
  FileDescriptor errors = new_file(folder, kErrorsFile);
  Launch launch = prompt_launch(folder, step, terminal, errors);
  launch.foreground_job = true;
  Child job(launch);
  ASSERT_TRUE(reach_key_prompt(job, step, terminal));
  const pid_t program = step.program_pid();

  ASSERT_EQ(::kill(program, SIGTSTP), 0);
  ASSERT_TRUE(await_stopped(job, program)) << job.status_text();
  EXPECT_EQ(terminal.mode().c_lflag, modes_before)
      << "the terminal stays in single-key mode while the run is stopped";

  ASSERT_EQ(::kill(program, SIGCONT), 0);
  ASSERT_TRUE(await_key_wait(job, program, terminal))
      << "the wait did not go on: " << job.status_text();
  const termios waiting = terminal.mode();
  EXPECT_EQ(waiting.c_lflag & ICANON, 0u) << "not in single-key mode again";
  EXPECT_EQ(waiting.c_lflag & ECHO, 0u) << "the key would be echoed";

  terminal.type("k");
  ASSERT_TRUE(job.await_end()) << "the key did not end the wait";
  EXPECT_TRUE(job.exited_with(128 + SIGINT)) << job.status_text();
  EXPECT_TRUE(
      terminal.screen_after_end().ends_with(std::string(kKeyPrompt) + "\r\n"));
  EXPECT_EQ(terminal.mode().c_lflag, modes_before)
      << "terminal mode not restored";
  EXPECT_EQ(terminal.unread_keys(), "");
  EXPECT_EQ(folder.read(kErrorsFile), "dalven: OBITS.CSV was not written\n");
}

TEST(TerminalBlackBox, CallingShellSeesStatus128PlusTheSignal) {
  for (auto [signal_number, status] :
       {std::pair{SIGINT, "130\n"}, std::pair{SIGTERM, "143\n"}}) {
    SCOPED_TRACE(strsignal(signal_number));
    TestFolder folder;
    ListingStep step(folder, one_log_listing());
    FileDescriptor input = open_or_throw("/dev/null", O_RDONLY);
    FileDescriptor output = new_file(folder, kOutputFile);
    // The shell tells of a child ended by SIGTERM on its standard error.
    FileDescriptor errors = new_file(folder, kErrorsFile);
    Launch launch = terminal_launch(folder, step.comspec());
    launch.shell_command = "\"$0\" /R; echo $? > status.txt";
    launch.input = input.get();
    launch.output = output.get();
    launch.errors = errors.get();
    Child shell(launch);

    pid_t program = step.await_start();
    ASSERT_NE(program, 0) << "the listing step did not begin";
    ASSERT_EQ(::kill(program, signal_number), 0);
    step.finish();
    ASSERT_TRUE(shell.await_end());
    EXPECT_TRUE(shell.exited_with(0)) << shell.status_text();
    EXPECT_EQ(folder.read("status.txt"), status);
    EXPECT_TRUE(folder.read(kOutputFile).ends_with(kBreak))
        << folder.read(kOutputFile);
  }
}

TEST(TerminalBlackBox, SignalIgnoredAtStartStaysIgnored) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    TestFolder folder;
    folder.write("FS1.OBT", log_header("FS1.ORG") + obituaries(1, 3));
    ListingStep step(folder, one_log_listing());
    FileDescriptor input = open_or_throw("/dev/null", O_RDONLY);
    FileDescriptor output = new_file(folder, kOutputFile);
    Launch launch = report_launch(folder, step);
    launch.input = input.get();
    launch.output = launch.errors = output.get();
    launch.ignored_signals = {signal_number};
    Child child(launch);

    ASSERT_NE(step.await_start(), 0) << "the listing step did not begin";
    ASSERT_EQ(::kill(child.pid(), signal_number), 0);
    step.finish();
    ASSERT_TRUE(child.await_end());
    EXPECT_TRUE(child.exited_with(0)) << child.status_text();
    const std::string output_text = folder.read(kOutputFile);
    EXPECT_EQ(output_text.find(kBreak), std::string::npos) << output_text;
    EXPECT_TRUE(output_text.ends_with(kAdviceEnd)) << output_text;
    EXPECT_TRUE(holds(folder, "OBITS.CSV"));
    EXPECT_FALSE(holds(folder, "filelist.txt"));
  }
}

// A job in the background may write to the terminal but must not take the
// foreground's keys or change the terminal's mode: doing so would stop it
// (SIGTTOU) instead of ending it.
TEST(TerminalBlackBox, BackgroundJobStopsWithoutTouchingTheTerminal) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    TestFolder folder;
    ListingStep step(folder, one_log_listing());
    PseudoTerminal terminal;
    const tcflag_t modes_before = terminal.mode().c_lflag;
    FileDescriptor errors = new_file(folder, kErrorsFile);
    Launch launch = report_launch(folder, step);
    launch.input = launch.output = launch.terminal = terminal.slave();
    launch.errors = errors.get();
    launch.background = true;
    Child job(launch);

    pid_t program = step.await_start();
    ASSERT_NE(program, 0) << "the listing step did not begin";
    job.also_owns_group(program);
    terminal.type(kTypeahead);  // the foreground's keys
    ASSERT_TRUE(terminal.screen().await(kTypeahead));
    ASSERT_EQ(::kill(program, signal_number), 0);
    step.finish();

    ASSERT_TRUE(job.await_end()) << "the job did not end (stopped?)";
    EXPECT_TRUE(job.exited_with(128 + signal_number)) << job.status_text();
    EXPECT_EQ(terminal.screen_after_end(),
              std::string(kClearSequence) + std::string(kBanner) +
                  std::string(kTypeahead) + std::string(kBreak) + "\r\n");
    EXPECT_EQ(terminal.mode().c_lflag, modes_before);
    EXPECT_EQ(terminal.unread_keys(), kTypeahead);
    EXPECT_EQ(folder.read(kErrorsFile),
              ::dalven::driver::expected::kNotWritten);
  }
}

// ---------------------------------------------------------------------------
// What is written before an interrupt stays

// The main thread of `pid` sits in a write(2) of `size` bytes to standard
// output (or is about to), as /proc tells.
bool writes_to_standard_output(pid_t pid, std::size_t size) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  std::string descriptor;
  std::string buffer;
  std::string length;
  if (!(file >> number >> descriptor >> buffer >> length)) return false;
  if (number == "running" || std::stol(number) != SYS_write) return false;
  return std::stoul(descriptor, nullptr, 16) == 1 &&
         std::stoul(length, nullptr, 16) == size;
}

// Both logs are big, so each one's console line is written at its start in
// one write(2). Standard output is a pipe of one page that the test has
// filled so far that every line up to the first log's fits and the second
// log's does not: the run then waits in the report, with every row of the
// first log made and none of the second, until the test reads the pipe.
// The interrupt lands there for sure; OBITS.CSV holds exactly what the
// first log gave, which begins what a full run writes.
TEST(TerminalBlackBox, InterruptDuringReportKeepsWhatWasWritten) {
  const std::string first_log = log_header("FS1.ORG") + obituaries(1, 5000);
  const std::string second_log =
      log_header("FS2.ORG") + obituaries(900001, 3000);
  const std::string first_only = full_report({{"FS1", first_log}});
  const FinishedRun complete =
      finished_run({{"FS1", first_log}, {"FS2", second_log}});
  ASSERT_GT(first_only.size(), 128u * 1024) << "spans several buffers";
  ASSERT_TRUE(complete.report.starts_with(first_only));
  ASSERT_GT(complete.report.size(), first_only.size());
  // The bytes written before the second log's line, and that line.
  const std::size_t second_line_end =
      complete.console.find("File:FS2.obt\r\n") + 14;
  const std::size_t before_second =
      complete.console.rfind("\r\n", complete.console.find("Server:FS2")) + 2;
  const std::size_t second_line = second_line_end - before_second;
  ASSERT_LT(second_line_end, complete.console.size()) << complete.console;

  TestFolder folder;
  folder.write("FS1.OBT", first_log);
  folder.write("FS2.OBT", second_log);
  ListingStep step(folder, listing_line("FS1") + listing_line("FS2"));
  step.finish();
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  FileDescriptor screen_end(pipe_ends[0]);
  FileDescriptor program_end(pipe_ends[1]);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (::fcntl(program_end.get(), F_SETPIPE_SZ, static_cast<int>(page)) !=
          page ||
      ::fcntl(program_end.get(), F_GETPIPE_SZ) != page) {
    GTEST_SKIP() << "a pipe of one page cannot be had";
  }
  const std::size_t room = static_cast<std::size_t>(page);
  ASSERT_LT(second_line_end, room) << "the lines fit in one page";
  const std::string filler(room - second_line_end + 1, '.');
  write_all(program_end.get(), filler);
  FileDescriptor input = open_or_throw("/dev/null", O_RDONLY);
  FileDescriptor errors = new_file(folder, kErrorsFile);
  Launch launch = report_launch(folder, step);
  launch.input = input.get();
  launch.output = program_end.get();
  launch.errors = errors.get();
  Child child(launch);
  program_end.close();

  // Every line before the second log's is in the pipe, and the program is
  // writing that line, which cannot fit.
  const auto deadline = Clock::now() + kPatience;
  bool waiting = false;
  while (!waiting && Clock::now() < deadline && !child.ended()) {
    int queued = 0;
    ::ioctl(screen_end.get(), FIONREAD, &queued);
    waiting =
        static_cast<std::size_t>(queued) == filler.size() + before_second &&
        writes_to_standard_output(child.pid(), second_line);
    if (!waiting) std::this_thread::sleep_for(kPollStep);
  }
  ASSERT_TRUE(waiting) << "the run did not come to the second log's line";
  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);

  OutputCollector output(screen_end.get());
  ASSERT_TRUE(output.await_end());
  ASSERT_TRUE(child.await_end());
  EXPECT_TRUE(child.ended_by(SIGINT)) << child.status_text();
  EXPECT_EQ(output.text(),
            filler + complete.console.substr(0, second_line_end) + "*Break*");
  const std::string written = folder.read("OBITS.CSV");
  EXPECT_EQ(written.size(), first_only.size());
  EXPECT_TRUE(written == first_only) << "OBITS.CSV differs from the rows "
                                        "of the first log";
  EXPECT_TRUE(holds(folder, "filelist.txt"));
  EXPECT_TRUE(holds(folder, "ServList.txt"));
  EXPECT_EQ(folder.read(kErrorsFile),
            ::dalven::driver::expected::incomplete_before("FS2.OBT"));
}

}  // namespace
}  // namespace dalven
