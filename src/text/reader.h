// Sequential reading of one input file as lines or as comma-separated items.
//
// The data of a file is its bytes up to, and not including, the first byte
// 26 (Ctrl-Z). The reader takes the data in large blocks from its source and
// hands out each line or item as a view of a buffer it reuses, valid until
// the next read. The end of the data is told apart from damage: reading past
// the end throws Failure "input past end of file"; a source that cannot be
// read throws its own Failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/file_system.h"

namespace dalven::text {

inline constexpr std::string_view kPastEndOfFile = "input past end of file";

class TextReader {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  // `name` is the file's name as the program knows it, for failures.
  TextReader(std::unique_ptr<InputSource> source, std::string name);

  // True when no byte of the data is left (also at a byte 26); false when
  // anything is left, even only a line end or blanks.
  bool at_end() { return pos_ == end_ && !fill(); }

  // The next line: bytes up to a carriage return, which is consumed with a
  // line feed that directly follows it. A line feed not preceded by a
  // carriage return belongs to the line, and so does a carriage return that
  // directly follows such a line feed. Bytes 0 are dropped.
  std::string_view read_line();

  // The next item: items are separated by commas and line ends. Leading
  // blanks are skipped; a quoted item runs to the next quotation mark; a
  // plain item runs to a comma or a carriage return and is trimmed.
  std::string_view read_item();

  // True when only blanks (or nothing) are left of the data.
  bool only_blanks_left();

  // The line (counted from 1, by carriage returns) on which the last item or
  // line read began.
  std::uint64_t last_line() const { return last_line_; }

  const std::string& name() const { return name_; }

 private:
  // Makes at least one byte available at pos_; false at the end of the data.
  bool fill();
  [[noreturn]] void fail_past_end() const;
  // Skips blanks; false when the data ends first.
  bool skip_blanks();
  // Consumes a line feed when it is the next byte.
  void consume_line_feed();
  void read_quoted_item();
  void read_plain_item();

  std::unique_ptr<InputSource> source_;
  std::string name_;
  std::vector<char> block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool source_done_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t last_line_ = 1;
  std::string value_;
};

}  // namespace dalven::text
