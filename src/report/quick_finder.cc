#include "report/quick_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
  room_limit_ = bytes_.end > line_shape::kRoom
                    ? std::min(limit_, bytes_.end - line_shape::kRoom)
                    : 0;
  items_.release_held();
}

QuickFinder::~QuickFinder() {
  if (steps_ == 0) return;
  reader_.take_block_items(taken_.at, taken_.line, taken_.last_line);
  counted_ += steps_;
}

// A quoted item at `at` on line `line` (after its blanks, if any): the bytes
// up to the next quotation mark, within kMostLongItemWindows windows of the
// index and with no stop but commas in them, then blanks, then a comma or a
// CR (with its LF), which is consumed, or else the start of the next item.
// The general way takes it as a step of its own, whatever it holds.
QuickFinder::Item QuickFinder::quoted_step(std::size_t at, std::uint64_t line,
                                           ItemStep& step) {
  const std::size_t end = bytes_.end;
  const text::BlockIndex& index = *bytes_.index;
  const std::size_t quote =
      at + static_cast<std::size_t>(std::countr_one(index.blanks_from(at)));
  if (quote >= end || bytes_.data[quote] != '"') return Item::kNone;
  const std::size_t begin = quote + 1;
  if (begin >= end) return Item::kNone;
  const void* closing = std::memchr(
      bytes_.data + begin, '"',
      std::min(end - begin, kMostLongItemWindows * text::BlockIndex::kWindow));
  if (closing == nullptr) return Item::kNone;
  const auto close =
      static_cast<std::size_t>(static_cast<const char*>(closing) - bytes_.data);
  for (std::size_t from = begin; from < close;
       from += text::BlockIndex::kWindow) {
    std::uint64_t stops = index.stops_from(from);
    if (close - from < text::BlockIndex::kWindow) {
      stops &= (std::uint64_t{1} << (close - from)) - 1;
    }
    for (; stops != 0; stops &= stops - 1) {
      if (bytes_
              .data[from + static_cast<std::size_t>(std::countr_zero(stops))] !=
          ',') {
        return Item::kNone;
      }
    }
  }
  std::size_t after = close + 1;
  for (;;) {
    if (after >= end) return Item::kNone;
    const std::uint64_t blanks = index.blanks_from(after);
    const auto run = static_cast<std::size_t>(std::countr_one(blanks));
    after += run;
    if (run < text::BlockIndex::kWindow) break;
  }
  if (after >= end) return Item::kNone;
  std::uint64_t next_line = line;
  if (bytes_.data[after] == ',') {
    ++after;
  } else if (bytes_.data[after] == '\r') {
    if (after + 1 >= end) return Item::kNone;  // its LF may come next
    after += bytes_.data[after + 1] == '\n' ? 2 : 1;
    ++next_line;
  }
  if (after >= end) return Item::kNone;
  const std::string_view item(bytes_.data + begin, close - begin);
  const MarkerSet held = long_item_markers(item);
  if (cut_fails(held, item.size())) return Item::kNone;
  step.item_ = item;
  step.markers = held;
  step.last_blank = held.holds(Marker::kType) ? last_blank_in(item) : 0;
  return finish_step(after, next_line, line, step);
}

// The step of `step`'s item, whose fields are set, that began on line
// `item_line`: the item after it, at `at` on line `line`, is read with it
// when it announces one.
QuickFinder::Item QuickFinder::finish_step(std::size_t at, std::uint64_t line,
                                           std::uint64_t item_line,
                                           ItemStep& step) {
  const MarkerSet held = step.markers;
  if (!announces(held)) {
    step.end = {at, line, item_line};
    return Item::kStep;
  }
  if (announces_two(held)) return Item::kNone;
  text::TextReader::BlockItem announced;
  if (!bytes_.item_at(at, announced, window_)) {
    return long_announced_step(at, line, step);
  }
  if (announced.next >= bytes_.end ||
      (held.holds(Marker::kServer) && announced.pairs != 0 &&
       !markers_at(announced.item, announced.pairs).empty())) {
    return Item::kNone;
  }
  step.announced = announced.item;
  step.end = {announced.next, line + announced.line_end, line};
  return Item::kStep;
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
      // A quoted item, which the general way takes as a step of its own.
      const auto lead = static_cast<std::size_t>(
          std::countr_one(bytes_.index->blanks_from(at)));
      if (lead < text::BlockIndex::kWindow && at + lead < end &&
          bytes_.data[at + lead] == '"') {
        return quoted_step(at, line, step);
      }
      // An item longer than the index's window, which the general way reads
      // without the index and so takes as a step of its own; one in which
      // no pair starts does nothing there. Noise lines such as rules of
      // dashes are such items.
      std::size_t after = 0;
      bool long_line_end = false;
      if (bytes_.long_item_without_pairs_at(at, kMostLongItemWindows, after,
                                            long_line_end)) {
        if (after >= end) return Item::kNone;
        step.end = {after, line + long_line_end, line};
        return Item::kStep;
      }
      // One in which a pair starts is a step too.
      return long_item_step(at, line, step);
    }
    if (found.next >= end) return Item::kNone;
    at = found.next;
    if (found.pairs != 0) break;
    bool line_end = found.line_end;
    if (!line_end && at < limit_) {
      // The rest of a line of many items, such as a dump of values.
      at = pass_plain_items(at, line_end);
    }
    const std::uint64_t passed_line = line;
    line += line_end;
    if (at >= limit_) return Item::kNone;
    if (line_end && next_line_for_shapes(at)) {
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
  return finish_step(at, line, item_line, step);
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
  return finish_step(found.next, line + found.line_end, line, step);
}

}  // namespace dalven::report
