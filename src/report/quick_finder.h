// The quick way of finding the row writer's steps: on the items as they lie
// in the reader's indexed block, with the index's bits loaded once per 64
// bytes and the lines of a common shape (line_shapes.h) matched whole. It
// finds a step only where the general way would find the same items with
// the same cuts; the first step it cannot vouch for (an item the index does
// not give whole, one that would fail, the end of the bytes in hand, or the
// chunk's stop) it leaves to the general way with nothing of it consumed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "report/extractor.h"
#include "report/line_shapes.h"
#include "report/log_items.h"
#include "report/markers.h"
#include "text/reader.h"

namespace dalven::report {

// The lowest bit set of `bits` alone.
constexpr std::uint64_t lowest_bit(std::uint64_t bits) {
  return bits & (~bits + 1);
}

class QuickFinder {
 public:
  // Finds steps from the reader's position of `items`, reading no item from
  // position `stop` of the log on; `counted` grows by the steps taken.
  QuickFinder(LogItems& items, std::uint64_t stop, std::uint64_t& counted);
  // Hands the reader the position after the steps taken, also when one
  // of their writes failed.
  ~QuickFinder();
  QuickFinder(const QuickFinder&) = delete;
  QuickFinder& operator=(const QuickFinder&) = delete;

  // Hands `take` each step found, one after the other, as a finder whose
  // item is found; throws when the interrupt is set (looked at every
  // kBytesBetweenLooks bytes of the log or so, and between the items that
  // find_item() passes).
  template <class Take>
  void take_steps(Take&& take);
  std::uint64_t steps() const { return steps_; }

 private:
  // Where a step's items end.
  struct End {
    std::size_t at;
    std::uint64_t line;
    std::uint64_t last_line;
  };
  // A step found item by item: its item, the markers it holds, the last
  // blank in it and the item it announces; its fields are cut when the row
  // writer asks for them.
  struct ItemStep {
    // The items lie in the bytes in hand, which stay as long as the quick
    // steps do.
    static constexpr bool kBytesStay = true;
    MarkerSet markers;  // of the item
    std::string_view item_;
    std::size_t last_blank = 0;
    std::string_view announced;
    End end;

    bool found() const { return true; }
    // After a "ServerID", the server's: none.
    MarkerSet held() const {
      return markers.holds(Marker::kServer) ? MarkerSet() : markers;
    }
    std::string_view item() const { return item_; }
    std::string_view next_after(std::string_view) const { return announced; }
    // The fields, cut as the row writer asks for them.
    std::string_view name() const;
    std::string_view old_name() const;
    std::string_view type() const;
    std::string_view flags() const;
    std::string_view server() const;
    std::string_view entry_id() const;
  };
  // Step T of a line of shape S of kLineShapes, its markers known at
  // compile time.
  template <std::size_t S, std::size_t T>
  struct ShapeStep;
  // What became of a line tried as a shape: not that shape, its steps
  // taken, or its steps taken up to one left to the general way.
  enum class Line { kNone, kTaken, kStopped };

