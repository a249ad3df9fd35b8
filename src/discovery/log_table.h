// The log table: numbered pairs (server name, log name) in listing order,
// filled by discovery and walked by the report. Entries are numbered from 1.
// All names share one buffer, so an entry costs a few dozen bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/line_ends.h"

namespace dalven::discovery {

struct LogEntry {
  std::string_view server_name;
  std::string_view log_name;
  // The size discovery saw, when it read the log as a regular file ahead of
  // its turn; a hint only, as the log may change before the report.
  std::optional<std::uint64_t> size;
  // How discovery's read of its header read its line ends; a hint too.
  text::LineEnds line_ends = text::LineEnds::kNotSeen;
};

class LogTable {
 public:
  void add(std::string_view server_name, std::string_view log_name,
           std::optional<std::uint64_t> size = std::nullopt,
           text::LineEnds line_ends = text::LineEnds::kNotSeen);
  std::size_t count() const { return bounds_.size(); }
  // Entry `number`, from 1 to count(). The views stay valid until the next
  // add().
  LogEntry entry(std::size_t number) const;

 private:
  struct Bounds {
    std::size_t server_begin;
    std::size_t log_begin;
    std::size_t log_end;
    std::optional<std::uint64_t> size;
    text::LineEnds line_ends;
  };
  std::string names_;
  std::vector<Bounds> bounds_;
};

}  // namespace dalven::discovery
