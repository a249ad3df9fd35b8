#include "report/row_writer.h"

#include <optional>
#include <string>
#include <type_traits>

#include "report/quick_finder.h"
#include "text/file_numbers.h"
#include "text/text.h"

namespace dalven::report {

namespace {

using text::kLogFile;

// The labels of an obituary's first three cells; the third also labels the
// ID of an external reference.
constexpr FixedLabel kObitLabel = "Obit: ";
constexpr FixedLabel kNoLabel = "";
constexpr FixedLabel kEntryIdLabel = "EID:";
constexpr FixedLabel<kReferenceMarker.size() + 1> kReferenceLabel{
    kReferenceMarker};
// The type cell of a renamed object's row, written as a label alone.
constexpr FixedLabel kNewRdn = "NEW_RDN";
constexpr FixedLabel kOldNameLabel = "Old Obj Name: ";
constexpr FixedLabel kMovedToLabel = "Moved To: ";
constexpr std::size_t kReferenceNameStart = 3;
constexpr std::size_t kReferenceIdLength = 8;
constexpr std::size_t kReferenceKindStart = 7;
constexpr std::size_t kReferenceKindLength = 4;
constexpr std::size_t kDestinationStart = 10;
constexpr std::size_t kDestinationLength = 20;

// The general way of finding a step's item: the items of the log read one
// by one, those that surely hold no marker passed over, the fields cut by
// the extractor.
class GeneralFinder {
 public:
  // The items' bytes may go with the next read.
  static constexpr bool kBytesStay = false;

  GeneralFinder(LogItems& items, Extractor& extractor, std::uint64_t stop)
      : items_(items), extractor_(extractor), stop_(stop) {}

  // False when the log or the stretch up to `stop` ends first.
  bool found() {
    items_.release_held();  // no field of the item before waits for its bytes
    extractor_.fields().clear();
    std::optional<std::string_view> next =
        items_.next_that_may_hold_markers(stop_);
    if (!next) return false;
    item_ = extractor_.extract(*next, items_);
    return true;
  }
  MarkerSet held() const { return extractor_.markers(); }
  std::string_view item() const { return item_; }
  std::string_view name() const { return extractor_.fields().name; }
  std::string_view old_name() const { return extractor_.fields().old_name; }
  std::string_view type() const { return extractor_.fields().type; }
  std::string_view flags() const { return extractor_.fields().flags; }
  std::string_view server() const { return extractor_.fields().server; }
  std::string_view entry_id() const { return extractor_.fields().entry_id; }
  // The item after the current one, which announces it with `marker`.
  // Reading it may reuse the reader's buffer: the current item's bytes are
  // held where they are, or else it and the fields are copied.
  std::string_view next_after(std::string_view marker) {
    if (!item_kept_) {
      if (!items_.hold(item_)) {
        extractor_.fields().keep();
        copy_.assign(item_);
        item_ = copy_;
      }
      item_kept_ = true;
    }
    return items_.next_after(item_, marker);
  }

