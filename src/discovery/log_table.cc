/*
 * Keeps each name as offsets into one growing buffer and cuts views from it on request; offsets
 * stay right when the buffer moves as it grows.
 */
#include "discovery/log_table.h"

namespace dalven::discovery {

void LogTable::add(std::string_view server_name, std::string_view log_name,
                   std::optional<std::uint64_t> size,
                   text::LineEnds line_ends) {
  Bounds b;
  b.size = size;
  b.line_ends = line_ends;
  b.server_begin = names_.size();
  names_ += server_name;
  b.log_begin = names_.size();
  names_ += log_name;
  b.log_end = names_.size();
  bounds_.push_back(b);
}

LogEntry LogTable::entry(std::size_t number) const {
  // Number 0 wraps to the largest size_t, so at() throws std::out_of_range for it too.
  const Bounds& b = bounds_.at(number - 1);
  std::string_view names = names_;
  return {names.substr(b.server_begin, b.log_begin - b.server_begin),
          names.substr(b.log_begin, b.log_end - b.log_begin), b.size,
          b.line_ends};
}

}  // namespace dalven::discovery
