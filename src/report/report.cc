#include "report/report.h"

#include <new>
#include <optional>
#include <system_error>

#include "report/log_chunks.h"
#include "report/row_writer.h"
#include "text/file_numbers.h"

namespace dalven::report {

namespace {

using text::kLogFile;
using text::kOutputFile;

// Every log in one pass on this thread, one after the other.
void report_in_one_pass(text::Files& files, const discovery::LogTable& table,
                        ReportProgress& progress, RowWriter& rows) {
  const std::size_t count = table.count();
  for (std::size_t number = 1; number <= count; ++number) {
    discovery::LogEntry entry = table.entry(number);
    progress.log_started(entry);
    files.open_input(entry.log_name, kLogFile);
    // Reading the report while it grows would never end.
    if (files.same_file(kLogFile, kOutputFile)) {
      throw Failure(std::string(entry.log_name),
                    std::string(kLogIsTheReportCause));
    }
    rows.handle_rest_of_log(files, entry);
    files.close(kLogFile);
  }
}

}  // namespace

std::uint64_t write_report(text::Files& files, const discovery::LogTable& table,
                           ReportProgress& progress, const ChunkPlan* plan) {
  files.open_output(kReportName, kOutputFile);
  progress.report_created();
  files.write(kOutputFile, kHeadingLine, true);
  text::OutputFile& out = files.output(kOutputFile);
  RowWriter rows(out);
  try {
    // With workers, every log goes through their queue; when they cannot
    // start, or memory for them is lacking, every log is read in one pass.
    std::optional<ChunkedReport> in_chunks;
    if (plan && plan->workers > 0) {
      try {
        in_chunks.emplace(*plan, rows);
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
    }
    if (in_chunks) {
      in_chunks->report_logs(files, table, progress);
    } else {
      report_in_one_pass(files, table, progress, rows);
    }
  } catch (...) {
    // A stop or a failure: the open cell is written as it stands, so that
    // the report keeps everything read; the stop itself is what counts.
    try {
      rows.write_open_cell();
    } catch (...) {
    }
    throw;
  }
  // The last cell of the report, which no separator ends.
  rows.write_open_cell();
  // The heading's line end, the rows' and the last line, unless the report
  // ends with a line end.
  const bool last_line_empty = out.last_byte() == '\n';
  return 1 + rows.line_ends() + (last_line_empty ? 0 : 1);
}

}  // namespace dalven::report