 private:
  LogItems& items_;
  Extractor& extractor_;
  std::uint64_t stop_;
  std::string_view item_;
  bool item_kept_ = false;
  std::string copy_;
};

}  // namespace

void RowWriter::handle_item(LogItems& items, std::string_view server_name,
                            std::uint64_t stop) {
  const TestedValue server(server_name);
  // Quick steps that stopped left the step there to the general way, which
  // they would leave it to again: they are not tried there a second time.
  if (quick_steps_ && items.reader().position() != quick_steps_stopped_at_ &&
      take_quick_steps(items, server, stop)) {
    quick_steps_stopped_at_ = items.reader().position();
    return;
  }
  GeneralFinder find(items, extractor_, stop);
  take_step(find, server);
}

// The first steps of a writer, whose starts a chunk notes one by one, are
// taken the general way.
bool RowWriter::take_quick_steps(LogItems& items,
                                 const TestedValue& server_name,
                                 std::uint64_t stop) {
  if (state_.steps() < StepTrace::kStartsTold) return false;
  // The pieces and the entry ID set in place lie in the bytes in hand,
  // which stay as long as the quick steps do.
  struct KeepPieces {
    RowState& state;
    ~KeepPieces() {
      state.cells().keep_pieces();
      state.keep_entry_id();
    }
  } keep{state_};
  QuickFinder find(items, stop, quick_steps_taken_);
  find.take_steps([&](const auto& step) { take_step(step, server_name); });
  return find.steps() != 0;
}

// Every field but the entry ID is written in the step that found it. An
// item that holds no marker changes nothing; the log may end with such
// items. The fields are written in this order, and the items that a
// reference or a move announces are read where they are written.
template <class Finder>
void RowWriter::take_step(Finder&& find, const TestedValue& server_name) {
  state_.begin_step();
  if (!find.found()) return;
  const MarkerSet held = find.held();
  if (held.holds(Marker::kEntryId)) {
    state_.set_entry_id(find.entry_id(), std::decay_t<Finder>::kBytesStay);
  }
  if (held.holds(Marker::kObituary)) write_obituary();
  if (held.holds(Marker::kReference)) {
    const std::string_view n = find.next_after(kReferenceMarker);
    write_reference(find.item(), n, server_name,
                    std::decay_t<Finder>::kBytesStay);
  }
  // The fields are asked for after the reads above, which keep them.
  if (const std::string_view name = find.name(); !name.empty()) {
    write_name(name, server_name);
  }
  if (const std::string_view old_name = find.old_name(); !old_name.empty()) {
    write_old_name(old_name);
  }
  if (const std::string_view type = find.type(); !type.empty()) {
    write_type(type);
  }
  if (const std::string_view flags = find.flags(); !flags.empty()) {
    write_flags(flags);
  }
  if (const std::string_view server = find.server(); !server.empty()) {
    write_server(server, std::decay_t<Finder>::kBytesStay);
  }
  if (held.holds(Marker::kMove)) {
    const std::string_view moved_to = find.next_after(kMoveMarker);
    write_move(find.item(), moved_to, std::decay_t<Finder>::kBytesStay);
  }
}

void RowWriter::write_obituary() {
  state_.cells().end_row();
  state_.set_after_type(false);
}

// The row holds N without its first two characters, the server, the last
// eight characters of X as its ID, three empty columns and characters 7 to
// 10 of X.
void RowWriter::write_reference(std::string_view x, std::string_view n,
                                const TestedValue& server_name,
                                bool bytes_stay) {
  CsvWriter& cells = state_.cells();
  cells.end_row();
  cells.end_cells_with<kReferenceLabel, kNoLabel, kEntryIdLabel, kNoLabel,
                       kNoLabel, kNoLabel>(
      text::middle_part(n, kReferenceNameStart, n.size()), server_name,
      text::right_part(x, kReferenceIdLength), NoValue(), NoValue(), NoValue());
  add(text::middle_part(x, kReferenceKindStart, kReferenceKindLength),
      bytes_stay);
}

void RowWriter::write_name(std::string_view name,
                           const TestedValue& server_name) {
  state_.cells().end_cells_with<kObitLabel, kNoLabel, kEntryIdLabel>(
      name, server_name, state_.entry_id());
  state_.clear_entry_id();
}

void RowWriter::write_old_name(std::string_view old_name) {
  state_.cells().end_cells_with<kNewRdn, kOldNameLabel>(NoValue(), old_name);
}

void RowWriter::write_type(std::string_view type) {
  state_.cells().end_cell_with(type);
  state_.set_after_type(true);
}

void RowWriter::write_flags(std::string_view flags) {
  state_.cells().end_cell_with(flags);
  state_.set_after_type(false);
}

void RowWriter::write_server(std::string_view server, bool bytes_stay) {
  if (!state_.after_type()) state_.cells().end_cell();
  add(server, bytes_stay);
}

// Characters 10 to 29 of the item are the moved object's destination ID.
void RowWriter::write_move(std::string_view item, std::string_view moved_to,
                           bool bytes_stay) {
  CsvWriter& cells = state_.cells();
  cells.end_cells_with<kNoLabel, kMovedToLabel>(NoValue(), moved_to);
  add(text::middle_part(item, kDestinationStart, kDestinationLength),
      bytes_stay);
}

void RowWriter::handle_rest_of_log(text::Files& files,
                                   const discovery::LogEntry& entry) {
  LogItems items(files, entry.log_name);
  // Blanks after the last item are not an item: reading them fails at the
  // end of the data.
  while (!files.at_end(kLogFile)) handle_item(items, entry.server_name);
}

}  // namespace dalven::report
