#include "report/row_writer.h"

#include <optional>

#include "text/byte_scan.h"
#include "text/file_numbers.h"
#include "text/text.h"

namespace dalven::report {

namespace {

using text::kLineEnd;
using text::kLogFile;

constexpr std::string_view kObitLabel = "Obit: ";
constexpr std::string_view kEntryIdLabel = "EID:";
constexpr std::string_view kNewRdn = "NEW_RDN,";
constexpr std::string_view kOldNameLabel = "Old Obj Name: ";
constexpr std::string_view kMovedToLabel = "Moved To: ";
constexpr std::string_view kEmptyColumns = ",,,,";

constexpr std::size_t kReferenceNameStart = 3;
constexpr std::size_t kReferenceIdLength = 8;
constexpr std::size_t kReferenceKindStart = 7;
constexpr std::size_t kReferenceKindLength = 4;
constexpr std::size_t kDestinationStart = 10;
constexpr std::size_t kDestinationLength = 20;

bool needs_quotes(std::string_view value) {
  return text::holds_separator_or_quote(value);
}

// Writes a cell of the report: as it is, or, when it holds a comma, a
// quotation mark, CR or LF, in quotation marks with each inner quotation
// mark doubled, so a spreadsheet keeps it in one column.
void write_cell(text::OutputFile& out, std::string_view prefix,
                std::string_view value) {
  if (!needs_quotes(value) && (prefix.empty() || !needs_quotes(prefix))) {
    out.write(prefix);
    out.write(value);
    return;
  }
  out.put('"');
  for (std::string_view part : {prefix, value}) {
    for (char c : part) {
      if (c == '"') out.put('"');
      out.put(c);
    }
  }
  out.put('"');
}

}  // namespace

void RowWriter::write(std::string_view bytes) { out_->write(bytes); }

void RowWriter::cell(std::string_view prefix, std::string_view value) {
  write_cell(*out_, prefix, value);
}

RowState RowWriter::state() const {
  return {std::string(extractor_.fields().entry_id.view()), after_type_};
}

void RowWriter::set_state(const RowState& state) {
  extractor_.fields().entry_id.assign(state.entry_id);
  after_type_ = state.after_type;
}

void RowWriter::handle_item(LogItems& items, std::string_view server_name,
                            std::uint64_t stop) {
  const std::uint64_t handle = use_.handles++;
  items.release_held();  // no field of the item before waits for its bytes
  // Every field but the entry ID is written in the same call that set it,
  // so no field waits here, and an item that holds no marker changes
  // nothing: such items are passed over; the log may end with them.
  std::optional<std::string_view> next = items.next_that_may_hold_markers(stop);
  if (!next) return;
  std::string_view item = *next;
  item = extractor_.extract(item, items);
  MarkerSet held = extractor_.markers();
  PendingFields& f = extractor_.fields();
  if (held.holds(Marker::kEntryId)) use_.entry_id_set = handle + 1;

  if (held.holds(Marker::kObituary)) {
    write(kLineEnd);
    after_type_ = false;
    use_.after_type_set = handle + 1;
  }
  // Reading the item after an external reference reuses the reader's
  // buffer, yet the reference stays the current item for the move test,
  // and the fields taken from it wait to be written.
  std::string reference;
  if (held.holds(Marker::kReference)) {
    const bool bytes_held = items.hold(item);
    if (!bytes_held) f.keep();
    if (held.holds(Marker::kMove) && !bytes_held) {
      reference.assign(item);
      item = reference;
    }
    write_reference(item, items, server_name);
  }
  if (!f.name.empty()) {
    cell(kObitLabel, f.name);
    write(",");
    cell({}, server_name);
    write(",");
    use_.used(use_.entry_id_set, handle);
    cell(kEntryIdLabel, f.entry_id);
    write(",");
    f.entry_id.clear();
    use_.entry_id_set = handle + 1;
    f.name.clear();
  }
  if (!f.old_name.empty()) {
    write(kNewRdn);
    cell(kOldNameLabel, f.old_name);
    write(",");
    f.old_name.clear();
  }
  if (!f.type.empty()) {
    cell({}, f.type);
    write(",");
    f.type.clear();
    after_type_ = true;
    use_.after_type_set = handle + 1;
  }
  if (!f.flags.empty()) {
    cell({}, text::trim_left(f.flags));
    write(",");
    f.flags.clear();
    after_type_ = false;
    use_.after_type_set = handle + 1;
  }
  if (!f.server.empty()) {
    use_.used(use_.after_type_set, handle);
    if (!after_type_) write(",");
    cell({}, f.server);
    f.server.clear();
  }
  if (held.holds(Marker::kMove)) write_move(item, items);
}

// An external reference X: the next item N names the object; the row holds
// N without its first two characters, the server, the last eight characters
// of X as its ID and characters 7 to 10 of X.
void RowWriter::write_reference(std::string_view x, LogItems& items,
                                std::string_view server_name) {
  std::string id(text::right_part(x, kReferenceIdLength));
  std::string kind(
      text::middle_part(x, kReferenceKindStart, kReferenceKindLength));
  std::string_view n = items.next_after(x, kReferenceMarker);
  write(kLineEnd);
  cell(kReferenceMarker, text::middle_part(n, kReferenceNameStart, n.size()));
  write(",");
  cell({}, server_name);
  write(",");
  cell(kEntryIdLabel, id);
  write(kEmptyColumns);
  cell({}, kind);
}

// A moved object: characters 10 to 29 of the item are its destination ID;
// the next item names where it moved to.
void RowWriter::write_move(std::string_view item, LogItems& items) {
  std::string destination(
      text::middle_part(item, kDestinationStart, kDestinationLength));
  std::string_view moved_to = items.next_after(item, kMoveMarker);
  write(",");
  cell(kMovedToLabel, moved_to);
  write(",");
  cell({}, destination);
}

void RowWriter::handle_rest_of_log(text::Files& files,
                                   const discovery::LogEntry& entry) {
  LogItems items(files, entry.log_name);
  // Blanks after the last item are not an item: reading them fails at the
  // end of the data.
  while (!files.at_end(kLogFile)) handle_item(items, entry.server_name);
}

}  // namespace dalven::report
