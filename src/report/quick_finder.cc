#include "report/quick_finder.h"

#include <algorithm>
#include <bit>

#include "report/extractor.h"
#include "report/row_state.h"

namespace dalven::report {

namespace {

// How many windows of the index an item that the quick steps pass over may
// span: longer ones go the general way.
constexpr std::size_t kMostLongItemWindows = 16;

// An item holding any of these announces the item after it.
constexpr bool announces(MarkerSet held) {
  return held.holds(Marker::kServer) || held.holds(Marker::kReference) ||
         held.holds(Marker::kMove);
}

// True when the extractor's cuts of an item of `size` bytes holding `held`
// fail.
constexpr bool cut_fails(MarkerSet held, std::size_t size) {
  return held.holds(Marker::kOldName)
             ? size < kShortestOldNameItem
             : held.holds(Marker::kName) && size < kShortestNameItem;
}

}  // namespace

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
      interrupt_(items.interrupt_flag()),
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
      if (!bytes_.long_item_without_pairs_at(at, kMostLongItemWindows, after,
                                             line_end) ||
          after >= end) {
        return Item::kNone;
      }
      step.end = {after, line + line_end, line};
      return Item::kStep;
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
  // The item lies in the index's window, and so do its blanks.
  const std::uint64_t blanks =
      found.blanks & ((std::uint64_t{1} << item.size()) - 1);
  const auto last_blank =
      static_cast<std::size_t>(63 - std::countl_zero(blanks | 1));
  step.item_ = item;
  step.markers = held;
  step.last_blank = last_blank;
  if (!announces(held)) {
    step.end = {at, line, item_line};
    return Item::kStep;
  }
  // The announced item, which belongs to this one. A server is tested for
  // markers by the general way: one that holds any is left to it, as is an
  // item that announces two.
  if (held.holds(Marker::kServer) + held.holds(Marker::kReference) +
          held.holds(Marker::kMove) >
      1) {
    return Item::kNone;
  }
  text::TextReader::BlockItem announced;
  if (!bytes_.item_at(at, announced, window_) || announced.next >= end ||
      (held.holds(Marker::kServer) && announced.pairs != 0 &&
       !markers_at(announced.item, announced.pairs).empty())) {
    return Item::kNone;
  }
  step.announced = announced.item;
  step.end = {announced.next, line + announced.line_end, line};
  return Item::kStep;
}

}  // namespace dalven::report
