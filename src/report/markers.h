// The markers the report looks for in an item, and a test that finds which
// of them an item holds in one pass over it. An item holds a marker when the
// marker occurs in it anywhere, byte for byte (text::holds); most items hold
// none, and the pass costs a few instructions per sixteen bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "text/block_index.h"

namespace dalven::report {

// The extractor's markers.
inline constexpr std::string_view kNameMarker = "DN:";
inline constexpr std::string_view kOldNameMarker = "RDN:";
inline constexpr std::string_view kTypeMarker = "Type = ";
inline constexpr std::string_view kServerMarker = "ServerID";
inline constexpr std::string_view kFlagsMarker = "Flags";
inline constexpr std::string_view kEntryIdMarker = "EID:";
// The row writer's markers.
inline constexpr std::string_view kObituaryMarker = "Found obituary";
inline constexpr std::string_view kReferenceMarker = "XREF";
inline constexpr std::string_view kMoveMarker = "MoveObit";

enum class Marker : std::uint8_t {
  kName,
  kOldName,
  kType,
  kServer,
  kFlags,
  kEntryId,
  kObituary,
  kReference,
  kMove,
};

// Each marker is found through two of its bytes, its key pair, at `anchor`.
// "RDN:" is found through the "DN" it holds, so that the pairs to look for
// are eight: DN, Ty, Se, Fl, EI, Fo, XR, Mo.
struct MarkerText {
  Marker marker;
  std::string_view text;
  std::size_t anchor;
  constexpr char first() const { return text[anchor]; }
  constexpr char second() const { return text[anchor + 1]; }
};

inline constexpr MarkerText kMarkerTexts[] = {
    {Marker::kName, kNameMarker, 0},
    {Marker::kOldName, kOldNameMarker, 1},
    {Marker::kType, kTypeMarker, 0},
    {Marker::kServer, kServerMarker, 0},
    {Marker::kFlags, kFlagsMarker, 0},
    {Marker::kEntryId, kEntryIdMarker, 0},
    {Marker::kObituary, kObituaryMarker, 0},
    {Marker::kReference, kReferenceMarker, 0},
    {Marker::kMove, kMoveMarker, 0},
};

// The key pairs, each once: marker_key_pairs(), known at compile time.
constexpr text::BytePairs key_pairs_of_markers() {
  text::BytePairs pairs;
  for (const MarkerText& m : kMarkerTexts) {
    const char pair[2] = {m.first(), m.second()};
    pairs.add(std::string_view(pair, 2));
  }
  return pairs;
}
inline constexpr text::BytePairs kMarkerKeyPairs = key_pairs_of_markers();

// The markers one item holds.
class MarkerSet {
 public:
  constexpr MarkerSet() = default;
  constexpr bool holds(Marker marker) const { return bits_ & bit(marker); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const MarkerSet&) const = default;
  // True when `marker` is the only one held.
  constexpr bool holds_only(Marker marker) const {
    return bits_ == bit(marker);
  }
  constexpr void add(Marker marker) { bits_ |= bit(marker); }
  constexpr void add(MarkerSet other) { bits_ |= other.bits_; }

 private:
  static constexpr std::uint16_t bit(Marker marker) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(marker));
  }
  std::uint16_t bits_ = 0;
};

// The markers that `item` holds: the same as text::holds for each marker.
// Takes the fastest way that the processor offers.
MarkerSet markers_in(std::string_view item);

// The same, for an item in which a key pair (marker_key_pairs()) may start
// only where `starts` has a bit (bit i for byte i).
MarkerSet markers_at(std::string_view item, std::uint64_t starts);

// Two bytes of each marker, one of which every item that holds a marker
// holds: an item in which none of these pairs starts holds no marker.
const text::BytePairs& marker_key_pairs();

// Every way of markers_in that this processor can take, the plain one-byte-
// at-a-time way first; for tests that compare them.
std::vector<MarkerSet (*)(std::string_view)> marker_finders_for_tests();

}  // namespace dalven::report
