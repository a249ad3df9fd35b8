#include "report/quick_finder.h"

#include <algorithm>
#include <bit>

#include "report/extractor.h"
#include "report/row_state.h"

namespace dalven::report {

namespace {

// The interrupt flag of logs read without one.
const InterruptFlag kNeverRaised = 0;

// How many windows of the index an item that the quick steps pass over may
// span: longer ones go the general way.
constexpr std::size_t kMostLongItemWindows = 16;

// An item holding any of these announces the item after it.
constexpr bool announces(MarkerSet held) {
  return held.holds(Marker::kServer) || held.holds(Marker::kReference) ||
         held.holds(Marker::kMove);
}

// An item that announces two items is left to the general way.
constexpr bool announces_two(MarkerSet held) {
  return held.holds(Marker::kServer) + held.holds(Marker::kReference) +
             held.holds(Marker::kMove) >
         1;
}

// True when the extractor's cuts of an item of `size` bytes holding `held`
// fail.
constexpr bool cut_fails(MarkerSet held, std::size_t size) {
  return held.holds(Marker::kOldName)
             ? size < kShortestOldNameItem
             : held.holds(Marker::kName) && size < kShortestNameItem;
}

// The place of an item's last blank in it, for its type: 0 when it has
// none. The item lies in the index's window, and so do its blanks.
std::size_t last_blank_of(const text::TextReader::BlockItem& found) {
  const std::uint64_t blanks =
      found.blanks & ((std::uint64_t{1} << found.item.size()) - 1);
  return static_cast<std::size_t>(63 - std::countl_zero(blanks | 1));
}
std::size_t last_blank_in(std::string_view item) {
  const std::size_t blank = item.rfind(' ');
  return blank == std::string_view::npos ? 0 : blank;
}

}  // namespace

// An item that the index's window does not hold whole: the item the reader
// reads there when it is a plain item whose stop, a comma or CR, lies within
// these bytes and kMostLongItemWindows windows of 64 bytes from it, with
// no line feed or byte 0 before it (which the reader drops), and no tab
// at its start. Its pairs are not told.
bool QuickFinder::long_item_at(std::size_t at,
                               text::TextReader::BlockItem& found) const {
  const std::size_t end = bytes_.end;
  if (at >= end || bytes_.index == nullptr) return false;
  const text::BlockIndex& index = *bytes_.index;
  std::size_t from = at & ~std::size_t{7};
  text::BlockIndex::Bits bits = index.bits_at(from);
  const std::size_t shift = at - from;
  const auto lead =
      static_cast<std::size_t>(std::countr_one(bits.blanks >> shift));
  const std::size_t begin = at + lead;
  // The item's first byte lies in the first window and these bytes, and
  // its stop does not.
  if (shift + lead >= text::BlockIndex::kAlignedWindow || begin >= end ||
      (bits.stops >> shift) != 0 || bytes_.data[begin] == '"' ||
      bytes_.data[begin] == '\t') {
    return false;
  }
  for (std::size_t window = 1; window < kMostLongItemWindows; ++window) {
    from += text::BlockIndex::kAlignedWindow;
    if (from >= end) return false;
    bits = index.bits_at(from);
    if (bits.stops == 0) continue;
    const std::size_t stop =
        from + static_cast<std::size_t>(std::countr_zero(bits.stops));
    const char stop_byte = bytes_.data[stop];
    const bool line_end = stop_byte == '\r';
    if (!line_end && stop_byte != ',') return false;
    if (line_end && stop + 1 == end) return false;  // its LF may come next
    std::size_t size = stop - begin;
    while (size > 0 && bytes_.data[begin + size - 1] == ' ') --size;
    found.item = {bytes_.data + begin, size};
    found.line_end = line_end;
    found.next = stop + 1;
    if (line_end && bytes_.data[stop + 1] == '\n') ++found.next;
    return true;
  }
  return false;
}

// The markers of a long item in the bytes in hand, found where the index
// shows a key pair starting in it, a window at a time. A marker may begin a
// byte before its key pair ("RDN:"): each window but the first is looked
// at from a byte before it.
MarkerSet QuickFinder::long_item_markers(std::string_view item) const {
  constexpr std::size_t kWindow = text::BlockIndex::kWindow;
  const auto begin = static_cast<std::size_t>(item.data() - bytes_.data);
  MarkerSet held;
  for (std::size_t off = 0; off < item.size(); off += kWindow) {
    std::uint64_t starts = bytes_.index->pairs_from(begin + off);
    const std::size_t left = item.size() - off;
    if (left < kWindow) starts &= (std::uint64_t{1} << left) - 1;
    if (starts == 0) continue;
    const std::size_t back = off == 0 ? 0 : 1;
    held.add(
        markers_at({item.data() + off - back, left + back}, starts << back));
  }
  return held;
}

// A line from `at` on may be tried as a shape: the bytes in hand have room
// for every shape there, and they are not only blanks, so that the general
// way, going on from there, reads an item whatever follows.
inline bool QuickFinder::next_line_for_shapes(std::size_t at) const {
  constexpr std::uint64_t kAllBlanks =
      (std::uint64_t{1} << text::BlockIndex::kWindow) - 1;
  return bytes_.end - at > line_shape::kRoom &&
         bytes_.index->blanks_from(at) != kAllBlanks;
}

QuickFinder::QuickFinder(LogItems& items, std::uint64_t stop,
                         std::uint64_t& counted)
    : items_(items),
      reader_(items.reader()),
      bytes_(reader_.indexed_bytes()),
      interrupt_(items.interrupt_flag() != nullptr ? items.interrupt_flag()
                                                   : &kNeverRaised),
      counted_(counted),
      taken_{reader_.position_in_hand(), reader_.line(), 0} {
  const std::uint64_t offset = reader_.position() - reader_.position_in_hand();
  limit_ = bytes_.index == nullptr || stop <= offset
               ? 0
               : static_cast<std::size_t>(
                     std::min<std::uint64_t>(stop - offset, bytes_.end));
  items_.release_held();
}

QuickFinder::~QuickFinder() {
  if (steps_ == 0) return;
  reader_.take_block_items(taken_.at, taken_.line, taken_.last_line);
  counted_ += steps_;
}

// The next step item by item: the items before it that hold no marker are
// passed over as the general way passes them. Where they end a line, the
// next line is left to the shapes: passing over items takes no step, and
// the general way would go on from there as well.
QuickFinder::Item QuickFinder::find_item(ItemStep& step) {
  const std::size_t end = bytes_.end;
  std::size_t at = taken_.at;
  std::uint64_t line = taken_.line;
  text::TextReader::BlockItem found;
  for (;;) {
    if (!bytes_.item_at(at, found, window_)) {
      // An item longer than the index's window, which the general way reads
      // without the index and so takes as a step of its own; one in which
      // no pair starts does nothing there. Noise lines such as rules of
      // dashes are such items.
      std::size_t after = 0;
      bool line_end = false;
      if (bytes_.long_item_without_pairs_at(at, kMostLongItemWindows, after,
                                            line_end)) {
        if (after >= end) return Item::kNone;
        step.end = {after, line + line_end, line};
        return Item::kStep;
      }
      // One in which a pair starts is a step too; a quoted item is none
      // (the most common item the index leaves, in a noise line).
      if (bytes_.data[at] == '"') return Item::kNone;
      return long_item_step(at, line, step);
    }
    if (found.next >= end) return Item::kNone;
    at = found.next;
    if (found.pairs != 0) break;
    const std::uint64_t passed_line = line;
    line += found.line_end;
    if (at >= limit_) return Item::kNone;
    if (found.line_end && next_line_for_shapes(at)) {
      taken_ = {at, line, passed_line};
      return Item::kPassedLine;
    }
    check_interrupt();
  }
  const std::uint64_t item_line = line;
  line += found.line_end;
  const std::string_view item = found.item;
  const MarkerSet held = markers_at(item, found.pairs);
  if (cut_fails(held, item.size())) return Item::kNone;
  step.item_ = item;
  step.markers = held;
  step.last_blank = last_blank_of(found);
  if (!announces(held)) {
    step.end = {at, line, item_line};
    return Item::kStep;
  }
  if (announces_two(held)) return Item::kNone;
  text::TextReader::BlockItem announced;
  if (!bytes_.item_at(at, announced, window_)) {
    return long_announced_step(at, line, step);
  }
  if (announced.next >= end ||
      (held.holds(Marker::kServer) && announced.pairs != 0 &&
       !markers_at(announced.item, announced.pairs).empty())) {
    return Item::kNone;
  }
  step.announced = announced.item;
  step.end = {announced.next, line + announced.line_end, line};
  return Item::kStep;
}

// The step of `step`'s item, which announces the item at `at` on line
// `line`, when that item is longer than the index's window.
QuickFinder::Item QuickFinder::long_announced_step(std::size_t at,
                                                   std::uint64_t line,
                                                   ItemStep& step) {
  text::TextReader::BlockItem announced;
  if (!long_item_at(at, announced) || announced.next >= bytes_.end ||
      (step.markers.holds(Marker::kServer) &&
       !long_item_markers(announced.item).empty())) {
    return Item::kNone;
  }
  step.announced = announced.item;
  step.end = {announced.next, line + announced.line_end, line};
  return Item::kStep;
}

// A step of an item longer than the index's window, in which a pair
// starts: its markers are found in its bytes.
QuickFinder::Item QuickFinder::long_item_step(std::size_t at,
                                              std::uint64_t line,
                                              ItemStep& step) {
  text::TextReader::BlockItem found;
  if (!long_item_at(at, found) || found.next >= bytes_.end) {
    return Item::kNone;
  }
  const MarkerSet held = long_item_markers(found.item);
  if (cut_fails(held, found.item.size())) return Item::kNone;
  step.item_ = found.item;
  step.markers = held;
  // Only a type is cut at its last blank.
  step.last_blank = held.holds(Marker::kType) ? last_blank_in(found.item) : 0;
  const std::uint64_t next_line = line + found.line_end;
  if (!announces(held)) {
    step.end = {found.next, next_line, line};
    return Item::kStep;
  }
  if (announces_two(held)) return Item::kNone;
  text::TextReader::BlockItem announced;
  if (!bytes_.item_at(found.next, announced, window_)) {
    return long_announced_step(found.next, next_line, step);
  }
  if (announced.next >= bytes_.end ||
      (held.holds(Marker::kServer) && announced.pairs != 0 &&
       !markers_at(announced.item, announced.pairs).empty())) {
    return Item::kNone;
  }
  step.announced = announced.item;
  step.end = {announced.next, next_line + announced.line_end, next_line};
  return Item::kStep;
}

}  // namespace dalven::report