  // Written where it is called: into the loop for the first shapes of the
  // table, into its group's function for the others.
  template <std::size_t S, class Take>
  [[gnu::always_inline]] inline Line take_line(Take& take);
  // The first shapes of the table, the commonest, are tried by the loop
  // itself: a call for each of their lines would cost a fair part of what
  // matching the line does.
  static constexpr std::size_t kShapesInLoop = 2;
  // Whether head group G holds a shape that the loop does not try itself.
  static constexpr bool group_has_table_shapes(std::size_t group) {
    for (std::size_t s = kShapesInLoop; s < std::size(kLineShapes); ++s) {
      if (line_shape::kHeadGroups.of_shape[s] == group) return true;
    }
    return false;
  }
  // Tries the shapes of head group G (line_shape::kHeadGroups) in turn,
  // but those that the loop tries itself; out of line, so that the loop
  // stays small and each group's steps are written into a function of
  // their own whole.
  template <std::size_t G, class Take>
  [[gnu::noinline]] static Line take_group_line(QuickFinder& finder, Take& take,
                                                std::uint64_t head);
  // Hands `take` a step found item by item, out of line: such steps are
  // few, and the code that takes one is large.
  template <class Take>
  [[gnu::noinline]] static void take_item_step(Take& take,
                                               const ItemStep& step) {
    take(step);
  }
  // What find_item() found: a step, a line of items that hold no marker
  // passed over (the line after it may be of a shape), or nothing it can
  // take (the rest is left to the general way).
  enum class Item { kStep, kPassedLine, kNone };
  // The next step item by item.
  Item find_item(ItemStep& step);
  [[gnu::always_inline]] inline std::size_t pass_plain_items(
      std::size_t at, bool& line_end) const;
  Item finish_step(std::size_t at, std::uint64_t line, std::uint64_t item_line,
                   ItemStep& step);
  [[gnu::noinline]] Item quoted_step(std::size_t at, std::uint64_t line,
                                     ItemStep& step);
  [[gnu::noinline]] Item long_item_step(std::size_t at, std::uint64_t line,
                                        ItemStep& step);
  [[gnu::noinline]] Item long_announced_step(std::size_t at, std::uint64_t line,
                                             ItemStep& step);
  bool long_item_at(std::size_t at, text::TextReader::BlockItem& found) const;
  MarkerSet long_item_markers(std::string_view item) const {
    return line_shape::long_item_markers(bytes_, item);
  }
  [[gnu::always_inline]] inline bool next_line_for_shapes(std::size_t at) const;
  void check_interrupt() const {
    if (*interrupt_) items_.check_interrupt();
  }
  void taken(const End& end) {
    taken_ = end;
    ++steps_;
  }

