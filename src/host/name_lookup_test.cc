#include "host/name_lookup.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace dalven::host {
namespace {

// Both separators cut, and every empty part is kept: an empty first part
// is what marks a name from the root.
TEST(NameLookup, SplitComponentsKeepsEveryPartBetweenSeparators) {
  const struct {
    std::string_view name;
    std::vector<std::string_view> components;
  } cases[] = {
      {"FS1.OBT", {"FS1.OBT"}},
      {"", {""}},
      {"LOGS/FS1.OBT", {"LOGS", "FS1.OBT"}},
      {"LOGS\\FS1.OBT", {"LOGS", "FS1.OBT"}},
      {"A/B\\C", {"A", "B", "C"}},
      {"/FS1.OBT", {"", "FS1.OBT"}},
      {"\\FS1.OBT", {"", "FS1.OBT"}},
      {"LOGS/", {"LOGS", ""}},
      {"A//B", {"A", "", "B"}},
      {"/", {"", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_components(c.name), c.components) << c.name;
  }
}

}  // namespace
}  // namespace dalven::host
