#include "report/markers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "text/text.h"

namespace dalven::report {
namespace {

const std::pair<Marker, std::string_view> kAll[] = {
    {Marker::kName, kNameMarker},
    {Marker::kOldName, kOldNameMarker},
    {Marker::kType, kTypeMarker},
    {Marker::kServer, kServerMarker},
    {Marker::kFlags, kFlagsMarker},
    {Marker::kEntryId, kEntryIdMarker},
    {Marker::kObituary, kObituaryMarker},
    {Marker::kReference, kReferenceMarker},
    {Marker::kMove, kMoveMarker},
};

// The markers held, by text::holds, as the marker texts in a line.
std::string expected(std::string_view item) {
  std::string shown;
  for (const auto& [marker, text] : kAll) {
    if (text::holds(item, text)) shown += "[" + std::string(text) + "]";
  }
  return shown;
}

std::string shown(MarkerSet set) {
  std::string shown;
  for (const auto& [marker, text] : kAll) {
    if (set.holds(marker)) shown += "[" + std::string(text) + "]";
  }
  return shown;
}

void expect_same_as_holds(const std::string& item) {
  // A copy of exactly the item's size, so that a read past its end is
  // caught by the sanitizers.
  std::unique_ptr<char[]> exact(new char[item.size()]);
  std::memcpy(exact.get(), item.data(), item.size());
  std::string_view view(exact.get(), item.size());
  EXPECT_EQ(shown(markers_in(view)), expected(item)) << "[" << item << "]";
  // The indexed test, given where the key pairs start (as the block index
  // tells them for an item of up to 64 bytes).
  if (item.size() <= 64) {
    std::uint64_t starts = 0;
    for (std::size_t i = 0; i + 1 < item.size(); ++i) {
      if (marker_key_pairs().starts(static_cast<unsigned char>(item[i]),
                                    static_cast<unsigned char>(item[i + 1]))) {
        starts |= std::uint64_t{1} << i;
      }
    }
    EXPECT_EQ(shown(markers_at(view, starts)), expected(item))
        << "indexed [" << item << "]";
  }
  static const auto finders = marker_finders_for_tests();
  for (std::size_t way = 0; way < finders.size(); ++way) {
    EXPECT_EQ(shown(finders[way](view)), expected(item))
        << "way " << way << " [" << item << "]";
  }
}

TEST(Markers, FoundWhereverTheyStand) {
  const std::string cases[] = {
      "",
      "D",
      "DN",
      "DN:",
      "RDN:",
      "RDN",
      "xDN:",
      "EID:",
      "EID",
      "Flags",
      "Flag",
      "Type =",
      "Type = ",
      "  Type = 0003 BACKLINK",
      "Backlink: Type = 00000001 INHIBIT_MOVE, ServerID",
      "ServerID = 010000BD",
      "Found obituary at VID: 00054980",
      "Found obituar",
      "XREF: K042 at ID001234",
      "MoveObit ABCDEFGHIJKLMNOPQRSTUVW",
      "Found obituary, EID: ID000001, DN: CN=USER1.O=ORG",
      "TV: 2026/08/07 10:28:06 0004",
      "CN=User3.OU=Test.O=ACME.ACME_TREE",
      "dn: type = serverid flags eid: xref moveobit",  // case counts
      "D N: F lags",
      "RDN:DN:EID:",
  };
  for (const std::string& item : cases) expect_same_as_holds(item);
}

// Every marker at every position of items of every length up to 70, so
// that each falls on every seam and window edge of the bulk test, among
// bytes that start or end markers.
TEST(Markers, SameAsHoldsAtEveryPositionAndLength) {
  const std::string filler = "DTSFEXMRNyelIoR: =";
  for (std::size_t size = 0; size <= 70; ++size) {
    std::string base;
    for (std::size_t i = 0; i < size; ++i)
      base += filler[(i * 7) % filler.size()];
    expect_same_as_holds(base);
    for (const auto& [marker, text] : kAll) {
      for (std::size_t at = 0; at + text.size() <= size; ++at) {
        std::string item = base;
        item.replace(at, text.size(), text);
        expect_same_as_holds(item);
        // Cut off by the item's end.
        if (text.size() > 1) {
          expect_same_as_holds(item.substr(0, at + text.size() - 1));
        }
      }
    }
  }
}

TEST(Markers, SameAsHoldsOnRandomItems) {
  std::mt19937 random(7);
  const std::string pieces[] = {"DN:",
                                "RDN:",
                                "Type = ",
                                "ServerID",
                                "Flags",
                                "EID:",
                                "Found obituary",
                                "XREF",
                                "MoveObit",
                                "D",
                                "N",
                                ":",
                                "T",
                                "y",
                                "F",
                                "o",
                                "l",
                                " ",
                                "x",
                                "Mo",
                                "XR",
                                "EI",
                                "Se"};
  for (int round = 0; round < 20000; ++round) {
    std::string item;
    std::size_t count = random() % 12;
    for (std::size_t i = 0; i < count; ++i) {
      item += pieces[random() % std::size(pieces)];
    }
    expect_same_as_holds(item);
  }
}

}  // namespace
}  // namespace dalven::report
