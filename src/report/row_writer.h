// The report: OBITS.CSV, written as fragments of comma-separated text. A row
// grows across items, and across logs, until an item that starts an
// obituary or an external reference ends the line before it.
#pragma once

#include <cstdint>
#include <string_view>

#include "discovery/log_table.h"
#include "report/csv_writer.h"
#include "report/extractor.h"
#include "report/row_state.h"
#include "text/files.h"

namespace dalven::report {

class RowWriter {
 public:
  // Writes to `out`, the report, holding the open cell as `holding` says.
  explicit RowWriter(
      text::OutputFile& out,
      CsvWriter::Holding holding = CsvWriter::Holding::kUntilQuoted)
      : state_(out, holding, extractor_.fields().entry_id) {}
  // The row state refers to the extractor's entry-ID field.
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // One step: reads the next item of the log, passes it through the
  // extractor and writes the fragments it completes. `server_name` is the
  // log's server. Items that hold no marker are passed over, but none that
  // would be read from position `stop` of the log on.
  void handle_item(LogItems& items, std::string_view server_name,
                   std::uint64_t stop = UINT64_MAX);
  // Handles every item left of the log open as the log file of `files`.
  void handle_rest_of_log(text::Files& files, const discovery::LogEntry& entry);
  // Writes the open cell as it stands: at the end of the report, and when
  // it stops.
  void write_open_cell() { state_.cells().write_open_cell(); }
  // The line ends written to the report so far (CsvWriter::line_ends()).
  std::uint64_t line_ends() { return state_.cells().line_ends(); }

  // Every step the general way, without the quick steps below: for tests
  // that compare the two.
  void take_no_quick_steps() { quick_steps_ = false; }
  // How many steps were taken the quick way.
  std::uint64_t quick_steps_taken() const { return quick_steps_taken_; }

  const PendingFields& fields() { return extractor_.fields(); }
  RowState& state() { return state_; }
  const RowState& state() const { return state_; }

 private:
  void write_reference(std::string_view x, LogItems& items,
                       std::string_view server_name);
  void write_move(std::string_view item, LogItems& items);
  // The parts of an external reference X that its row holds, and the row
  // with the item N after X.
  static std::string_view reference_id(std::string_view x);
  static std::string_view reference_kind(std::string_view x);
  void write_reference_row(std::string_view id, std::string_view kind,
                           std::string_view n, std::string_view server_name);
  // The destination ID of a moved object, and its cells with the item
  // after it.
  static std::string_view move_destination(std::string_view item);
  void write_move_cells(std::string_view destination,
                        std::string_view moved_to);
  // Takes the steps that follow, as handle_item() would take them, while
  // each is a common one; false when it took none.
  bool take_quick_steps(LogItems& items, std::string_view server_name,
                        std::uint64_t stop);

  Extractor extractor_;
  RowState state_;
  bool quick_steps_ = true;
  std::uint64_t quick_steps_taken_ = 0;
  // Where in the log the last quick steps stopped.
  std::uint64_t quick_steps_stopped_at_ = UINT64_MAX;
};

}  // namespace dalven::report