  LogItems& items_;
  text::TextReader& reader_;
  const text::TextReader::IndexedBytes bytes_;
  std::size_t limit_;  // items are read only from positions below it
  // Below it, items may be read and every shape has room.
  std::size_t room_limit_;
  // Below it too, the interrupt need not be looked at yet: the steps look at
  // it once in about a KiB of the log (some fifteen lines), not at every
  // line, a test that each line makes anyway.
  static constexpr std::size_t kBytesBetweenLooks = 1024;
  std::size_t shapes_limit_ = 0;
  // The flag that check_interrupt() tests, one never raised when there is
  // none: one load per look.
  const InterruptFlag* interrupt_;
  std::uint64_t& counted_;
  // After the steps taken.
  End taken_;
  std::uint64_t steps_ = 0;
  text::TextReader::IndexWindow window_;
};

// Which fields the extractor cuts from an item that holds `held`: a
// server stands for the item after it, which holds no marker here, and
// gives no flags or entry ID.
struct Cuts {
  bool name = false;
  bool old_name = false;
  bool type = false;
  bool flags = false;
  bool server = false;
  bool entry_id = false;
};
constexpr Cuts cuts_of(MarkerSet held) {
  Cuts cuts;
  cuts.old_name = held.holds(Marker::kOldName);
  cuts.name = held.holds(Marker::kName) && !cuts.old_name;
  cuts.type = held.holds(Marker::kType);
  cuts.server = held.holds(Marker::kServer);
  cuts.flags = held.holds(Marker::kFlags) && !cuts.server;
  cuts.entry_id = held.holds(Marker::kEntryId) && !cuts.server;
  return cuts;
}

inline std::string_view QuickFinder::ItemStep::name() const {
  return cuts_of(markers).name ? name_cut(item_) : std::string_view();
}
inline std::string_view QuickFinder::ItemStep::old_name() const {
  return cuts_of(markers).old_name ? old_name_cut(item_) : std::string_view();
}
inline std::string_view QuickFinder::ItemStep::type() const {
  return cuts_of(markers).type ? type_cut(item_, last_blank)
                               : std::string_view();
}
inline std::string_view QuickFinder::ItemStep::flags() const {
  return cuts_of(markers).flags ? flags_cut(item_) : std::string_view();
}
inline std::string_view QuickFinder::ItemStep::server() const {
  return cuts_of(markers).server ? announced : std::string_view();
}
inline std::string_view QuickFinder::ItemStep::entry_id() const {
  return cuts_of(markers).entry_id ? entry_id_cut(item_) : std::string_view();
}

// Passes the items from `at` on that the general way passes one by one:
// plain items in which no pair starts, with no quotation mark or tab at
// their start, each ending at a comma or CR within its window of the
// index; a window of them at a time. Gives the position of the first item
// it does not pass (`at` when none), or the position after the line end
// that ends the last one it passes (`line_end` then set). The caller looks
// at the limit: an item passed from it on gives a position past it.
inline std::size_t QuickFinder::pass_plain_items(std::size_t at,
                                                 bool& line_end) const {
  const std::size_t end = bytes_.end;
  const text::BlockIndex& index = *bytes_.index;
  line_end = false;
  for (;;) {
    const std::size_t from = at & ~std::size_t{7};
    const text::BlockIndex::Bits bits = index.bits_at(from);
    const std::size_t shift = at - from;
    const std::uint64_t stops = bits.stops >> shift;
    const std::uint64_t pairs = bits.pairs >> shift;
    // The first item holds a pair: nothing to pass here.
    if (stops == 0 || (pairs & (lowest_bit(stops) - 1)) != 0) return at;
    // The items up to the first stop that is no comma: up to a CR with it,
    // up to the one it ends otherwise; all the window's items when it has
    // commas only.
    std::uint64_t taken = stops;
    bool cr = false;
    for (std::uint64_t left = stops; left != 0; left &= left - 1) {
      const std::size_t p = static_cast<std::size_t>(std::countr_zero(left));
      const char c = bytes_.data[at + p];
      if (c == ',') continue;
      cr = c == '\r';
      const std::uint64_t stop = lowest_bit(left);
      taken = stops & (cr ? (stop << 1) - 1 : stop - 1);
      break;
    }
    if (taken == 0) return at;
    const std::size_t last =
        63 - static_cast<std::size_t>(std::countl_zero(taken));
    const std::uint64_t range = (std::uint64_t{2} << last) - 1;
    // Where each item begins, and its first byte after its blanks.
    const std::uint64_t begins = ((taken << 1) | 1) & range;
    const std::uint64_t blanks = (bits.blanks >> shift) & range;
    const std::uint64_t firsts = (blanks + begins) & ~blanks & range;
    const std::size_t next = at + last + 1;
    if ((pairs & range) != 0 || next >= end) return at;
    // An item that begins with a quotation mark or a tab is no plain item
    // of the index.
    for (std::uint64_t left = firsts; left != 0; left &= left - 1) {
      const char first =
          bytes_.data[at + static_cast<std::size_t>(std::countr_zero(left))];
      if (first == '"' || first == '\t') return at;
    }
    if (cr) {
      line_end = true;
      return bytes_.data[next] == '\n' ? next + 1 : next;
    }
    at = next;
    check_interrupt();
  }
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

template <std::size_t S, std::size_t T>
struct QuickFinder::ShapeStep {
  static constexpr const LineShape& kShape = kLineShapes[S];
  static constexpr LineShape::Step kStep = kShape.steps[T];
  static constexpr LineShape::Item kItem = kShape.items[kStep.item];
  static constexpr bool kAnnounces = kStep.last_item != kStep.item;
  static constexpr bool kBytesStay = true;  // as ItemStep's

  const ShapeMatch& match;
  const char* data;

  std::string_view item_at(const LineShape::Item& item) const {
    const std::size_t begin = match.at(item.begin);
    return {data + begin, match.at(item.end) - begin};
  }
  bool found() const { return true; }
  // After a "ServerID", the server's: none.
  static constexpr MarkerSet held() {
    return kItem.markers.holds(Marker::kServer) ? MarkerSet() : kItem.markers;
  }
  std::string_view item() const { return item_at(kItem); }
  std::string_view next_after(std::string_view) const {
    return item_at(kShape.items[kStep.last_item]);
  }
  // The fields the step has, and none of the others: the row writer's
  // tests of those are known at compile time.
  static constexpr Cuts kCuts = cuts_of(kItem.markers);
  std::string_view name() const {
    if constexpr (kCuts.name) return name_cut(item());
    return {};
  }
  std::string_view old_name() const {
    if constexpr (kCuts.old_name) return old_name_cut(item());
    return {};
  }
  std::string_view type() const {
    if constexpr (kCuts.type) {
      return type_cut(item(),
                      match.at(kItem.last_blank) - match.at(kItem.begin));
    }
    return {};
  }
  std::string_view flags() const {
    if constexpr (kCuts.flags) return flags_cut(item());
    return {};
  }
  std::string_view server() const {
    if constexpr (kCuts.server) return next_after({});
    return {};
  }
  std::string_view entry_id() const {
    if constexpr (kCuts.entry_id) return entry_id_cut(item());
    return {};
  }
  // Where the item that holds its marker is read from (after the stop of
  // the one before, and the LF after a CR), and where its items end: the
  // shape begins on line `line`.
  std::size_t from() const {
    if constexpr (kStep.item == 0) {
      return match.starts[0];
    } else {
      constexpr LineShape::Item kBefore = kShape.items[kStep.item - 1];
      return match.at(kShape.stops[kStep.item - 1]) + 1 + kBefore.ends_line;
    }
  }
  End end(std::uint64_t line) const {
    constexpr LineShape::Item kLast = kShape.items[kStep.last_item];
    const std::size_t stop = match.at(kShape.stops[kStep.last_item]);
    return {stop + 1 + kLast.ends_line, line + kLast.line + kLast.ends_line,
            line + kLast.line};
  }
};

template <std::size_t S, class Take>
QuickFinder::Line QuickFinder::take_line(Take& take) {
  static constexpr const LineShape& shape = kLineShapes[S];
  ShapeMatch match;
  if (!match_shape<S>(bytes_, taken_.at, match)) return Line::kNone;
  const std::uint64_t line = taken_.line;
  // The steps up to step T taken: their end and count are handed on once,
  // when the line's steps end, stop or one of their writes fails. (Both
  // lambdas always inline: each step's code stays in the line's own.)
  const auto taken_up_to = [&]<std::size_t T>(
      std::integral_constant<std::size_t, T>) __attribute__((always_inline)) {
    taken_ = ShapeStep<S, T>{match, bytes_.data}.end(line);
    steps_ += T + 1;
  };
  bool stopped = false;
  const auto take_step = [&]<std::size_t T>(
      std::integral_constant<std::size_t, T>) __attribute__((always_inline)) {
    const ShapeStep<S, T> step{match, bytes_.data};
    // The step reads its items up to its marker's from positions below the
    // limit, as the general way does, then the one it announces. A step
    // read from the line's start is: lines are tried only below it.
    constexpr bool kFromLineStart = ShapeStep<S, T>::kStep.item == 0;
    if (!kFromLineStart && step.from() >= limit_) {
      if constexpr (T > 0) {
        taken_up_to(std::integral_constant<std::size_t, T - 1>());
      }
      stopped = true;
      return false;
    }
    try {
      take(step);
    } catch (...) {
      if constexpr (T > 0) {
        taken_up_to(std::integral_constant<std::size_t, T - 1>());
      }
      throw;
    }
    return true;
  };
  [&]<std::size_t... T>(std::index_sequence<T...>) {
    (take_step(std::integral_constant<std::size_t, T>()) && ...);
  }
  (std::make_index_sequence<shape.step_count>());
  if (stopped) return Line::kStopped;
  taken_up_to(std::integral_constant<std::size_t, shape.step_count - 1>());
  // Items after the last step hold no marker ("   Type = 0001 DEAD," ends
  // with an empty one): they are passed to the line end as find_item()
  // passes such items, which the general way reads in its next step.
  constexpr std::size_t kLast = shape.steps[shape.step_count - 1].last_item;
  if constexpr (kLast + 1 < shape.item_count) {
    constexpr std::size_t kLastLine = shape.items[shape.item_count - 1].line;
    const std::size_t after = match.starts[shape.piece_count] + 2;
    if (after < limit_ && next_line_for_shapes(after)) {
      taken_ = {after, line + kLastLine + 1, line + kLastLine};
    }
  }
  return Line::kTaken;
}

template <std::size_t G, class Take>
QuickFinder::Line QuickFinder::take_group_line(QuickFinder& finder, Take& take,
                                               std::uint64_t head) {
  Line line = Line::kNone;
  const auto try_shape =
      [&]<std::size_t S>(std::integral_constant<std::size_t, S>) {
        if constexpr (S >= kShapesInLoop &&
                      line_shape::kHeadGroups.of_shape[S] == G) {
          constexpr LineShape::Piece first = kLineShapes[S].pieces[0];
          if ((head & first.masks[0]) == first.bytes[0]) {
            line = finder.take_line<S>(take);
          }
        }
        return line == Line::kNone;
      };
  [&]<std::size_t... S>(std::index_sequence<S...>) {
    (try_shape(std::integral_constant<std::size_t, S>()) && ...);
  }
  (std::make_index_sequence<std::size(kLineShapes)>());
  return line;
}

template <class Take>
void QuickFinder::take_steps(Take&& take) {
  for (;;) {
    // Most lines lie below both bounds and the next look at the interrupt:
    // one test for the three.
    const bool below_both = taken_.at < shapes_limit_;
    if (!below_both) {
      check_interrupt();
      if (taken_.at >= limit_) return;
      shapes_limit_ = std::min(room_limit_, taken_.at + kBytesBetweenLooks);
    }
    // Near the end of the bytes in hand, lines are taken item by item.
    Line line = Line::kNone;
    if (below_both || bytes_.end - taken_.at > line_shape::kRoom) {
      // A shape is tried only where its first eight bytes are: the first
      // shape of the table here, the others by the group that one byte of
      // them picks (the loop's own shapes of the group here too).
      const std::uint64_t head = line_shape::load_word(bytes_.data + taken_.at);
      const auto head_is = [head]<std::size_t S>() {
        constexpr LineShape::Piece kFirst = kLineShapes[S].pieces[0];
        return (head & kFirst.masks[0]) == kFirst.bytes[0];
      };
      if (head_is.template operator()<0>()) line = take_line<0>(take);
      using Taker = Line (*)(QuickFinder&, Take&, std::uint64_t);
      static constexpr auto kTakers =
          []<std::size_t... G>(std::index_sequence<G...>) {
        return std::array<Taker, sizeof...(G) + 1>{
            (group_has_table_shapes(G) ? &take_group_line<G, Take>
                                       : nullptr)...,
            nullptr};
      }
      (std::make_index_sequence<line_shape::kHeadGroups.count>());
      if (line == Line::kNone) {
        const auto value = static_cast<unsigned char>(
            bytes_.data[taken_.at + line_shape::kHeadGroups.byte]);
        const std::size_t group = line_shape::kHeadGroups.of_value[value];
        const auto try_in_loop =
            [&]<std::size_t S>(std::integral_constant<std::size_t, S>) {
              if constexpr (S != 0) {
                if (line == Line::kNone &&
                    group == line_shape::kHeadGroups.of_shape[S] &&
                    head_is.template operator()<S>()) {
                  line = take_line<S>(take);
                }
              }
            };
        [&]<std::size_t... S>(std::index_sequence<S...>) {
          (try_in_loop(std::integral_constant<std::size_t, S>()), ...);
        }
        (std::make_index_sequence<kShapesInLoop>());
        const Taker taker = kTakers[group];
        if (line == Line::kNone && taker != nullptr) {
          line = taker(*this, take, head);
        }
      }
    }
    if (line == Line::kStopped) return;
    if (line == Line::kTaken) continue;
    // A line of plain items that hold no marker (most noise lines) is
    // passed whole, as find_item() would pass it.
    bool line_end = false;
    const std::size_t passed = pass_plain_items(taken_.at, line_end);
    if (line_end && passed < limit_ && next_line_for_shapes(passed)) {
      taken_ = {passed, taken_.line + 1, taken_.line};
      continue;
    }
    ItemStep step;
    const Item item = find_item(step);
    if (item == Item::kNone) return;
    if (item == Item::kPassedLine) continue;
    take_item_step(take, step);
    taken(step.end);
  }
}

}  // namespace dalven::report
