// The item reader's quick ways (items handed out as they lie in the block,
// items found through the block index, with the places of pairs in them)
// against a plain model of the item rules, on random texts full of the
// bytes that matter, at many read sizes so that items fall across block
// edges.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../fuzz/readers_check.h"
#include "support/memory_file_system.h"
#include "text/block_index.h"
#include "text/failure.h"
#include "text/reader.h"

namespace dalven::text {
namespace {

struct Item {
  std::string text;
  std::uint64_t line;
  bool operator==(const Item&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Item& item) {
  out << item.line << ":[";
  for (char c : item.text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32) {
      out << "<" << int(byte) << ">";
    } else {
      out << c;
    }
  }
  return out << "]";
}

// The item rules, one byte at a time over the whole text.
std::vector<Item> model_items(const std::string& file) {
  const std::string data = fuzz::data_as_read(file);
  std::vector<Item> items;
  std::size_t pos = 0;
  std::uint64_t line = 1;
  const std::size_t n = data.size();
  auto take_line_feed = [&] {
    if (pos < n && data[pos] == '\n') ++pos;
  };
  for (;;) {
    while (pos < n && data[pos] == ' ') ++pos;
    if (pos == n) return items;
    Item item{"", line};
    if (data[pos] == '"') {
      ++pos;
      while (pos < n && data[pos] != '"') {
        if (data[pos] == '\r') ++line;
        item.text += data[pos++];
      }
      if (pos < n) ++pos;
      while (pos < n && data[pos] == ' ') ++pos;
      if (pos < n && data[pos] == ',') {
        ++pos;
      } else if (pos < n && data[pos] == '\r') {
        ++pos;
        ++line;
        take_line_feed();
      }
    } else {
      bool after_line_feed = false;
      while (pos < n) {
        char c = data[pos++];
        if (c == ',') break;
        if (c == '\r') {
          ++line;
          if (!after_line_feed) {
            take_line_feed();
            break;
          }
          after_line_feed = false;
        } else if (c == '\n') {
          after_line_feed = true;
        } else if (c == '\0') {
          after_line_feed = false;
        } else {
          item.text += c;
          after_line_feed = false;
        }
      }
      std::string& t = item.text;
      std::size_t first = t.find_first_not_of(" \t\n");
      t = first == std::string::npos ? "" : t.substr(first);
      t = t.substr(0, t.find_last_not_of(' ') + 1);
    }
    items.push_back(item);
  }
}

constexpr BytePairs watched() {
  BytePairs pairs;
  pairs.add("DN");
  pairs.add("Ty");
  pairs.add("Se");
  return pairs;
}
constexpr BytePairs kWatched = watched();

bool holds_watched_pair(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (kWatched.starts(static_cast<unsigned char>(text[i]),
                        static_cast<unsigned char>(text[i + 1]))) {
      return true;
    }
  }
  return false;
}

std::string random_log(std::mt19937& random, std::size_t pieces) {
  using namespace std::string_literals;
  const std::string kinds[] = {",",
                               ", ",
                               "\r\n",
                               "\r",
                               "\n",
                               "\n\r",
                               "\0"s,
                               "\"",
                               " ",
                               "   ",
                               "\t",
                               "DN: CN=x",
                               "Type = 3",
                               "ServerID",
                               "TV: 2026/08/07 10:28:06 0004",
                               "RemoteID = FFFFFFFF",
                               "Entry 1CEF74D6 checked",
                               std::string(70, '-'),
                               "D",
                               "N",
                               "S",
                               "e"};
  std::string log;
  for (std::size_t i = 0; i < pieces; ++i) {
    // Plain lines most of the time, so that long runs of items without a
    // pair come up.
    std::size_t k = random() % 100 < 70 ? 14 + random() % 4 : random() % 22;
    log += kinds[k];
    if (random() % 3 == 0) log += "\r\n";
  }
  if (random() % 20 == 0)
    log +=
        "\x1a"
        "after the end, DN";
  return log;
}

// Where the watched pairs start in `text`, bit i for byte i.
std::uint64_t pair_bits(const std::string& text) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i + 1 < text.size() && i < 64; ++i) {
    if (kWatched.starts(static_cast<unsigned char>(text[i]),
                        static_cast<unsigned char>(text[i + 1]))) {
      bits |= std::uint64_t{1} << i;
    }
  }
  return bits;
}

// Reads every item. With pairs `watched`, the items the reader finds
// through its block index come with the places where pairs start in them;
// those in which none starts are left out, as the report passes over them.
std::vector<Item> read_items(const std::string& log, std::size_t read_size,
                             bool watched) {
  MemoryFileSystem fs(read_size);
  fs.files()["LOG.OBT"] = log;
  TextReader reader(fs.open_input("LOG.OBT"), "log.obt");
  if (watched) reader.watch_pairs(kWatched);
  std::vector<Item> items;
  while (!reader.at_end()) {
    try {
      std::string_view item = reader.read_item();
      Item read{std::string(item), reader.last_line()};
      if (std::optional<std::uint64_t> starts = reader.pair_starts(item)) {
        EXPECT_TRUE(watched);
        EXPECT_EQ(*starts, pair_bits(read.text)) << read;
        if (*starts == 0) continue;
      }
      items.push_back(read);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.cause(), kPastEndOfFile);
      break;
    }
  }
  return items;
}

TEST(TextReaderBulk, ItemsAsTheRulesSay) {
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    const std::string log = random_log(random, 20 + random() % 400);
    const std::vector<Item> expected = model_items(log);
    for (std::size_t read_size :
         {1u, 3u, 16u, 17u, 63u, 64u, 65u, 1000u, 1u << 16}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", read size " +
                   std::to_string(read_size));
      ASSERT_EQ(read_items(log, read_size, false), expected);

      // With items passed over: the items read come in the model's order
      // with their lines, and every item passed over holds no watched pair.
      const std::vector<Item> read = read_items(log, read_size, true);
      std::size_t next = 0;
      for (const Item& item : read) {
        while (next < expected.size() && !(expected[next] == item)) {
          ASSERT_FALSE(holds_watched_pair(expected[next].text))
              << "passed over " << expected[next];
          ++next;
        }
        ASSERT_LT(next, expected.size()) << "not in the model: " << item;
        ++next;
      }
      for (; next < expected.size(); ++next) {
        ASSERT_FALSE(holds_watched_pair(expected[next].text))
            << "passed over " << expected[next];
      }
    }
  }
}

// An item handed out as a view of the block stays whole while the
// end-of-file tests read the next block.
TEST(TextReaderBulk, ItemStaysWholeAcrossEndOfFileTests) {
  const std::string log = std::string(TextReader::kBlockSize - 40, 'x') +
                          ",an item at the end of the block\r\n" +
                          std::string(300, ' ') + "next";
  MemoryFileSystem fs(TextReader::kBlockSize);
  fs.files()["LOG.OBT"] = log;
  TextReader reader(fs.open_input("LOG.OBT"), "log.obt");
  reader.read_item();
  std::string_view item = reader.read_item();
  const std::string copy(item);
  EXPECT_FALSE(reader.at_end());
  EXPECT_FALSE(reader.only_blanks_left());
  EXPECT_EQ(item, copy);
  EXPECT_EQ(reader.read_item(), "next");
}

}  // namespace
}  // namespace dalven::text
