#include "report/extractor.h"

#include "text/text.h"

namespace dalven::report {

std::string_view type_cut(std::string_view item) {
  return type_cut(item, item.rfind(' '));  // the marker ends with a blank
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
