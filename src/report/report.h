// The report: OBITS.CSV, its heading line and the rows of every log of the
// log table, in table order. Whoever shows the run's progress is told as
// each log begins.
#pragma once

#include <cstdint>
#include <string_view>

#include "discovery/log_table.h"
#include "text/files.h"

namespace dalven::report {

inline constexpr std::string_view kReportName = "OBITS.CSV";
// Why a log that is OBITS.CSV itself ends the run.
inline constexpr std::string_view kLogIsTheReportCause =
    "is the report being written";
inline constexpr std::string_view kHeadingLine =
    "Obituary Name,Log File Server,OBIT Obj. ID,OBIT Type,Flags,Backlink "
    "Type,Server to be contacted / Obj. Name, Destination ID of Moved Obj";

// Told as the report begins each log; the run shows it on the console.
class ReportProgress {
 public:
  virtual ~ReportProgress() = default;
  // OBITS.CSV has been created (an earlier one is gone), before its heading
  // line is written.
  virtual void report_created() {}
  // `entry` is the log about to be opened and reported.
  virtual void log_started(const discovery::LogEntry& entry) = 0;
  // Likewise for a small log that a worker reads from a regular file: its
  // report never waits long, so its line may wait to be shown with others.
  virtual void small_log_started(const discovery::LogEntry& entry) {
    log_started(entry);
  }
};

struct ChunkPlan;

// Creates OBITS.CSV, writes its heading line and every row of every log in
// `table`, telling `progress` of each log before it is opened. With a plan
// that has workers, logs too big for one block are reported in chunks on
// worker threads. Returns how many lines OBITS.CSV has, the heading and the
// empty line after it included, and the last one, which has no line end
// (unless it is empty); a line break inside a quoted cell begins no line,
// so these are the rows a spreadsheet shows.
std::uint64_t write_report(text::Files& files, const discovery::LogTable& table,
                           ReportProgress& progress,
                           const ChunkPlan* plan = nullptr);

}  // namespace dalven::report
