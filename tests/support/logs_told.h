// A report progress that keeps every log it is told of, in order: what
// tests read back instead of the console's line per log.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report/report.h"

namespace dalven::report {

class LogsTold : public ReportProgress {
 public:
  // Server name and log name of each log told.
  using Told = std::vector<std::pair<std::string, std::string>>;

  void log_started(const discovery::LogEntry& entry) override {
    told_.emplace_back(entry.server_name, entry.log_name);
  }
  const Told& told() const { return told_; }

 private:
  Told told_;
};

}  // namespace dalven::report
