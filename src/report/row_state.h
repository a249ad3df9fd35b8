// The row state: what the rows carry from one step to the next. A step is
// the row writer's handling of one item, with the items it reads ahead for
// it (RowWriter::handle_item); the steps of a writer count from 0.
//
// Three parts cross steps: the open cell of the row, the entry ID that
// waits for its obituary's name, and whether the last field written to the
// row was a type field. A writer that begins somewhere inside a log, as a
// chunk's writer does, knows none of them. The open cell it needs not know:
// it holds whole cells, and what it wrote is taken up onto the real open
// cell (CsvWriter::take_up). The other two it guesses, and its steps note
// where the rows owed something to the guess, so that joining takes its
// rows up only from a step whose rows owe nothing to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "report/csv_writer.h"
#include "report/extractor.h"
#include "text/files.h"

namespace dalven::report {

// The parts of the row state that a writer guesses, as one writer hands
// them on to another.
struct RowParts {
  std::string entry_id;
  bool after_type = false;

  // Every part, in the order of RowState::Part; a part added above is
  // added here, and everything done to each part alike follows.
  auto all() { return std::tie(entry_id, after_type); }
  auto all() const { return std::tie(entry_id, after_type); }
};

// What a writer's steps made of the guessed parts: enough to take its rows
// up from one of its first steps and to tell the parts after that.
struct StepTrace {
  // Steps whose start is told: one per bit of `unsound_starts`.
  static constexpr std::uint64_t kStartsTold = 64;
  static constexpr std::size_t kParts =
      std::tuple_size_v<decltype(std::declval<RowParts&>().all())>;

  std::uint64_t steps = 0;
  // For each part, 1 + the step that last set it; 0 when none has.
  std::array<std::uint64_t, kParts> set_by{};
  // Bit i: had the writer begun at step i, a later step would have used a
  // part set before step i.
  std::uint64_t unsound_starts = 0;
  RowParts end;  // the parts after the last step

  bool sound_from(std::uint64_t start) const {
    return start < kStartsTold && (unsound_starts >> start & 1) == 0;
  }
  // The parts after these steps were taken up from step `start`, onto rows
  // whose parts were `before` there: each part the steps from `start` on
  // set, from the end; each other part as it was.
  RowParts after(RowParts before, std::uint64_t start) const;
};

// The row state of one writer, its only owner. Each part is read and set
// through it, so that every use is noted.
class RowState {
 public:
  enum Part : std::size_t { kEntryId, kAfterType };

  // `cells` are the report's.
  RowState(text::OutputFile& out, CsvWriter::Holding holding)
      : cells_(out, holding) {}

  // Begins the next step: the current step is the last one begun.
  void begin_step() { ++trace_.steps; }
  // The steps begun so far.
  std::uint64_t steps() const { return trace_.steps; }

  CsvWriter& cells() { return cells_; }

  // The entry ID, used by the current step.
  std::string_view entry_id() {
    used(kEntryId);
    return entry_id_now();
  }
  // The current step found an entry ID. When its bytes stay until
  // keep_entry_id() is called (those of the quick steps), it is not copied:
  // most often the name in the same line ends it.
  void set_entry_id(std::string_view entry_id, bool bytes_stay) {
    if (bytes_stay) {
      entry_id_in_place_ = entry_id;
      in_place_ = true;
    } else {
      entry_id_.assign(entry_id);
      in_place_ = false;
    }
    set(kEntryId);
  }
  void clear_entry_id() {
    entry_id_.clear();
    in_place_ = false;
    set(kEntryId);
  }
  // Copies the entry ID set in place, whose bytes are about to go.
  void keep_entry_id() {
    if (!in_place_) return;
    entry_id_.assign(entry_id_in_place_);
    in_place_ = false;
  }
  // Whether the last field written to the row was a type field, used by
  // the current step.
  bool after_type() {
    used(kAfterType);
    return after_type_;
  }
  void set_after_type(bool value) {
    after_type_ = value;
    set(kAfterType);
  }

  RowParts parts() const { return {std::string(entry_id_now()), after_type_}; }
  void set_parts(const RowParts& parts) {
    entry_id_ = parts.entry_id;
    in_place_ = false;
    after_type_ = parts.after_type;
  }
  StepTrace trace() const {
    StepTrace trace = trace_;
    trace.end = parts();
    return trace;
  }

 private:
  // 1 + the current step is the count of steps begun.
  void set(Part part) { trace_.set_by[part] = trace_.steps; }
  // The current step uses `part`: had the writer begun at any step after
  // the one that set it, up to this one, it would have used a guess.
  void used(Part part) {
    // Most often the part was set after the steps whose start is told.
    const std::uint64_t set_by = trace_.set_by[part];
    if (set_by >= StepTrace::kStartsTold) return;
    note_unsound_starts(set_by);
  }
  // Out of line: only the first steps of a writer come here.
  [[gnu::noinline]] void note_unsound_starts(std::uint64_t set_by) {
    const std::uint64_t step = trace_.steps - 1;
    if (set_by > step) return;
    const std::uint64_t highest = StepTrace::kStartsTold - 1;
    const std::uint64_t last = step < highest ? step : highest;
    // Bits set_by to last; the bits up to `last` are made without shifting
    // by 64, which C++ leaves undefined.
    const std::uint64_t up_to_last = last == highest
                                         ? ~std::uint64_t{0}
                                         : (std::uint64_t{1} << (last + 1)) - 1;
    trace_.unsound_starts |= up_to_last & ~((std::uint64_t{1} << set_by) - 1);
  }

  std::string_view entry_id_now() const {
    return in_place_ ? entry_id_in_place_ : std::string_view(entry_id_);
  }

  CsvWriter cells_;
  std::string entry_id_;
  // The entry ID while it is in place (set_entry_id()).
  std::string_view entry_id_in_place_;
  bool in_place_ = false;
  bool after_type_ = false;
  StepTrace trace_;
};

inline RowParts StepTrace::after(RowParts before, std::uint64_t start) const {
  auto take = [&]<std::size_t... part>(std::index_sequence<part...>) {
    auto into = before.all();
    const auto from = end.all();
    ((set_by[part] > start ? void(std::get<part>(into) = std::get<part>(from))
                           : void()),
     ...);
  };
  take(std::make_index_sequence<kParts>{});
  return before;
}

}  // namespace dalven::report
