// The items of the log being reported, read one after the other from the log
// file. Some items announce that the next item belongs to them ("ServerID",
// "XREF", "MoveObit"); reading that next item fails with a message that
// names the log, the announcing item and its line when the log ends first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/markers.h"
#include "text/files.h"

namespace dalven::report {

class LogItems {
 public:
  // The log open as the log file of `files`, whose interrupt is tested
  // before every read.
  LogItems(text::Files& files, std::string_view log_name);
  // The log as `reader` reads it, in memory.
  LogItems(text::TextReader& reader, std::string_view log_name);

  // True when nothing but blanks is left of the log.
  bool at_end() { return reader_.only_blanks_left(); }
  // The next item; a view valid until the next read.
  std::string_view next() {
    check_interrupt();
    return reader_.read_item();
  }
  // Throws when the interrupt is set, as every read does first.
  void check_interrupt() const {
    if (files_) files_->check_interrupt();
  }
  // The flag check_interrupt() tests, when there is one: for a caller that
  // tests it before many reads of its own.
  const InterruptFlag* interrupt_flag() const {
    return files_ ? files_->interrupt_flag() : nullptr;
  }
  // The next item that may hold a marker: the items before it that surely
  // hold none are read and passed over, as long as the log goes on and no
  // item would be read from position `stop` on. Nothing when the log or
  // that stretch ends first.
  std::optional<std::string_view> next_that_may_hold_markers(
      std::uint64_t stop = UINT64_MAX) {
    for (;;) {
      std::string_view item = next();
      std::optional<std::uint64_t> starts = reader_.pair_starts(item);
      if (!starts || *starts != 0) return item;
      if (reader_.at_end() || reader_.position() >= stop) return std::nullopt;
    }
  }
  // The markers that `item` holds; quickest for the item just read.
  MarkerSet markers(std::string_view item) const {
    if (std::optional<std::uint64_t> starts = reader_.pair_starts(item)) {
      return *starts == 0 ? MarkerSet{} : markers_at(item, *starts);
    }
    return markers_in(item);
  }
  // The item after `current`, which holds `marker`.
  std::string_view next_after(std::string_view current,
                              std::string_view marker);
  // Throws the failure for an item that breaks the rules of its marker.
  [[noreturn]] void fail(std::string_view current, std::string_view problem);

  // Keeps the bytes of the item last read, of which `item` is a part, valid
  // until release_held(), when the reader can hand them over without a
  // copy (a long item is then held once); false when it cannot.
  bool hold(std::string_view item) {
    std::optional<text::ItemBytes> bytes = reader_.take_item_bytes(item);
    if (!bytes) return false;
    held_.push_back(std::move(*bytes));
    return true;
  }
  void release_held() { held_.clear(); }

  std::uint64_t line() const { return reader_.last_line(); }
  text::TextReader& reader() { return reader_; }
  const std::string& log_name() const { return log_name_; }

 private:
  text::Files* files_;
  text::TextReader& reader_;
  std::string log_name_;
  std::vector<text::ItemBytes> held_;
};

}  // namespace dalven::report
