#include "driver/run.h"

#include <algorithm>
#include <csignal>
#include <new>
#include <optional>
#include <system_error>

#include "discovery/listing.h"
#include "discovery/scratch_files.h"
#include "driver/messages.h"
#include "report/report.h"
#include "text/file_numbers.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::driver {

namespace {

// The fewest workers that read the logs' headers ahead of their turn.
constexpr unsigned kFewestHeaderReaders = 3;

using text::kListingFile;
using text::kOutputFile;

// A message as one line: control bytes it quotes from a log or a listing
// (line ends above all) are shown as escapes such as \r, \n or \x1a.
std::string one_line(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 32 || byte == 127) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

bool is_help_request(std::string_view argument) {
  for (std::string_view help : kHelpArguments) {
    if (argument == help) return true;
  }
  return false;
}

// How far the report got, for the line that tells what OBITS.CSV holds
// after a failure or a stop.
struct ReportStage {
  bool created = false;   // this run's OBITS.CSV replaced any earlier one
  bool finished = false;  // every row written and the file closed
  // The log whose rows were being joined, in the report's order: the rows
  // of the logs before it are all in the file.
  std::string log_at_turn;
};

// Shows each log of the report as it begins: its server and file name.
class ConsoleProgress : public report::ReportProgress {
 public:
  ConsoleProgress(Console& console, ReportStage& stage)
      : console_(console), stage_(stage) {}
  void report_created() override { stage_.created = true; }
  // A log whose report may wait (a big one, a pipe) is shown at once, with
  // every line gathered before it.
  void log_started(const discovery::LogEntry& entry) override {
    stage_.log_at_turn = entry.log_name;
    console_.pair(text::join(kServerLabel, entry.server_name),
                  text::join(kFileLabel, entry.log_name));
  }
  void small_log_started(const discovery::LogEntry& entry) override {
    stage_.log_at_turn = entry.log_name;
    console_.gathered_pair(text::join(kServerLabel, entry.server_name),
                           text::join(kFileLabel, entry.log_name));
  }

 private:
  Console& console_;
  ReportStage& stage_;
};

bool names_the_report(std::string_view subject) {
  return text::upper_case(subject) == report::kReportName;
}

template <std::size_t N>
void write_lines(Console& console, const std::string_view (&lines)[N]) {
  for (std::string_view line : lines) console.line(line);
}

class Run {
 public:
  explicit Run(RunServices& services)
      : s_(services),
        console_(services.console),
        files_(services.file_system, services.interrupt) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // The folder stays locked until every file of the run is closed.
  ~Run() {
    if (folder_locked_) s_.file_system.unlock_folder();
  }

  // A console output that failed did not stop the run; it is told last,
  // and a run that finished fails by it.
  RunOutcome perform(std::string_view command_tail) {
    RunOutcome outcome = outcome_of(command_tail);
    console_.flush();
    if (const std::optional<Failure>& lost = console_.output_failure()) {
      report_failure(*lost);
      if (outcome.exit_status == kExitSuccess) {
        outcome.exit_status = kExitFailure;
      }
    }
    return outcome;
  }

 private:
  RunOutcome outcome_of(std::string_view command_tail) {
    try {
      return sequence(command_tail);
    } catch (const Interrupted& interrupted) {
      return stop_by_signal(interrupted.signal_number);
    } catch (const Failure& failure) {
      return stop_by(failure);
    } catch (const std::bad_alloc&) {
      return stop_by(failure_here(kOutOfMemoryCause));
    } catch (const std::system_error& error) {
      // A thread, or what it needs, that the system could not give.
      return stop_by(failure_here(error.code().message()));
    }
  }

  // A blocking call that a stop signal cut short fails; the signal is then
  // what stopped the run.
  RunOutcome stop_by(const Failure& failure) {
    if (s_.interrupt && *s_.interrupt) return stop_by_signal(*s_.interrupt);
    end_by_failure(failure);
    return {kExitFailure};
  }

