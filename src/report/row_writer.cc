#include "report/row_writer.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "text/file_numbers.h"
#include "text/text.h"

namespace dalven::report {

namespace {

using text::kLineEnd;
using text::kLogFile;

constexpr std::string_view kObitLabel = "Obit: ";
constexpr std::string_view kEntryIdLabel = "EID:";
constexpr std::string_view kNewRdn = "NEW_RDN";
constexpr std::string_view kOldNameLabel = "Old Obj Name: ";
constexpr std::string_view kMovedToLabel = "Moved To: ";
// The labels of an obituary's first three cells, as CsvWriter takes them.
constexpr PlainText kObitCellLabel = kObitLabel;
constexpr PlainText kNoCellLabel = std::string_view();
constexpr PlainText kEntryIdCellLabel = kEntryIdLabel;
// Between the ID and the kind of an external reference.
constexpr int kEmptyColumns = 3;

constexpr std::size_t kReferenceNameStart = 3;
constexpr std::size_t kReferenceIdLength = 8;
constexpr std::size_t kReferenceKindStart = 7;
constexpr std::size_t kReferenceKindLength = 4;
constexpr std::size_t kDestinationStart = 10;
constexpr std::size_t kDestinationLength = 20;

// How many windows of the index an item that the quick steps pass over may
// span: longer ones go the general way.
constexpr std::size_t kMostLongItemWindows = 16;

// An item holding "RDN:" holds the "DN:" in it too.
constexpr MarkerSet marker_set(std::initializer_list<Marker> markers) {
  MarkerSet set;
  for (Marker marker : markers) set.add(marker);
  return set;
}
constexpr MarkerSet kOldNameMarkers =
    marker_set({Marker::kName, Marker::kOldName});

// A backlink line as the logs write it, their commonest line: "   Backlink:
// Type = 00000004 NEW_RDN, RemoteID = EB643D1A, ServerID = 01947EFE,
// CN=FS2.O=ACME" and CR LF. Its items: the type item, the remote ID (no
// marker), the "ServerID" item and the server after it.
constexpr std::string_view kBacklinkStart = "   Backlink: Type = ";
constexpr std::size_t kBacklinkLeadBlanks = 3;
constexpr std::string_view kRemoteIdPart = ", RemoteID = ";
constexpr std::string_view kServerIdPart = ", ServerID = ";
constexpr std::string_view kServerPart = ", ";
constexpr std::size_t kIdLength = 8;  // then a blank and the type
// From the comma after the type: the two IDs and their texts.
constexpr std::size_t kServerIdPartAt = kRemoteIdPart.size() + kIdLength;
constexpr std::size_t kServerPartAt =
    kServerIdPartAt + kServerIdPart.size() + kIdLength;
constexpr std::size_t kServerAt = kServerPartAt + kServerPart.size();
// Where in that stretch a stop or a pair may start: the commas, and the
// "Se" of "ServerID".
constexpr std::uint64_t kIdPartsStops = std::uint64_t{1} |
                                        std::uint64_t{1} << kServerIdPartAt |
                                        std::uint64_t{1} << kServerPartAt;
constexpr std::uint64_t kIdPartsPairs = std::uint64_t{1}
                                        << (kServerIdPartAt + 2);
static_assert(kServerAt < text::BlockIndex::kWindow);

constexpr std::uint64_t low_bits(std::size_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

bool text_at(const char* data, std::size_t at, std::size_t end,
             std::string_view expected) {
  return at <= end && end - at >= expected.size() &&
         std::memcmp(data + at, expected.data(), expected.size()) == 0;
}

// The items of a backlink line.
struct BacklinkLine {
  std::string_view type_item;  // "Backlink: Type = 00000004 NEW_RDN"
  std::size_t last_blank;      // of the type item
  std::size_t remote_id_at;    // where the remote ID's item begins
  std::size_t server_id_at;    // where the "ServerID" item begins
  std::string_view server;
  std::size_t next;  // after the line end
};

// True when a backlink line begins at `at` (below `bytes.end`) and the
// item reader gives exactly the items above there: the index shows no
// stop, no blank and no pair but those of the line's own texts, the type
// and the server are words of their own that hold no marker, and its line
// end lies within the bytes in hand with a byte after it. The quick steps
// then take the line's two steps at once, with a few compares of fixed
// texts and three loads of the index, instead of finding its four items
// one by one and the markers of two of them.
//
// The big folder on one processor (bench/run_bench.sh --runs 7, two rounds
// in one sitting, taking turns with the build before): 0.696 and 0.739 s,
// 2.02 and 1.96 times grep, before; 0.630 and 0.624 s, 1.76 times grep
// both, with it. Over four of its logs valgrind counts 10% fewer
// instructions for the whole run (227 M before, 205 M).
//
// Guarded by RowWriter.QuickStepsLeaveAnythingUncommonToTheGeneralWay (its
// backlink lines that are not quite as the logs write them),
// RowWriter.QuickStepsStopWhereTheChunkStopsInABacklinkLine,
// RowWriter.QuickStepsStayInTheBlock and
// RowWriter.QuickStepsGiveWhatTheGeneralWayGivesOnRandomLogs.
bool backlink_line_at(const text::TextReader::IndexedBytes& bytes,
                      std::size_t at, BacklinkLine& line) {
  const char* data = bytes.data;
  const std::size_t end = bytes.end;
  const text::BlockIndex& index = *bytes.index;
  if (!text_at(data, at, end, kBacklinkStart)) return false;
  // The ID, a blank and the type, up to the first stop.
  const std::size_t id_at = at + kBacklinkStart.size();
  if (id_at >= end) return false;
  const std::uint64_t valid = low_bits(text::BlockIndex::kWindow);
  const std::uint64_t stops = index.stops_from(id_at) & valid;
  if (stops == 0) return false;
  const auto to_comma = static_cast<std::size_t>(std::countr_zero(stops));
  const std::size_t type_at = kIdLength + 1;
  if (to_comma <= type_at || (index.blanks_from(id_at) & low_bits(to_comma)) !=
                                 std::uint64_t{1} << kIdLength) {
    return false;
  }
  const std::uint64_t pairs = index.pairs_from(id_at) & low_bits(to_comma);
  if ((pairs & low_bits(type_at)) != 0) return false;
  const std::string_view type(data + id_at + type_at, to_comma - type_at);
  if (pairs != 0 && !markers_at(type, pairs >> type_at).empty()) return false;
  // The two IDs and the texts around them.
  const std::size_t comma = id_at + to_comma;
  if (!text_at(data, comma, end, kRemoteIdPart) ||
      !text_at(data, comma + kServerIdPartAt, end, kServerIdPart) ||
      !text_at(data, comma + kServerPartAt, end, kServerPart)) {
    return false;
  }
  const std::uint64_t id_parts = low_bits(kServerAt);
  if ((index.stops_from(comma) & id_parts) != kIdPartsStops ||
      (index.pairs_from(comma) & id_parts) != kIdPartsPairs) {
    return false;
  }
  // The server, up to the line end.
  const std::size_t server_at = comma + kServerAt;
  if (server_at >= end) return false;
  const std::uint64_t server_stops = index.stops_from(server_at) & valid;
  if (server_stops == 0) return false;
  const auto server_size =
      static_cast<std::size_t>(std::countr_zero(server_stops));
  const std::size_t cr = server_at + server_size;
  if (server_size == 0 || cr + 2 >= end || data[cr] != '\r' ||
      data[cr + 1] != '\n' || data[server_at] == '"' ||
      data[server_at] == '\t' ||
      (index.blanks_from(server_at) & low_bits(server_size)) != 0) {
    return false;
  }
  line.server = {data + server_at, server_size};
  const std::uint64_t server_pairs =
      index.pairs_from(server_at) & low_bits(server_size);
  if (server_pairs != 0 && !markers_at(line.server, server_pairs).empty()) {
    return false;
  }
  const std::size_t type_from = at + kBacklinkLeadBlanks;
  line.type_item = {data + type_from, comma - type_from};
  line.last_blank = id_at + kIdLength - type_from;
  line.remote_id_at = comma + 1;
  line.server_id_at = comma + kServerIdPartAt + 1;
  line.next = cr + 2;
  return true;
}

// An obituary line as the logs write it, as common as the type lines:
// "Found obituary at VID: 9665F20A, EID: 1F310A06, DN: CN=User73787.O=ACME"
// and CR LF. Its items: the obituary, the entry ID and the name.
constexpr std::string_view kObituaryStart = "Found obituary at VID: ";
constexpr std::string_view kEntryIdPart = ", EID: ";
constexpr std::string_view kNamePart = ", DN: ";
// From the VID on: the texts after it and the IDs.
constexpr std::size_t kEntryIdPartAt = kIdLength;
constexpr std::size_t kNamePartAt =
    kEntryIdPartAt + kEntryIdPart.size() + kIdLength;
constexpr std::size_t kNameAt = kNamePartAt + kNamePart.size();
// Where in that stretch a stop, a blank or a pair starts: the texts' own.
constexpr std::uint64_t kObituaryIdsStops =
    std::uint64_t{1} << kEntryIdPartAt | std::uint64_t{1} << kNamePartAt;
constexpr std::uint64_t kObituaryIdsBlanks =
    std::uint64_t{1} << (kEntryIdPartAt + 1) |
    std::uint64_t{1} << (kEntryIdPartAt + kEntryIdPart.size() - 1) |
    std::uint64_t{1} << (kNamePartAt + 1) |
    std::uint64_t{1} << (kNamePartAt + kNamePart.size() - 1);
constexpr std::uint64_t kObituaryIdsPairs =
    std::uint64_t{1} << (kEntryIdPartAt + 2) | std::uint64_t{1}
                                                   << (kNamePartAt + 2);
static_assert(kNameAt < text::BlockIndex::kWindow);

// The items of an obituary line.
struct ObituaryLine {
  std::size_t entry_id_at;  // where the entry ID's item begins
  std::size_t name_at;      // where the name's item begins
  std::string_view entry_id_item;
  std::string_view name_item;
  std::size_t next;  // after the line end
};

// True when an obituary line begins at `at` (below `bytes.end`) and the
// item reader gives exactly the items above there: the index shows no
// stop, blank or pair in the IDs, the name is a word of its own that holds
// no marker, and the line end lies within the bytes in hand with a byte
// after it. The quick steps then take the line's three steps at once, as
// for a backlink line.
//
// The big folder on one processor (bench/run_bench.sh --runs 7, two rounds
// in one sitting, taking turns with the backlink lines alone): 0.584 and
// 0.583 s, 1.84 and 1.81 times grep, before; 0.555 and 0.561 s, 1.74 and
// 1.73 times grep, with it. Over four of its logs valgrind counts 4.5%
// fewer instructions (207 M before, 198 M).
//
// Guarded by the same tests as backlink_line_at() (their obituary lines
// that are not quite as the logs write them, and a chunk that stops in
// one).
bool obituary_line_at(const text::TextReader::IndexedBytes& bytes,
                      std::size_t at, ObituaryLine& line) {
  const char* data = bytes.data;
  const std::size_t end = bytes.end;
  const text::BlockIndex& index = *bytes.index;
  if (!text_at(data, at, end, kObituaryStart)) return false;
  const std::size_t vid_at = at + kObituaryStart.size();
  if (!text_at(data, vid_at + kEntryIdPartAt, end, kEntryIdPart) ||
      !text_at(data, vid_at + kNamePartAt, end, kNamePart)) {
    return false;
  }
  const std::uint64_t ids = low_bits(kNameAt);
  if ((index.stops_from(vid_at) & ids) != kObituaryIdsStops ||
      (index.blanks_from(vid_at) & ids) != kObituaryIdsBlanks ||
      (index.pairs_from(vid_at) & ids) != kObituaryIdsPairs) {
    return false;
  }
  // The name, up to the line end.
  const std::size_t name_at = vid_at + kNameAt;
  if (name_at >= end) return false;
  const std::uint64_t name_stops =
      index.stops_from(name_at) & low_bits(text::BlockIndex::kWindow);
  if (name_stops == 0) return false;
  const auto name_size = static_cast<std::size_t>(std::countr_zero(name_stops));
  const std::size_t cr = name_at + name_size;
  if (name_size == 0 || cr + 2 >= end || data[cr] != '\r' ||
      data[cr + 1] != '\n' ||
      (index.blanks_from(name_at) & low_bits(name_size)) != 0) {
    return false;
  }
  const std::string_view name(data + name_at, name_size);
  const std::uint64_t name_pairs =
      index.pairs_from(name_at) & low_bits(name_size);
  if (name_pairs != 0 && !markers_at(name, name_pairs).empty()) return false;
  line.entry_id_at = vid_at + kEntryIdPartAt + 2;
  line.name_at = vid_at + kNamePartAt + 2;
  line.entry_id_item = {data + line.entry_id_at,
                        vid_at + kNamePartAt - line.entry_id_at};
  line.name_item = {data + line.name_at, cr - line.name_at};
  line.next = cr + 2;
  return true;
}

}  // namespace

void RowWriter::handle_item(LogItems& items, std::string_view server_name,
                            std::uint64_t stop) {
  // Quick steps that stopped left the step there to the general way, which
  // they would leave it to again: they are not tried there a second time.
  if (quick_steps_ && items.reader().position() != quick_steps_stopped_at_ &&
      take_quick_steps(items, server_name, stop)) {
    quick_steps_stopped_at_ = items.reader().position();
    return;
  }
  state_.begin_step();
  items.release_held();  // no field of the item before waits for its bytes
  // Every field but the entry ID is written in the same step that set it,
  // so no field waits here, and an item that holds no marker changes
  // nothing: such items are passed over; the log may end with them.
  std::optional<std::string_view> next = items.next_that_may_hold_markers(stop);
  if (!next) return;
  std::string_view item = *next;
  item = extractor_.extract(item, items);
  MarkerSet held = extractor_.markers();
  PendingFields& f = extractor_.fields();
  CsvWriter& cells = state_.cells();
  if (held.holds(Marker::kEntryId)) state_.entry_id_arrived();

  if (held.holds(Marker::kObituary)) {
    cells.end_row();
    state_.set_after_type(false);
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
    cells.end_cell_with(kObitLabel, f.name);
    cells.end_cell_with(server_name);
    cells.end_cell_with(kEntryIdLabel, state_.entry_id());
    state_.clear_entry_id();
    f.name.clear();
  }
  if (!f.old_name.empty()) {
    cells.end_cell_with(kNewRdn);
    cells.end_cell_with(kOldNameLabel, f.old_name);
    f.old_name.clear();
  }
  if (!f.type.empty()) {
    cells.end_cell_with(f.type);
    f.type.clear();
    state_.set_after_type(true);
  }
  if (!f.flags.empty()) {
    cells.end_cell_with(text::trim_left(f.flags));
    f.flags.clear();
    state_.set_after_type(false);
  }
  if (!f.server.empty()) {
    if (!state_.after_type()) cells.end_cell();
    cells.add(f.server);
    f.server.clear();
  }
  if (held.holds(Marker::kMove)) write_move(item, items);
}

// An external reference X: the next item N names the object; the row holds
// N without its first two characters, the server, the last eight characters
// of X as its ID and characters 7 to 10 of X.
void RowWriter::write_reference(std::string_view x, LogItems& items,
                                std::string_view server_name) {
  // Reading N may reuse the bytes of X.
  std::string id(reference_id(x));
  std::string kind(reference_kind(x));
  write_reference_row(id, kind, items.next_after(x, kReferenceMarker),
                      server_name);
}

std::string_view RowWriter::reference_id(std::string_view x) {
  return text::right_part(x, kReferenceIdLength);
}

std::string_view RowWriter::reference_kind(std::string_view x) {
  return text::middle_part(x, kReferenceKindStart, kReferenceKindLength);
}

void RowWriter::write_reference_row(std::string_view id, std::string_view kind,
                                    std::string_view n,
                                    std::string_view server_name) {
  CsvWriter& cells = state_.cells();
  cells.end_row();
  cells.end_cell_with(kReferenceMarker,
                      text::middle_part(n, kReferenceNameStart, n.size()));
  cells.end_cell_with(server_name);
  cells.end_cell_with(kEntryIdLabel, id);
  for (int i = 0; i < kEmptyColumns; ++i) cells.end_cell();
  cells.add(kind);
}

// A moved object: characters 10 to 29 of the item are its destination ID;
// the next item names where it moved to.
void RowWriter::write_move(std::string_view item, LogItems& items) {
  // Reading the next item may reuse the bytes of this one.
  std::string destination(move_destination(item));
  write_move_cells(destination, items.next_after(item, kMoveMarker));
}

std::string_view RowWriter::move_destination(std::string_view item) {
  return text::middle_part(item, kDestinationStart, kDestinationLength);
}

void RowWriter::write_move_cells(std::string_view destination,
                                 std::string_view moved_to) {
  CsvWriter& cells = state_.cells();
  cells.end_cell();
  cells.end_cell_with(kMovedToLabel, moved_to);
  cells.add(destination);
}

// Most steps are one of a few: an item holding "Found obituary", "EID:",
// "DN:", "Type = " or "Flags" and no other marker; "RDN:" (with the "DN:"
// in it) and no other; "XREF" or "MoveObit" and no other, with the item
// after it; or "ServerID" and no other, followed by an item holding none;
// each with the items before it that hold no marker. Such steps are taken
// here, one after the other, on the items as they lie in the reader's
// indexed block (the index's bits loaded once per 64 bytes), with the same
// cuts, writes and row-state notes as the general way, without the pending
// fields in between. An item longer than the index's window in which no
// pair starts is taken as the empty step the general way makes of it. The
// first step that is not one of them (any other marker or set of markers,
// an item the index does not give whole, the end of the bytes in hand, or
// `stop`) is left to the general way, with nothing of it consumed; the
// first steps of a writer, whose starts a chunk notes one by one, too.
//
// The big folder on one processor (bench/run_bench.sh, medians of 7 taking
// turns with grep, two rounds in one sitting): 0.902 and 0.873 s, 2.53 and
// 2.48 times grep, before; 0.695 and 0.736 s, 1.99 and 2.00 times grep,
// with these steps. Over four of its logs valgrind counts 29% fewer
// instructions for the whole run (282 M before, 200 M).
//
// Guarded by RowWriter.QuickStepsLeaveAnythingUncommonToTheGeneralWay and
// RowWriter.QuickStepsGiveWhatTheGeneralWayGivesOnRandomLogs, which compare
// both ways byte for byte, row state and failures included.
bool RowWriter::take_quick_steps(LogItems& items, std::string_view server_name,
                                 std::uint64_t stop) {
  if (state_.steps() < StepTrace::kStartsTold) return false;
  text::TextReader& reader = items.reader();
  const text::TextReader::IndexedBytes bytes = reader.indexed_bytes();
  const std::size_t end = bytes.end;
  // Items are read only from positions in hand below `limit`: `stop`.
  const std::uint64_t offset = reader.position() - reader.position_in_hand();
  const std::uint64_t limit = stop > offset ? stop - offset : 0;
  const InterruptFlag* interrupt = items.interrupt_flag();
  PendingText& entry_id = extractor_.fields().entry_id;
  CsvWriter& cells = state_.cells();
  // Where the steps taken have brought the reader, handed to it at the end
  // (also when a write fails).
  struct Taken {
    text::TextReader& reader;
    std::size_t at;
    std::uint64_t line;
    std::uint64_t last_line = 0;
    std::uint64_t& counted;
    std::uint64_t steps = 0;
    ~Taken() {
      if (steps == 0) return;
      reader.take_block_items(at, line, last_line);
      counted += steps;
    }
  } taken{reader, reader.position_in_hand(), reader.line(), 0,
          quick_steps_taken_};
  // The common steps, each with the writes and row-state notes of the
  // general way; the lines taken whole are made of them too.
  const auto check_interrupt = [&] {
    if (interrupt && *interrupt) items.check_interrupt();
  };
  const auto obituary_step = [&] {
    state_.begin_step();
    cells.end_row();
    state_.set_after_type(false);
  };
  const auto entry_id_step = [&](std::string_view item) {
    state_.begin_step();
    entry_id.assign(entry_id_cut(item));
    state_.entry_id_arrived();
  };
  const auto name_step = [&](std::string_view item) {
    state_.begin_step();
    const CsvWriter::LabeledCell obituary[] = {
        {kObitCellLabel, name_cut(item)},
        {kNoCellLabel, server_name},
        {kEntryIdCellLabel, state_.entry_id()}};
    cells.end_cells_with(obituary);
    state_.clear_entry_id();
  };
  const auto type_step = [&](std::string_view item, std::size_t last_blank) {
    state_.begin_step();
    cells.end_cell_with(type_cut(item, last_blank));
    state_.set_after_type(true);
  };
  // The step of "ServerID": the server field after it.
  const auto server_step = [&](std::string_view server) {
    state_.begin_step();
    if (server.empty()) return;
    if (!state_.after_type()) cells.end_cell();
    cells.add(server);
  };
  text::TextReader::BlockItem found;
  text::TextReader::BlockItem next;
  text::TextReader::IndexWindow window;
  items.release_held();
  for (;; ++taken.steps) {
    std::size_t at = taken.at;
    if (at >= limit) return taken.steps != 0;
    BacklinkLine backlink;
    if (bytes.index != nullptr && backlink_line_at(bytes, at, backlink) &&
        backlink.server_id_at < limit) {
      // Its two steps: the type, then the server after the "ServerID" item,
      // with the remote ID passed over.
      check_interrupt();
      type_step(backlink.type_item, backlink.last_blank);
      taken.at = backlink.remote_id_at;
      taken.last_line = taken.line;
      ++taken.steps;
      check_interrupt();
      server_step(backlink.server);
      taken.at = backlink.next;
      taken.last_line = taken.line;
      ++taken.line;
      continue;
    }
    ObituaryLine obituary_line;
    if (bytes.index != nullptr && obituary_line_at(bytes, at, obituary_line) &&
        obituary_line.name_at < limit) {
      // Its three steps: the obituary, the entry ID and the name.
      check_interrupt();
      obituary_step();
      taken.at = obituary_line.entry_id_at;
      taken.last_line = taken.line;
      ++taken.steps;
      check_interrupt();
      entry_id_step(obituary_line.entry_id_item);
      taken.at = obituary_line.name_at;
      ++taken.steps;
      check_interrupt();
      name_step(obituary_line.name_item);
      taken.at = obituary_line.next;
      ++taken.line;
      continue;
    }
    std::uint64_t line = taken.line;
    MarkerSet held;
    bool took_long_item = false;
    // The items before the step's own, which hold no marker, are passed
    // over as the general way passes them.
    for (;;) {
      check_interrupt();
      if (!bytes.item_at(at, found, window)) {
        // An item longer than the index's window, which the general way
        // reads without the index and so takes as a step of its own; one
        // in which no pair starts does nothing there. Noise lines such as
        // rules of dashes are such items.
        std::size_t after = 0;
        bool line_end = false;
        if (!bytes.long_item_without_pairs_at(at, kMostLongItemWindows, after,
                                              line_end) ||
            after >= end) {
          return taken.steps != 0;
        }
        state_.begin_step();
        taken.last_line = line;
        taken.at = after;
        taken.line = line + line_end;
        took_long_item = true;
        break;
      }
      if (found.next >= end) return taken.steps != 0;
      at = found.next;
      if (found.pairs != 0) {
        held = markers_at(found.item, found.pairs);
        break;
      }
      line += found.line_end;
      if (at >= limit) return taken.steps != 0;
    }
    if (took_long_item) continue;
    const std::uint64_t item_line = line;
    line += found.line_end;
    const std::string_view item = found.item;
    if (held.empty()) {
      // A pair of marker bytes that starts no marker.
      state_.begin_step();
    } else if (held.holds_only(Marker::kObituary)) {
      obituary_step();
    } else if (held.holds_only(Marker::kEntryId)) {
      entry_id_step(item);
    } else if (held.holds_only(Marker::kName)) {
      // A shorter item fails, or gives an empty name that writes nothing.
      if (item.size() <= kNameMarker.size() + 1) return taken.steps != 0;
      name_step(item);
    } else if (held.holds_only(Marker::kType)) {
      // The item lies in the index's window, and the marker's blank in it.
      const std::uint64_t blanks =
          found.blanks & ((std::uint64_t{1} << item.size()) - 1);
      type_step(item, static_cast<std::size_t>(63 - std::countl_zero(blanks)));
    } else if (held.holds_only(Marker::kFlags)) {
      state_.begin_step();
      cells.end_cell_with(flags_cut(item));
      state_.set_after_type(false);
    } else if (held == kOldNameMarkers) {
      // A shorter item fails, or gives an empty old name that writes
      // nothing.
      if (item.size() <= kOldNameMarker.size() + 1) return taken.steps != 0;
      state_.begin_step();
      cells.end_cell_with(kNewRdn);
      cells.end_cell_with(kOldNameLabel, old_name_cut(item));
    } else if (held.holds_only(Marker::kReference) ||
               held.holds_only(Marker::kMove)) {
      // The next item belongs to this one and is not tested for markers.
      check_interrupt();
      if (!bytes.item_at(at, next, window) || next.next >= end) {
        return taken.steps != 0;
      }
      at = next.next;
      const std::uint64_t next_line = line;
      line += next.line_end;
      state_.begin_step();
      if (held.holds(Marker::kReference)) {
        write_reference_row(reference_id(item), reference_kind(item), next.item,
                            server_name);
      } else {
        write_move_cells(move_destination(item), next.item);
      }
      taken.at = at;
      taken.line = line;
      taken.last_line = next_line;
      continue;
    } else if (held.holds_only(Marker::kServer)) {
      // The next item is the server field, and then the current item.
      check_interrupt();
      if (!bytes.item_at(at, next, window) || next.next >= end ||
          (next.pairs != 0 && !markers_at(next.item, next.pairs).empty())) {
        return taken.steps != 0;
      }
      at = next.next;
      const std::uint64_t next_line = line;
      line += next.line_end;
      server_step(next.item);
      taken.at = at;
      taken.line = line;
      taken.last_line = next_line;
      continue;
    } else {
      return taken.steps != 0;
    }
    taken.at = at;
    taken.line = line;
    taken.last_line = item_line;
  }
}

void RowWriter::handle_rest_of_log(text::Files& files,
                                   const discovery::LogEntry& entry) {
  LogItems items(files, entry.log_name);
  // Blanks after the last item are not an item: reading them fails at the
  // end of the data.
  while (!files.at_end(kLogFile)) handle_item(items, entry.server_name);
}

}  // namespace dalven::report
