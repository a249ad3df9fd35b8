// The report: OBITS.CSV, written as fragments of comma-separated text. A row
// grows across items, and across logs, until an item that starts an
// obituary or an external reference ends the line before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "discovery/log_table.h"
#include "report/extractor.h"
#include "text/files.h"

namespace dalven::report {

// What the rows carry from one item to the next: the entry ID that waits
// for its obituary's name, and whether the last field written to the row
// was a type field.
struct RowState {
  std::string entry_id;
  bool after_type = false;
};

// How the items a writer handled used the row state it began with: for a
// writer that begins somewhere inside a log without knowing that state.
// Handle i is the i-th call of handle_item(), from 0.
struct StateUse {
  static constexpr std::uint64_t kStartsTold = 64;

  std::uint64_t handles = 0;
  // 1 + the handle that last set each part of the state; 0 when none has.
  std::uint64_t entry_id_set = 0;
  std::uint64_t after_type_set = 0;
  // Bit i: had the writer begun at handle i (i below kStartsTold), a later
  // handle would have used a part of the state set before handle i.
  std::uint64_t unsound_starts = 0;

  // Handle `now` uses a part of the state last set as `set` tells.
  void used(std::uint64_t set, std::uint64_t now) {
    if (set > now || set >= kStartsTold) return;
    const std::uint64_t last = now < kStartsTold ? now : kStartsTold - 1;
    const std::uint64_t upto =
        last == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (last + 1)) - 1;
    unsound_starts |= upto & ~((std::uint64_t{1} << set) - 1);
  }
};

class RowWriter {
 public:
  // Writes to `out`, the report.
  explicit RowWriter(text::OutputFile& out) : out_(&out) {}

  // Reads the next item of the log, passes it through the extractor and
  // writes the fragments it completes. `server_name` is the log's server.
  // Items that hold no marker are passed over, but none that would be read
  // from position `stop` of the log on.
  void handle_item(LogItems& items, std::string_view server_name,
                   std::uint64_t stop = UINT64_MAX);
  // Handles every item left of the log open as the log file of `files`.
  void handle_rest_of_log(text::Files& files, const discovery::LogEntry& entry);

  const PendingFields& fields() { return extractor_.fields(); }

  RowState state() const;
  void set_state(const RowState& state);
  const StateUse& state_use() const { return use_; }

 private:
  void write(std::string_view bytes);
  void cell(std::string_view prefix, std::string_view value);
  void write_reference(std::string_view x, LogItems& items,
                       std::string_view server_name);
  void write_move(std::string_view item, LogItems& items);

  text::OutputFile* out_;
  Extractor extractor_;
  // True when the last field written to the current row was a type field.
  bool after_type_ = false;
  StateUse use_;
};

}  // namespace dalven::report