  RunOutcome sequence(std::string_view command_tail) {
    const std::string argument = argument_of(command_tail);
    if (argument.empty()) {
      console_.clear_screen();
      write_lines(console_, kHelpLines);
      return {};
    }
    // Asked for help or the version, or given something else: the
    // user's screen stays as it is.
    if (is_help_request(argument)) {
      write_lines(console_, kHelpLines);
      return {};
    }
    if (argument == kVersionArgument) {
      console_.line_ending_in_line_feed(kVersionLine);
      return {};
    }
    if (argument != kReportArgument) {
      report(text::join(kUnknownArgumentBefore, command_tail,
                        kUnknownArgumentAfter));
      return {kExitUsage};
    }

    // A command interpreter that could never list the logs ends the run
    // before it touches anything.
    s_.interpreter.check_usable();
    // Two runs in one folder would share the scratch files; a run that
    // finds the folder in use leaves the screen as it is.
    folder_locked_ = s_.file_system.lock_folder();
    if (!folder_locked_) {
      report(kFolderInUse);
      report_what_the_report_holds(false);
      return {kExitFailure};
    }
    console_.clear_screen();
    write_lines(console_, kBannerLines);
    files_.check_interrupt();
    discovery::list_logs(s_.interpreter, files_);
    files_.open_output(discovery::kServerListName, kOutputFile);
    if (files_.at_end(kListingFile)) {
      write_lines(console_, kNoLogsLines);
      return clean_up(kExitSuccess);
    }

    console_.line(kPreparingLine);
    discovery::LogTable table;
    // Headers read ahead by the workers, and then the small logs opened by
    // the report's workers, pay once there are a few workers: with one or
    // two this thread would mostly wait for them. Each reader holds a
    // descriptor, within what the limit of open files leaves for logs.
    discovery::HeaderReaders readers;
    if (s_.chunks) {
      const auto workers = static_cast<unsigned>(
          std::min<std::size_t>(s_.chunks->workers, s_.chunks->most_open_logs));
      if (workers >= kFewestHeaderReaders) {
        readers.workers = workers;
        readers.start_thread = s_.chunks->start_thread;
      }
    }
    discovery::DiscoveryOutcome found =
        discovery::discover_logs(files_, table, readers);
    if (!found.all_opened) {
      files_.check_interrupt();  // an open cut short by a stop signal
      write_lines(console_, kLongNameLead);
      console_.line(
          text::join(kProblemNameBefore, found.problem_log, kProblemNameAfter));
      console_.line("");
      return clean_up_after_long_name(text::join(named(found.problem_log), ": ",
                                                 discovery::kCannotBeOpened,
                                                 found.cause));
    }

    files_.close_all();
    console_.line(kScanningLine);
    ConsoleProgress progress(console_, report_stage_);
    const std::uint64_t lines =
        report::write_report(files_, table, progress, s_.chunks);
    files_.close_all();
    report_stage_.finished = true;
    files_.check_interrupt();
    write_lines(console_, kAdviceLines);
    const RunOutcome outcome = clean_up(kExitSuccess);
    if (lines > kSpreadsheetMostRows) warn_of_spreadsheet_rows(lines);
    return outcome;
  }

  // A report longer than a spreadsheet shows is finished all the same; the
  // user is told, once the run is done, that it cannot be opened whole.
  void warn_of_spreadsheet_rows(std::uint64_t lines) {
    report(text::join(kWarningLead, report::kReportName, kLinesBefore,
                      with_thousands_commas(lines), kLinesAfter,
                      with_thousands_commas(kSpreadsheetMostRows)));
  }

  // Closes every file and deletes the scratch files; a deletion that fails
  // is skipped. An interrupt that came after the last read stops the run
  // here, before the clean-up.
  RunOutcome clean_up(int exit_status) {
    files_.check_interrupt();
    files_.close_all();
    remove_scratch_files();
    return {exit_status};
  }

  // The clean-up after the long-filename message; the cause is told once
  // every file is closed and the scratch files are gone, followed by a
  // close that failed.
  RunOutcome clean_up_after_long_name(std::string_view cause) {
    files_.check_interrupt();
    const std::optional<Failure> close_failure = close_every_file();
    remove_scratch_files();
    report(cause);
    if (close_failure) report_failure(*close_failure);
    report_what_the_report_holds(false);
    return {kExitFailure};
  }

  void remove_scratch_files() {
    // Names are not case-sensitive: the server list goes under any case.
    for (std::string_view scratch :
         {discovery::kListingName, discovery::kServerListName}) {
      try {
        files_.remove(scratch);
      } catch (const Failure&) {
      }
    }
  }

  // The failure is told once every file is flushed and closed, so that the
  // line comes after the data; a file that fails to close is told after it.
  void end_by_failure(const Failure& failure) {
    const std::optional<Failure> close_failure = close_every_file();
    report_failure(failure);
    if (close_failure) report_failure(*close_failure);
    report_what_the_report_holds(
        names_the_report(failure.subject()) ||
        (close_failure && names_the_report(close_failure->subject())));
  }

  // A failure where the run stands: in the log being read, at its line, or
  // else in the log of the report at its turn; with no subject when the run
  // reads no log.
  Failure failure_here(std::string_view cause) {
    if (files_.is_input_open(text::kLogFile)) {
      const text::TextReader& log = files_.input(text::kLogFile);
      return Failure(log.name(), text::join("line ", std::to_string(log.line()),
                                            ": ", cause));
    }
    return Failure(report_stage_.log_at_turn, std::string(cause));
  }

