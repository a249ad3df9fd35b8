/*
 * Checks the built-in listing below the level of the command line: first the wildcard matching
 * alone, then listings written for temporary folders and read back from the disk as text. The
 * listing tests look for exact columns, so a change of layout shows up here just as a wrong count,
 * size or time does.
 */
#include "host/directory_listing.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/test_folder.h"

namespace dalven::host {
namespace {

TEST(ListingPattern, MatchesWildcardsIgnoringCase) {
  // The dot is matched like any other character, so *.* needs one in the name and README does not
  // match; brackets stand for themselves, and * also takes an empty run, as in .obt.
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

// A folder big enough that the status of its files is taken by several
// threads lists every regular file once, in name order, with its own size;
// a dangling link and a subfolder are left out.
TEST(DirectoryListing, BigFolderListsEveryFileInOrderWithItsSize) {
  testing::TestFolder folder;
  constexpr int kFiles = 2500;
  for (int i = 0; i < kFiles; ++i) {
    // Five digits in each name make byte order and numeric order agree. Sizes run from 1 to 900
    // and start again, so i = 900 gives 1 byte, and they stay below the thousands comma.
    folder.write("F" + std::to_string(10000 + i) + ".OBT",
                 std::string(static_cast<std::size_t>(i % 900 + 1), 'x'));
  }
  folder.link("DANGLING.OBT", "nowhere");
  folder.make_folder("SUB.OBT");
  write_directory_listing(folder.path(), "*.OBT", "FILELIST.TXT");
  std::vector<std::string> entries;
  const std::string listing = folder.read("FILELIST.TXT");
  for (std::size_t start = 0; start < listing.size();) {
    const std::size_t end = listing.find("\r\n", start);
    const std::string line = listing.substr(start, end - start);
    // The dangling link and the subfolder are collected too, so that listing either would break
    // the count.
    if (line.starts_with("F1") || line.starts_with("DANGLING") ||
        line.starts_with("SUB")) {
      entries.push_back(line);
    }
    start = end + 2;
  }
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::string& line = entries[static_cast<std::size_t>(i)];
    EXPECT_TRUE(line.starts_with("F" + std::to_string(10000 + i) + "   OBT"))
        << line;
    // The blanks on both sides keep a size of 1 from matching inside 10.
    EXPECT_NE(line.find(" " + std::to_string(i % 900 + 1) + " "),
              std::string::npos)
        << line;
  }
}

// Times are shown to the minute: files a second apart across a minute show
// different times, files in the same minute the same one.
TEST(DirectoryListing, ShowsEachFileAtItsOwnMinute) {
  testing::TestFolder folder;
  // Seconds are dropped, not rounded: 10:00:59 must still show 10:00a.
  const struct {
    std::string name;
    int minute;
    int second;
    std::string time;
  } cases[] = {
      {"A.OBT", 0, 0, "10:00a"},   {"B.OBT", 0, 59, "10:00a"},
      {"C.OBT", 1, 0, "10:01a"},   {"D.OBT", 0, 30, "10:00a"},
      {"E.OBT", 59, 59, "10:59a"},
  };
  for (const auto& c : cases) {
    folder.write(c.name, "x");
    std::tm local{};
    local.tm_year = 99;
    local.tm_mon = 2;
    local.tm_mday = 1;
    local.tm_hour = 10;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    folder.touch(c.name, local);
  }
  write_directory_listing(folder.path(), "*.OBT", "FILELIST.TXT");
  const std::string listing = folder.read("FILELIST.TXT");
  for (const auto& c : cases) {
    const std::string line =
        c.name.substr(0, 1) + "        OBT         1 03-01-99 " + c.time;
    EXPECT_NE(listing.find(line + "\r\n"), std::string::npos) << line << "\n"
                                                              << listing;
  }
}

}  // namespace
}  // namespace dalven::host
