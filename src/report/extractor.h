// The item field extractor: tests each item of a log for six markers and
// copies the part after a marker into one of the pending fields, where it
// waits until the row writer writes and empties it.
#pragma once

#include <string>
#include <string_view>

#include "report/log_items.h"
#include "report/markers.h"
#include "text/text.h"

namespace dalven::report {

inline constexpr std::string_view kBadMessage = "Bad Message";
inline constexpr std::string_view kIssued = "Issued";
// The type of a damaged message, written as kBadMessage.
inline constexpr std::string_view kNoType = ">>>";

// The cuts the extractor makes in an item that holds a marker. The name
// cut needs an item of at least kShortestNameItem bytes, the old-name cut
// one of kShortestOldNameItem: a shorter one fails.
inline constexpr std::size_t kShortestNameItem = 4;
inline constexpr std::size_t kShortestOldNameItem = 5;
// The cuts are inline, so that the quick steps make them where the item's
// size and places are known at compile time.
// The text from `start` to the end of the item; the item must be longer
// than its bare marker.
inline std::string_view rest_from(std::string_view item, std::size_t start) {
  return text::middle_part(item, start, item.size() - (start - 1));
}
inline std::string_view name_cut(std::string_view item) {
  constexpr std::size_t kNameStart = kShortestNameItem + 1;  // after "DN: "
  return rest_from(item, kNameStart);
}
inline std::string_view old_name_cut(std::string_view item) {
  constexpr std::size_t kOldNameStart = kShortestOldNameItem + 1;  // "RDN: "
  return rest_from(item, kOldNameStart);
}
std::string_view type_cut(std::string_view item);
// The same for an item whose last blank is at `last_blank` (from 0).
inline std::string_view type_cut(std::string_view item,
                                 std::size_t last_blank) {
  std::string_view type = item.substr(last_blank + 1);
  // The text after the last blank has no trailing blank to trim.
  return type == kNoType ? kBadMessage : type;
}
inline std::string_view flags_cut(std::string_view item) {
  constexpr std::size_t kFlagsStart = 13;
  constexpr std::size_t kFlagsLength = 15;
  std::string_view flags = text::trim_right(
      text::trim_left(text::middle_part(item, kFlagsStart, kFlagsLength)));
  return flags.empty() ? kIssued : flags;
}
inline std::string_view entry_id_cut(std::string_view item) {
  constexpr std::size_t kEntryIdStart = 6;
  constexpr std::size_t kEntryIdLength = 8;
  return text::middle_part(item, kEntryIdStart, kEntryIdLength);
}

// One pending field. Most fields are set from the current item and written
// before the next item is read, so the field borrows the item's bytes;
// keep() copies them before anything else is read from the log.
class PendingText {
 public:
  // Takes the bytes of `value`, which stay valid until the next read.
  void borrow(std::string_view value) {
    view_ = value;
    borrowed_ = true;
  }
  // Takes a copy of `value`.
  void assign(std::string_view value) {
    owned_.assign(value);
    view_ = owned_;
    borrowed_ = false;
  }
  // Copies borrowed bytes, so the field outlives the next read.
  void keep() {
    if (borrowed_) assign(view_);
  }
  void clear() {
    view_ = {};
    borrowed_ = false;
  }
  bool empty() const { return view_.empty(); }
  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }

 private:
  std::string_view view_;
  std::string owned_;
  bool borrowed_ = false;
};

// Six texts waiting between the extractor and the row writer, which writes
// them in the step that set them and then clears them. The entry ID is then
// kept in the row state.
struct PendingFields {
  PendingText name;
  PendingText old_name;
  PendingText type;
  PendingText server;
  PendingText flags;
  PendingText entry_id;

  // Before a read that reuses the current item's bytes.
  void keep() {
    for (PendingText* field :
         {&name, &old_name, &type, &server, &flags, &entry_id}) {
      field->keep();
    }
  }
  // After the row writer wrote them.
  void clear() {
    for (PendingText* field :
         {&name, &old_name, &type, &server, &flags, &entry_id}) {
      field->clear();
    }
  }
};

class Extractor {
 public:
  PendingFields& fields() { return fields_; }
  const PendingFields& fields() const { return fields_; }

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