  // The line after a failure or a stop that tells what OBITS.CSV holds;
  // none after a finished report. `writing_failed`: a write to OBITS.CSV
  // itself failed, so that rows written before may be missing.
  void report_what_the_report_holds(bool writing_failed) {
    if (report_stage_.finished) return;
    if (!report_stage_.created) {
      report(earlier_report_stays()
                 ? text::join(kReportNotWritten, kEarlierReportStays)
                 : std::string(kReportNotWritten));
    } else if (writing_failed) {
      report(kReportNotAllWritten);
    } else if (report_stage_.log_at_turn.empty()) {
      report(kReportWithoutRows);
    } else {
      report(text::join(kReportIncompleteBefore,
                        named(report_stage_.log_at_turn),
                        kReportIncompleteAfter));
    }
  }

  // True when the folder holds an OBITS.CSV that this run did not write.
  bool earlier_report_stays() {
    try {
      return s_.file_system.open_regular_input(
                 std::string(report::kReportName)) != nullptr;
    } catch (...) {
      return false;
    }
  }

  // A file as the failure lines name it: a log by its name on disk, as a
  // listing of the folder shows it, followed by the name the console showed
  // when that is another name and not just another case of it.
  std::string named(std::string_view subject) const {
    if (!discovery::names_a_log(subject)) return std::string(subject);
    const std::optional<std::string> on_disk = files_.name_on_disk(subject);
    if (!on_disk) return std::string(subject);
    const std::string shown = discovery::as_log_name(subject);
    if (text::upper_case(*on_disk) == text::upper_case(shown)) return *on_disk;
    return text::join(*on_disk, " (", shown, ")");
  }

  // Keys typed ahead are discarded, "*Break*" goes to the cursor, every file
  // is flushed and closed; at the interrupt key on a terminal the run waits
  // for one key before it ends. The scratch files stay.
  RunOutcome stop_by_signal(int signal_number) {
    RunOutcome outcome{kExitBySignalBase + signal_number, signal_number};
    try {
      s_.terminal.discard_typeahead();
      console_.text(kBreak);
    } catch (const Failure&) {
    }
    const std::optional<Failure> close_failure = close_every_file();
    if (close_failure) report_failure(*close_failure);
    try {
      if (signal_number == SIGINT && s_.terminal.input_is_terminal() &&
          console_.is_terminal()) {
        console_.line_end();
        console_.text(kHitAnyKey);
        // SIGQUIT during the wait ends the program by it instead.
        if (const int quit = s_.terminal.wait_for_key()) {
          outcome = {kExitBySignalBase + quit, quit};
        }
        console_.line_end();
      }
    } catch (const Failure&) {
    }
    report_what_the_report_holds(close_failure &&
                                 names_the_report(close_failure->subject()));
    return outcome;
  }

  // Closes every file after the run has stopped; returns the first close
  // that failed.
  std::optional<Failure> close_every_file() {
    try {
      files_.close_all();
    } catch (const Failure& failure) {
      return failure;
    } catch (const Interrupted&) {
    }
    return std::nullopt;
  }

  void report_failure(const Failure& failure) {
    try {
      report(failure.told_with(named(failure.subject())));
    } catch (const std::bad_alloc&) {
      report(failure.what());
    }
  }

  // One line on standard error, starting on a fresh line of the screen. A
  // line that cannot be written, or not even made for want of memory, is
  // left out.
  void report(std::string_view message) {
    try {
      console_.flush();  // the console's lines come before the message
      if (console_.is_terminal()) console_.fresh_line();
    } catch (...) {
    }
    try {
      s_.errors.write(text::join(kProgramName, ": ", one_line(message), "\n"));
    } catch (...) {
    }
  }

  RunServices& s_;
  Console& console_;
  text::Files files_;
  bool folder_locked_ = false;
  ReportStage report_stage_;
};

}  // namespace

std::string command_tail(const std::vector<std::string_view>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += arguments[i];
  }
  return tail;
}

std::string argument_of(std::string_view command_tail) {
  std::size_t first = command_tail.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::string_view rest = command_tail.substr(first);
  rest = rest.substr(0, rest.find_first_of(std::string_view("\r\0", 2)));
  return text::upper_case(rest);
}

std::string with_thousands_commas(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, 1, ',');
  }
  return digits;
}

RunOutcome run(std::string_view command_tail, RunServices& services) {
  Run run(services);
  RunOutcome outcome;
  try {
    outcome = run.perform(command_tail);
  } catch (const std::bad_alloc&) {
    // Memory ran out even for the lines of a failure: the run's files are
    // released as it goes, and it fails all the same.
    outcome = {kExitFailure};
  }
  return outcome;
}

}  // namespace dalven::driver
