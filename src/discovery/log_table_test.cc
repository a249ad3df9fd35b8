/*
 * Checks that pairs come back whole under numbers from 1 in the order they were added, across many
 * entries and with empty or overlapping names.
 */
#include "discovery/log_table.h"

#include <gtest/gtest.h>

#include <string>

namespace dalven::discovery {
namespace {

std::string server_of(std::size_t i) {
  return "FS" + std::to_string(i) + ".ORG";
}
std::string log_of(std::size_t i) { return "L" + std::to_string(i) + ".obt"; }

TEST(LogTable, HoldsEveryEntryInOrderWithoutACapacityLimit) {
  constexpr std::size_t kLogs = 10000;
  LogTable table;
  EXPECT_EQ(table.count(), 0u);
  // Name lengths change with the number, \"FS1.ORG\" to \"FS10000.ORG\", so a slipped offset would
  // show.
  for (std::size_t i = 1; i <= kLogs; ++i) table.add(server_of(i), log_of(i));
  ASSERT_EQ(table.count(), kLogs);
  for (std::size_t i : {std::size_t{1}, std::size_t{500}, std::size_t{501},
                        std::size_t{9999}, kLogs}) {
    EXPECT_EQ(table.entry(i).server_name, server_of(i));
    EXPECT_EQ(table.entry(i).log_name, log_of(i));
  }
}

TEST(LogTable, KeepsEmptyNamesAndNamesThatRunTogetherApart) {
  LogTable table;
  // The shared buffer becomes \"A.obtABAB.obt\"; only the bounds tell entry 2, at 5 to 7, from
  // entry 3, at 7 to 13.
  table.add("", "A.obt");
  table.add("AB", "");
  table.add("A", "B.obt");
  EXPECT_EQ(table.entry(1).server_name, "");
  EXPECT_EQ(table.entry(1).log_name, "A.obt");
  EXPECT_EQ(table.entry(2).server_name, "AB");
  EXPECT_EQ(table.entry(2).log_name, "");
  EXPECT_EQ(table.entry(3).server_name, "A");
  EXPECT_EQ(table.entry(3).log_name, "B.obt");
}

}  // namespace
}  // namespace dalven::discovery
