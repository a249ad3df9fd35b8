/*
 * Checks the naming rules by giving real names to the functions and comparing the short names that
 * come back. An alias depends on the other names present, so the tests of assign_short_names pass
 * it the names of a whole folder at once, two of them through short_names_of. A name added later
 * is tested against a fixed set of taken names. Only the last test reads a folder that it has
 * filled itself.
 */
#include "host/short_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/test_folder.h"
#include "text/failure.h"

namespace dalven::host {
namespace {

// The cases sit on both sides of each limit: ABCDEFGH.TXT has the full 8 and 3 characters, while
// ABCDEFGHI.OBT and A.ABCD each have one too many. A byte above 127 is accepted here, although
// aliases leave such bytes out.
TEST(ShortNames, RulesForOneComponent) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"FS1.OBT", true},
      {"ABCDEFGH.TXT", true},
      {"A", true},
      {"A.", true},
      {"A B.OB", true},
      {"LONGNA~1.OBT", true},
      {"\xC4RGER.TXT", true},
      {"", false},
      {".OBT", false},
      {"ABCDEFGHI.OBT", false},
      {"A.ABCD", false},
      {"TWO.DOTS.OBT", false},
      {" LEAD.OBT", false},
      {"TAIL .OBT", false},
      {"A+B.OBT", false},
      {"A,B", false},
      {"A|B", false},
      {"A\"B", false},
      {"A[1]", false},
      {"*.OBT", false},
      {"F?.OBT", false},
      {"A\tB", false},
      {"A\x7F", false},
      {"DIR/A", false},
      {"DIR\\A", false},
      {"..", false},
  };
  for (const auto& c : cases) {
    // The quotes make an empty name, or a blank at either end, visible in a failure message.
    EXPECT_EQ(may_keep_real_name(c.name), c.valid) << '"' << c.name << '"';
  }
}

// The map drops the order of the entries, so that order has a test of its own.
std::map<std::string, std::string> short_names_of(
    std::vector<std::string> real_names) {
  std::map<std::string, std::string> by_real_name;
  for (const ShortNameEntry& entry : assign_short_names(real_names)) {
    by_real_name[entry.real_name] = entry.short_name;
  }
  return by_real_name;
}

