// The check behind the fuzz target for the whole run, also replayed over the
// stored inputs by the test suite.
//
// The input makes a folder in memory of one to four logs (each the bytes of one
// piece of the input, after a valid header line or without one; the first maybe
// after obituaries that take the run past a writer's first steps) and maybe a
// listed log that does not exist; a fake command interpreter lists them into
// filelist.txt. The run must end with status 0 and no message, or status 1 and
// exactly one message; when the report ran, OBITS.CSV starts with its heading
// line and holds whole cells of comma-separated text (each quoted exactly when
// it needs it, however many pieces and items built it); a run that succeeded
// leaves no scratch file. The run is made three times, with the logs handed out
// in blocks of a few bytes, in one piece, and in one piece but reported in
// small chunks on worker threads: everything it writes must be the same. The
// logs with every CR removed must then give what the same logs with every LF
// made CR LF give, and the logs saved with a byte-order mark what the logs
// without one give.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/console.h"
#include "driver/messages.h"
#include "driver/run.h"
#include "host/terminal.h"
#include "readers_check.h"
#include "report/log_chunks.h"
#include "report/report.h"
#include "support/memory_file_system.h"
#include "support/string_output.h"
#include "text/byte_order.h"
#include "text/command_interpreter.h"
#include "text/text.h"

namespace dalven::fuzz {

class NoTerminal : public host::Terminal {
 public:
  bool input_is_terminal() const override { return false; }
  bool output_is_terminal() const override { return false; }
  void discard_typeahead() override {}
  int wait_for_key() override { return 0; }
};

// Writes a fixed listing into the memory folder, as "dir" would.
class ListingInterpreter : public text::CommandInterpreter {
 public:
  ListingInterpreter(text::MemoryFileSystem& files, std::string listing)
      : files_(files), listing_(std::move(listing)) {}
  void run(const std::string&) override {
    files_.files()["filelist.txt"] = listing_;
  }

