#include "report/extractor.h"

#include "text/text.h"

namespace dalven::report {

namespace {

constexpr std::size_t kNameStart = kShortestNameItem + 1;        // after "DN: "
constexpr std::size_t kOldNameStart = kShortestOldNameItem + 1;  // "RDN: "
constexpr std::size_t kFlagsStart = 13;
constexpr std::size_t kFlagsLength = 15;
constexpr std::size_t kEntryIdStart = 6;
constexpr std::size_t kEntryIdLength = 8;

// The text from `start` to the end of the item; the item must be longer
// than its bare marker.
std::string_view rest_from(std::string_view item, std::size_t start) {
  return text::middle_part(item, start, item.size() - (start - 1));
}

}  // namespace

std::string_view name_cut(std::string_view item) {
  return rest_from(item, kNameStart);
}

std::string_view old_name_cut(std::string_view item) {
  return rest_from(item, kOldNameStart);
}

std::string_view type_cut(std::string_view item) {
  return type_cut(item, item.rfind(' '));  // the marker ends with a blank
}

std::string_view flags_cut(std::string_view item) {
  std::string_view flags = text::trim_right(
      text::trim_left(text::middle_part(item, kFlagsStart, kFlagsLength)));
  return flags.empty() ? kIssued : flags;
}

std::string_view entry_id_cut(std::string_view item) {
  return text::middle_part(item, kEntryIdStart, kEntryIdLength);
}

std::string_view Extractor::extract(std::string_view item, LogItems& items) {
  MarkerSet held = items.markers(item);
  markers_ = held;
  if (held.empty()) return item;  // most items
  bool holds_name = held.holds(Marker::kName);
  bool holds_old_name = held.holds(Marker::kOldName);

  if (holds_name && !holds_old_name) {
    if (item.size() < kShortestNameItem) {
      items.fail(item, "has no name after \"DN:\"");
    }
    fields_.name.borrow(name_cut(item));
  }
  if (holds_old_name) {
    if (item.size() < kShortestOldNameItem) {
      items.fail(item, "has no name after \"RDN:\"");
    }
    fields_.old_name.borrow(old_name_cut(item));
  }
  if (held.holds(Marker::kType)) {
    fields_.type.borrow(type_cut(item));
  }
  if (held.holds(Marker::kServer)) {
    // The next read reuses the reader's buffer: the item's bytes are kept
    // where they are, or else the fields copied.
    if (!items.hold(item)) fields_.keep();
    item = items.next_after(item, kServerMarker);
    fields_.server.borrow(item);
    held = markers_ = items.markers(item);
  }
  if (held.holds(Marker::kFlags)) {
    fields_.flags.borrow(flags_cut(item));
  }
  if (held.holds(Marker::kEntryId)) {
    fields_.entry_id.borrow(entry_id_cut(item));
  }
  return item;
}

}  // namespace dalven::report