TEST(ShortNames, AliasesForNamesThatDoNotFit) {
  // Each inner map is one folder, so numbering starts again in each. Names that shrink to the same
  // alias share one count: "+++.obt" and ".obt" both become "_", and '+' sorts before '.', which
  // gives the first one ~1.
  const std::map<std::string, std::string> cases[] = {
      // Names that fit keep their upper-cased name.
      {{"FS1.OBT", "FS1.OBT"},
       {"fs2.obt", "FS2.OBT"},
       {"Mixed.Obt", "MIXED.OBT"},
       {"a b.obt", "A B.OBT"},
       {"README", "README"}},
      // Refused characters, blanks and dots are left out of the alias; the
      // extension is cut to 3 and upper-cased.
      {{"averyverylongname.obt", "AVERYV~1.OBT"},
       {"a+b.obt", "AB~1.OBT"},
       {"two.dots.obt", "TWODOT~1.OBT"},
       {" lead.obt", "LEAD~1.OBT"},
       {"my long name.text", "MYLONG~1.TEX"},
       {"+++.obt", "_~1.OBT"},
       {".obt", "_~2.OBT"},
       {"longname.", "LONGNAME."},
       {"abcdefghij", "ABCDEF~1"},
       {"abcdefghij.+", "ABCDEF~2"}},
      // Bytes above 127 (pieces of UTF-8 characters here) are left out of
      // the prefix and the extension, never cut in half; a name left with
      // nothing gets "_".
      {{"Sxxxx\xC3\xA9\xC3\xA9-long.obt", "SXXXX-~1.OBT"},
       {"\xC3\xA9t\xC3\xA9 long.\xC3\xA9t\xC3\xA9", "TLONG~1.T"},
       {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC.obt", "_~1.OBT"},
       {"long name.\xC3\xA9\xC3\xA9", "LONGNA~1"}},
      // Case twins: the first in byte order keeps the name.
      {{"TWIN.OBT", "TWIN.OBT"},
       {"Twin.obt", "TWIN~1.OBT"},
       {"twin.obt", "TWIN~2.OBT"}},
      // An alias never takes a name that some entry keeps, wherever that
      // entry sorts.
      {{"LONGNAME1.OBT", "LONGNA~2.OBT"},
       {"longna~1.obt", "LONGNA~1.OBT"},
       {"longname2.obt", "LONGNA~3.OBT"}},
  };
  for (const auto& expected : cases) {
    std::vector<std::string> real_names;
    for (const auto& [real_name, short_name] : expected) {
      real_names.push_back(real_name);
    }
    // Comparing whole maps also catches an entry that is missing or added.
    EXPECT_EQ(short_names_of(real_names), expected);
  }
}

TEST(ShortNames, EntriesComeInByteOrderOfTheRealNames) {
  // Bytes compare as unsigned: the blank comes first, capitals precede small letters and 0xC3
  // comes last.
  const std::vector<std::string> in_order = {
      " lead", "ABCDEFGH", "ABCDEFGH.OBT", "ABCDEFGHI", "ABCDEFGHI.OBT",
      "B",     "a",        "abcdefgh",     "abcdefgh0", "\xC3\xA9"};
  std::vector<std::string> shuffled(in_order.rbegin(), in_order.rend());
  // Without this swap the input would be an exact reversal, which merely turning the list round
  // would put right.
  std::swap(shuffled[1], shuffled[6]);
  std::vector<std::string> real_names;
  for (const ShortNameEntry& entry : assign_short_names(shuffled)) {
    real_names.push_back(entry.real_name);
  }
  EXPECT_EQ(real_names, in_order);
}

TEST(ShortNames, PrefixShrinksAsTheNumberGrows) {
  std::vector<std::string> real_names;
  // Starting at 1000 keeps every number at four digits, so byte order is number order and entry i
  // gets N = i + 1.
  for (int i = 0; i < 100; ++i) {
    real_names.push_back("logfile_" + std::to_string(1000 + i) + ".obt");
  }
  const auto short_names = short_names_of(real_names);
  EXPECT_EQ(short_names.at("logfile_1000.obt"), "LOGFIL~1.OBT");
  EXPECT_EQ(short_names.at("logfile_1009.obt"), "LOGFI~10.OBT");
  EXPECT_EQ(short_names.at("logfile_1099.obt"), "LOGF~100.OBT");
  for (const auto& [real_name, short_name] : short_names) {
    EXPECT_TRUE(may_keep_real_name(short_name)) << short_name;
  }
}

TEST(ShortNames, AnAddedEntryTakesAFreeShortName) {
  // Only the keys matter to the lookup below.
  const std::unordered_map<std::string, std::string> taken = {
      {"OBITS.CSV", "obits.csv"},
      {"LONGNA~1.OBT", "longname1.obt"},
      {"LONGNA~3.OBT", "longname3.obt"},
      {"AB~1", "a+b"},
  };
  // The cases are independent, since no result is added to the taken names.
  const struct {
    std::string real_name;
    std::string short_name;
  } cases[] = {
      {"SERVLIST.TXT", "SERVLIST.TXT"},
      {"OBITS.CSV", "OBITS~1.CSV"},       // its name is taken by a case twin
      {"longname0.obt", "LONGNA~2.OBT"},  // the smallest free N
      {"+a+b", "AB~2"},
      {"+", "_~1"},
  };
  for (const auto& c : cases) {
    const auto is_taken = [&taken](std::string_view short_name) {
      return taken.contains(std::string(short_name));
    };
    EXPECT_EQ(short_name_beside(c.real_name, is_taken), c.short_name)
        << c.real_name;
  }
}

TEST(ShortNames, ReadsAFolderAndFailsOnAMissingOne) {
  testing::TestFolder folder;
  folder.write("Log.obt", "");
  folder.make_folder("longfoldername");
  const std::vector<ShortNameEntry> entries = read_short_names(folder.path());
  // Stops the test here on a wrong count, before the entries are indexed.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].short_name, "LOG.OBT");
  EXPECT_EQ(entries[1].short_name, "LONGFO~1");
  EXPECT_THROW(read_short_names(folder.path_of("missing")), Failure);
}

}  // namespace
}  // namespace dalven::host
