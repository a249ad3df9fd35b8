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
      : state_(out, holding) {}
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // One step: reads the next item of the log, passes it through the
  // extractor and writes the fragments it completes; or, where the quick
  // finder (quick_finder.h) finds the steps that follow, those steps.
  // `server_name` is the log's server. Items that hold no marker are passed
  // over, but none that would be read from position `stop` of the log on.
  void handle_item(LogItems& items, std::string_view server_name,
                   std::uint64_t stop = UINT64_MAX);
  // Handles every item left of the log open as the log file of `files`.
  void handle_rest_of_log(text::Files& files, const discovery::LogEntry& entry);
  // Writes the open cell as it stands: at the end of the report, and when
  // it stops.
  void write_open_cell() { state_.cells().write_open_cell(); }
  // The line ends written to the report so far (CsvWriter::line_ends()).
  std::uint64_t line_ends() { return state_.cells().line_ends(); }

  // Every step the general way, without the quick finder: for tests that
  // compare the two.
  void take_no_quick_steps() { quick_steps_ = false; }
  // How many steps were taken the quick way.
  std::uint64_t quick_steps_taken() const { return quick_steps_taken_; }

  const PendingFields& fields() { return extractor_.fields(); }
  RowState& state() { return state_; }
  const RowState& state() const { return state_; }

 private:
  // One step: finds its item with `find` (the general way or the quick
  // finder), then writes the fields of the markers it holds, each kind of
  // field by its own body below.
  template <class Finder>
  [[gnu::always_inline]] inline void take_step(Finder&& find,
                                               const TestedValue& server_name);
  // Takes the steps that follow the quick way while it finds them; false
  // when it found none.
  bool take_quick_steps(LogItems& items, const TestedValue& server_name,
                        std::uint64_t stop);

  void write_obituary();
  // An external reference X: N is the item after it. The last cell of
  // each of these, and the server cell, waits in place when the bytes of
  // the items stay until the quick steps end (`bytes_stay`).
  void write_reference(std::string_view x, std::string_view n,
                       const TestedValue& server_name, bool bytes_stay);
  void write_name(std::string_view name, const TestedValue& server_name);
  void write_old_name(std::string_view old_name);
  // The most frequent cells: their bodies are inlined into the step.
  [[gnu::always_inline]] inline void write_type(std::string_view type);
  [[gnu::always_inline]] inline void write_flags(std::string_view flags);
  [[gnu::always_inline]] inline void write_server(std::string_view server,
                                                  bool bytes_stay);
  // A moved object: `moved_to` is the item after it.
  void write_move(std::string_view item, std::string_view moved_to,
                  bool bytes_stay);
  // Adds `piece` to the open cell, in place when its bytes stay.
  void add(std::string_view piece, bool bytes_stay) {
    if (bytes_stay) {
      state_.cells().add_in_place(piece);
    } else {
      state_.cells().add(piece);
    }
  }

  Extractor extractor_;
  RowState state_;
  bool quick_steps_ = true;
  std::uint64_t quick_steps_taken_ = 0;
  // Where in the log the last quick steps stopped.
  std::uint64_t quick_steps_stopped_at_ = UINT64_MAX;
};

}  // namespace dalven::report
