#include "report/report.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "report/log_chunks.h"
#include "report/row_writer.h"
#include "text/file_numbers.h"

namespace dalven::report {

namespace {

using text::kLogFile;
using text::kOutputFile;

// A log is reported in chunks when its first read brings a chunk's bytes,
// or a block's, and the data goes on.
bool worth_chunks(text::TextReader& log, const ChunkPlan& plan) {
  const std::size_t enough =
      std::min(plan.chunk_bytes, text::TextReader::kBlockSize);
  return log.in_hand() >= enough && !log.ends_in_hand();
}

}  // namespace

void write_report(text::Files& files, const discovery::LogTable& table,
                  ReportProgress& progress, const ChunkPlan* plan) {
  files.open_output(kReportName, kOutputFile);
  files.write(kOutputFile, kHeadingLine, true);
  text::OutputFile& out = files.output(kOutputFile);
  RowWriter rows(out);
  try {
    // The workers start with the first log big enough for them; when they
    // cannot start, every log is read in one pass.
    std::optional<ChunkedReport> in_chunks;
    bool workers_tried = false;
    std::size_t count = table.count();
    for (std::size_t number = 1; number <= count; ++number) {
      discovery::LogEntry entry = table.entry(number);
      progress.log_started(entry);
      files.open_input(entry.log_name, kLogFile);
      // Reading the report while it grows would never end.
      if (files.same_file(kLogFile, kOutputFile)) {
        throw Failure(std::string(entry.log_name),
                      std::string(kLogIsTheReportCause));
      }
      const bool chunked = plan && plan->workers > 0 &&
                           worth_chunks(files.input(kLogFile), *plan);
      if (chunked && !workers_tried) {
        workers_tried = true;
        try {
          in_chunks.emplace(*plan, rows);
        } catch (const std::system_error&) {
        }
      }
      if (chunked && in_chunks) {
        in_chunks->report_log(files, entry);
      } else {
        rows.handle_rest_of_log(files, entry);
      }
      files.close(kLogFile);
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
}

}  // namespace dalven::report
