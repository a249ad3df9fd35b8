// The item field extractor: tests each item of a log for six markers and
// copies the part after a marker into one of the pending fields, where it
// waits until the row writer writes and empties it.
#pragma once

#include <string>
#include <string_view>

#include "report/log_items.h"
#include "report/markers.h"

namespace dalven::report {

inline constexpr std::string_view kBadMessage = "Bad Message";
inline constexpr std::string_view kIssued = "Issued";

// Six texts waiting between the extractor and the row writer. They live for
// the whole run and are never reset between items or logs.
struct PendingFields {
  std::string name;
  std::string old_name;
  std::string type;
  std::string server;
  std::string flags;
  std::string entry_id;
};

class Extractor {
 public:
  PendingFields& fields() { return fields_; }

  // Updates the pending fields from `item`. An item holding "ServerID" makes
  // it read the next item of the log, which then replaces the current item:
  // the result is the current item after extraction.
  std::string_view extract(std::string_view item, LogItems& items);

  // The markers that the item the last extract() returned holds.
  MarkerSet markers() const { return markers_; }

 private:
  PendingFields fields_;
  MarkerSet markers_;
};

}  // namespace dalven::report