 private:
  text::MemoryFileSystem& files_;
  std::string listing_;
};

inline constexpr std::string_view kPieceSeparator = "|#";
inline constexpr std::size_t kMostLogs = 4;

// How the input is taken apart: one byte of choices, then the pieces.
struct ReportInput {
  std::size_t log_count = 1;
  std::array<bool, kMostLogs> with_header{};
  bool missing_log_listed = false;
  // The first log starts with warm_up_records() (after its header, if any).
  bool warmed_up = false;
  std::array<std::string_view, kMostLogs> pieces{};
};

inline ReportInput report_input_of(std::string_view input) {
  ReportInput taken;
  unsigned choices = 0;
  if (!input.empty()) {
    choices = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
  }
  taken.log_count = 1 + (choices & 3);
  for (std::size_t i = 0; i < kMostLogs; ++i) {
    taken.with_header[i] = ((choices >> (2 + i)) & 1) == 0;
  }
  taken.missing_log_listed = (choices & 0x40) != 0;
  taken.warmed_up = (choices & 0x80) != 0;
  for (std::size_t i = 0; i < taken.log_count; ++i) {
    const std::size_t cut = i + 1 == taken.log_count
                                ? std::string_view::npos
                                : input.find(kPieceSeparator);
    taken.pieces[i] = input.substr(0, cut);
    input = cut == std::string_view::npos
                ? std::string_view{}
                : input.substr(cut + kPieceSeparator.size());
  }
  return taken;
}

// Obituaries enough for the steps after them to be past a writer's first
// steps, which always take the general way: the rest of the log then meets
// the quick steps, and the runs over small blocks, which seldom can take
// them, check them against the general way.
inline std::string warm_up_records() {
  std::string records;
  for (int i = 0; i < 20; ++i) {
    records += "Found obituary, EID: ID1000" + std::to_string(10 + i) +
               ", DN: CN=U.O=O\r\n   Type = 0003 BACKLINK,\r\n";
  }
  return records;
}

inline std::string header_line(std::size_t number) {
  const std::string server = "FS" + std::to_string(number) + ".ORG";
  return "Log file written by \"." + server + "\" in tree \"T\"\r\n";
}

inline std::string listing_line(std::string_view name_part) {
  std::string line(name_part);
  line.resize(9, ' ');
  return line + "OBT     1,234 03-01-99 10:00a\r\n";
}

// Everything one run leaves: its exit status, the console, the errors and
// the files of the folder.
struct RunResult {
  driver::RunOutcome outcome;
  std::string console;
  std::string errors;
  std::map<std::string, std::string> files;
};

// "dalven /R" over `file_system`, which stands for `folder` (itself, or a
// layer over it); the result holds the files of `folder` afterwards.
inline RunResult run_report(text::FileSystem& file_system,
                            const text::MemoryFileSystem& folder,
                            text::CommandInterpreter& interpreter,
                            const report::ChunkPlan* chunks = nullptr) {
  driver::StringOutput screen;
  driver::StringOutput errors;
  driver::Console console(screen, false);
  NoTerminal terminal;
  driver::RunServices services{console,  errors,  file_system, interpreter,
                               terminal, nullptr, chunks};
  RunResult result;
  result.outcome = driver::run("/R", services);
  console.flush();
  result.console = screen.bytes();
  result.errors = errors.bytes();
  result.files = folder.files();
  return result;
}

// How the logs of a run are written: as the input has them, or with other
// line ends.
using LogShape = std::string (*)(std::string);

inline std::string as_given(std::string log) { return log; }

// Every CR removed: the log has LF line ends only.
inline std::string with_line_feeds_only(std::string log) {
  std::erase(log, '\r');
  return log;
}

// The log with LF line ends only, each made CR LF.
inline std::string crlf_twin(std::string log) {
  std::string twin;
  for (char c : with_line_feeds_only(std::move(log))) {
    if (c == '\n') twin += '\r';
    twin += c;
  }
  return twin;
}

// The bytes of log number `i` (from 0) as the input makes it.
inline std::string log_of(const ReportInput& taken, std::size_t i) {
  std::string log = taken.with_header[i] ? header_line(i + 1) : "";
  if (i == 0 && taken.warmed_up) log += warm_up_records();
  log += taken.pieces[i];
  return log;
}

// The log saved with the UTF-8 byte-order mark.
inline std::string with_utf8_mark(std::string log) {
  return "\xEF\xBB\xBF" + log;
}

// The log without its bytes from 128 on: a text that UTF-16 holds as it is.
inline std::string below_128_only(std::string log) {
  std::erase_if(log,
                [](char c) { return static_cast<unsigned char>(c) >= 128; });
  return log;
}

// The log without its bytes from 128 on, saved as UTF-16 with its mark.
inline std::string as_utf16_little_endian(std::string log) {
  std::string saved = "\xFF\xFE";
  for (char c : below_128_only(std::move(log))) {
    saved += c;
    saved += '\0';
  }
  return saved;
}

inline std::string as_utf16_big_endian(std::string log) {
  std::string saved = "\xFE\xFF";
  for (char c : below_128_only(std::move(log))) {
    saved += '\0';
    saved += c;
  }
  return saved;
}

inline RunResult run_over(const ReportInput& taken, std::size_t read_size,
                          const report::ChunkPlan* chunks = nullptr,
                          LogShape shape = as_given) {
  text::MemoryFileSystem folder(read_size);
  std::string listing = " Volume in drive C has no label\r\n\r\n";
  for (std::size_t i = 0; i < taken.log_count; ++i) {
    const std::string name = "FS" + std::to_string(i + 1);
    listing += listing_line(name);
    folder.files()[name + ".OBT"] = shape(log_of(taken, i));
  }
  if (taken.missing_log_listed) listing += listing_line("MISSING");
  listing += "        2 file(s)          2,468 bytes\r\n";

  ListingInterpreter interpreter(folder, listing);
  return run_report(folder, folder, interpreter, chunks);
}

inline bool holds_file(const RunResult& result, const std::string& name) {
  for (const auto& [file_name, bytes] : result.files) {
    if (text::upper_case(file_name) == text::upper_case(name)) return true;
  }
  return false;
}

// The files a run leaves, but for the logs it read.
inline std::map<std::string, std::string> files_but_logs(
    const RunResult& result) {
  std::map<std::string, std::string> files = result.files;
  std::erase_if(files,
                [](const auto& file) { return file.first.ends_with(".OBT"); });
  return files;
}

// Reads `report` strictly as comma-separated text and writes its cells
// again, each whole: quoted, with inner quotation marks doubled, when it
// holds a comma, a quotation mark, CR or LF, as it is otherwise. A report
// of whole cells gives its own bytes back.
inline void check_whole_cells(std::string_view report) {
  auto whole = [](const std::string& cell) {
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    return quoted + '"';
  };
  std::string again;
  std::size_t i = 0;
  const std::size_t size = report.size();
  for (;;) {
    std::string cell;
    if (i < size && report[i] == '"') {
      for (++i;; ++i) {
        if (i == size) {
          expect(false, "OBITS.CSV ends inside a quoted cell");
          return;
        }
        if (report[i] == '"') {
          if (i + 1 < size && report[i + 1] == '"') {
            ++i;
          } else {
            ++i;
            break;
          }
        }
        cell += report[i];
      }
    } else {
      while (i < size && report[i] != ',' && report[i] != '\r') {
        cell += report[i++];
      }
    }
    again += whole(cell);
    if (i == size) break;
    if (report[i] == ',') {
      again += ',';
      i += 1;
    } else if (report.substr(i, 2) == "\r\n") {
      again += "\r\n";
      i += 2;
    } else {
      expect(false, "a cell of OBITS.CSV is followed by no separator at byte " +
                        std::to_string(i));
      return;
    }
  }
  expect(again == report, "OBITS.CSV does not hold whole cells");
}

inline void check_run(const RunResult& result) {
  const int status = result.outcome.exit_status;
  expect(result.outcome.signal_number == 0, "the run ended by a signal");
  expect(status == driver::kExitSuccess || status == driver::kExitFailure,
         "exit status " + std::to_string(status));
  if (status == driver::kExitSuccess) {
    expect(result.errors.empty(),
           "a message after success: " + shown(result.errors));
    expect(holds_file(result, "OBITS.CSV"), "success without OBITS.CSV");
    expect(!holds_file(result, "filelist.txt") &&
               !holds_file(result, "servlist.txt"),
           "a scratch file left after success");
  } else {
  }
  const bool report_ran =
      result.console.find(driver::kScanningLine) != std::string::npos;
  if (status == driver::kExitFailure) {
    // The failure, then what OBITS.CSV holds.
    const std::string_view errors = result.errors;
    const std::size_t first_end = errors.find('\n');
    const std::string_view state = first_end == std::string_view::npos
                                       ? std::string_view{}
                                       : errors.substr(first_end + 1);
    expect(errors.starts_with("dalven: ") && errors.ends_with("\n") &&
               state.find('\n') == state.size() - 1,
           "not exactly two lines after a failure: " + shown(errors));
    const std::string_view said = report_ran
                                      ? "dalven: OBITS.CSV is incomplete: "
                                      : "dalven: OBITS.CSV was not written";
    expect(state.starts_with(said),
           "what OBITS.CSV holds is not told as it is: " + shown(errors));
  }
  expect(report_ran == holds_file(result, "OBITS.CSV"),
         "OBITS.CSV exists exactly when the report ran");
  if (report_ran) {
    const std::string& report = result.files.at("OBITS.CSV");
    const std::string heading = std::string(report::kHeadingLine) + "\r\n";
    expect(std::string_view(report).starts_with(heading),
           "OBITS.CSV does not start with its heading line");
    check_whole_cells(report);
  }
}

inline void check_report(std::string_view input) {
  const ReportInput taken = report_input_of(input);
  const RunResult in_blocks = run_over(taken, 7);
  check_run(in_blocks);
  const RunResult whole = run_over(taken, 1 << 16);
  expect(in_blocks.outcome.exit_status == whole.outcome.exit_status &&
             in_blocks.console == whole.console &&
             in_blocks.errors == whole.errors && in_blocks.files == whole.files,
         "the run depends on how the logs are handed out");
  report::ChunkPlan plan;
  plan.workers = 3;  // enough to read headers ahead and open small logs
  plan.chunk_bytes = input.size() % 2 == 0 ? 64 : 160;
  plan.overlap = plan.chunk_bytes / 4;
  const RunResult chunked = run_over(taken, 1 << 16, &plan);
  expect(chunked.outcome.exit_status == whole.outcome.exit_status &&
             chunked.console == whole.console &&
             chunked.errors == whole.errors && chunked.files == whole.files,
         "the run in chunks differs from the run in one pass");

  // Which logs begin with a byte-order mark of their own.
  bool begins_with_mark = false;
  bool begins_with_utf16_mark = false;
  for (std::size_t i = 0; i < taken.log_count; ++i) {
    const text::ByteOrderMark mark = text::mark_at_start(log_of(taken, i));
    begins_with_mark |= mark != text::ByteOrderMark::kNone;
    begins_with_utf16_mark |= mark != text::ByteOrderMark::kNone &&
                              mark != text::ByteOrderMark::kUtf8;
  }

  // The logs with LF line ends only give what their CR LF twins give, in
  // one pass, in blocks of a few bytes and in chunks. (Not for a log in
  // UTF-16, whose line ends are no single bytes.)
  if (!begins_with_utf16_mark) {
    const RunResult twin = run_over(taken, 1 << 16, nullptr, crlf_twin);
    const auto same_as_twin = [&](const RunResult& unix_run) {
      return unix_run.outcome.exit_status == twin.outcome.exit_status &&
             unix_run.console == twin.console &&
             unix_run.errors == twin.errors &&
             files_but_logs(unix_run) == files_but_logs(twin);
    };
    expect(
        same_as_twin(run_over(taken, 1 << 16, nullptr, with_line_feeds_only)),
        "a log with LF line ends differs from its CR LF twin");
    expect(same_as_twin(run_over(taken, 7, nullptr, with_line_feeds_only)),
           "a log with LF line ends, read in blocks of a few bytes, differs "
           "from its CR LF twin");
    expect(same_as_twin(run_over(taken, 1 << 16, &plan, with_line_feeds_only)),
           "a log with LF line ends, in chunks, differs from its CR LF twin");
  }

  // A log saved with a byte-order mark gives what the log without one
  // gives: with the UTF-8 mark (for logs that do not begin with a mark of
  // their own), in reads of 2 bytes that cut the mark and in chunks; as
  // UTF-16 (of its bytes below 128), in reads of 7 bytes that cut its
  // characters and in chunks.
  const auto same_as = [](const RunResult& marked, const RunResult& plain) {
    return marked.outcome.exit_status == plain.outcome.exit_status &&
           marked.console == plain.console && marked.errors == plain.errors &&
           files_but_logs(marked) == files_but_logs(plain);
  };
  if (!begins_with_mark) {
    expect(same_as(run_over(taken, 2, nullptr, with_utf8_mark), whole),
           "a log with the UTF-8 mark, read in reads of 2 bytes, differs from "
           "the log without it");
    expect(same_as(run_over(taken, 1 << 16, &plan, with_utf8_mark), whole),
           "a log with the UTF-8 mark, in chunks, differs from the log "
           "without it");
  }
  const RunResult plain = run_over(taken, 1 << 16, nullptr, below_128_only);
  expect(same_as(run_over(taken, 7, nullptr, as_utf16_little_endian), plain),
         "a log saved as UTF-16 little-endian, read in reads of 7 bytes, "
         "differs from its text");
  expect(same_as(run_over(taken, 1 << 16, &plan, as_utf16_big_endian), plain),
         "a log saved as UTF-16 big-endian, in chunks, differs from its text");
}

}  // namespace dalven::fuzz
