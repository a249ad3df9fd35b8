// The quick way of finding the row writer's steps: on the items as they lie
// in the reader's indexed block, with the index's bits loaded once per 64
// bytes and the lines of a common shape (line_shapes.h) matched whole. It
// finds a step only where the general way would find the same items with
// the same cuts; the first step it cannot vouch for (an item the index does
// not give whole, one that would fail, the end of the bytes in hand, or the
// chunk's stop) it leaves to the general way with nothing of it consumed.
#pragma once

#include <cstdint>
#include <string_view>

#include "report/line_shapes.h"
#include "report/log_items.h"
#include "report/markers.h"
#include "text/reader.h"

namespace dalven::report {

class QuickFinder {
 public:
  // The fields of a step's items, as the extractor would cut them.
  struct Fields {
    std::string_view name;
    std::string_view old_name;
    std::string_view type;
    std::string_view flags;
    std::string_view server;
    std::string_view entry_id;
  };

  // Finds steps from the reader's position of `items`, reading no item from
  // position `stop` of the log on; `counted` grows by the steps taken.
  QuickFinder(LogItems& items, std::uint64_t stop, std::uint64_t& counted);
  // Hands the reader the position after the steps taken, also when one
  // of their writes failed.
  ~QuickFinder();
  QuickFinder(const QuickFinder&) = delete;
  QuickFinder& operator=(const QuickFinder&) = delete;

  // Counts the step found before as taken and finds the next one; false
  // when that one is left to the general way. Throws when the interrupt
  // is set.
  bool next();
  std::uint64_t steps() const { return steps_; }

  // The step found, as the row writer takes it.
  bool found() const { return true; }
  MarkerSet held() const { return held_; }
  std::string_view item() const { return item_; }
  const Fields& fields() const { return fields_; }
  std::string_view next_after(std::string_view) const { return announced_; }

 private:
  // Where a step's items end.
  struct End {
    std::size_t at;
    std::uint64_t line;
    std::uint64_t last_line;
  };
  bool find_in_shape();
  bool find_item();
  // Takes `item`, holding `held`, whose last blank is at `last_blank`, as
  // the next step; `announced` is the item after it when it announces one.
  void take(std::string_view item, MarkerSet held, std::size_t last_blank,
            std::string_view announced, End end);
  void check_interrupt() const {
    if (interrupt_ && *interrupt_) items_.check_interrupt();
  }

  LogItems& items_;
  text::TextReader& reader_;
  const text::TextReader::IndexedBytes bytes_;
  std::size_t limit_;  // items are read only from positions below it
  const InterruptFlag* interrupt_;
  std::uint64_t& counted_;
  // After the steps taken.
  End taken_;
  std::uint64_t steps_ = 0;
  // The step found.
  bool found_ = false;
  End found_end_{};
  MarkerSet held_;
  std::string_view item_;
  std::string_view announced_;
  Fields fields_;
  // The line of a shape in hand, and its next step.
  const LineShape* shape_ = nullptr;
  ShapeMatch match_{};
  std::size_t shape_step_ = 0;
  text::TextReader::IndexWindow window_;
};

}  // namespace dalven::report
