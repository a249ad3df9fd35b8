#include "host/directory_listing.h"

#include <gtest/gtest.h>

#include <string>

namespace dalven::host {
namespace {

TEST(ListingPattern, MatchesWildcardsIgnoringCase) {
  const struct {
    std::string pattern;
    std::string name;
    bool matches;
  } cases[] = {
      {"*.obt", "FS1.OBT", true},
      {"*.obt", "two.dots.obt", true},
      {"*.obt", ".obt", true},
      {"*.OBT", "Mixed.Obt", true},
      {"*.obt", "x.obtx", false},
      {"*.obt", "obt", false},
      {"fs?.obt", "FS1.obt", true},
      {"fs?.obt", "FS10.obt", false},
      {"*", "", true},
      {"", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*.*", "README", false},
      {"*[1].obt", "x[1].OBT", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_matches(c.pattern, c.name), c.matches)
        << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace dalven::host
