// The log table: numbered pairs (server name, log name) in listing order,
// filled by discovery and walked by the report. Entries are numbered from 1.
// All names share one buffer, so an entry costs a few dozen bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dalven::discovery {

struct LogEntry {
  std::string_view server_name;
  std::string_view log_name;
};

class LogTable {
 public:
  void add(std::string_view server_name, std::string_view log_name);
  std::size_t count() const { return bounds_.size(); }
  // Entry `number`, from 1 to count(). The views stay valid until the next
  // add().
  LogEntry entry(std::size_t number) const;

 private:
  struct Bounds {
    std::size_t server_begin;
    std::size_t log_begin;
    std::size_t log_end;
  };
  std::string names_;
  std::vector<Bounds> bounds_;
};

}  // namespace dalven::discovery
