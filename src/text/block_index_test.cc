#include "text/block_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dalven::text {
namespace {

constexpr BytePairs test_pairs() {
  BytePairs pairs;
  for (std::string_view pair : {"DN", "Ty", "Fl", "Fo", "XR", "DN"}) {
    pairs.add(pair);
  }
  return pairs;
}
constexpr BytePairs kPairs = test_pairs();
// Pairs that hold bytes from 0x80 on, which the bulk ways class otherwise,
// and one that ends in a byte 0, as a bulk way may read past the text.
constexpr BytePairs high_test_pairs() {
  using namespace std::string_view_literals;
  BytePairs pairs;
  for (std::string_view pair : {"\xC3\xA9"sv, "a\x80"sv,
                                "\xFF"
                                "D"sv,
                                "DN"sv, "N\0"sv}) {
    pairs.add(pair);
  }
  return pairs;
}
constexpr BytePairs kHighPairs = high_test_pairs();

constexpr BytePairs pairs_of(std::initializer_list<std::string_view> list) {
  BytePairs pairs;
  for (std::string_view pair : list) pairs.add(pair);
  return pairs;
}
// Eight pairs, two with the same first byte and two with the same second.
constexpr BytePairs kEightPairs =
    pairs_of({"DN", "Ty", "Se", "Fl", "EI", "Fo", "XR", "Mo"});
// Pairs with bytes from 0x80 on, in one or both places, that the keys take.
constexpr BytePairs kHighKeyedPairs = [] {
  using namespace std::string_view_literals;
  return pairs_of({"a\x80"sv,
                   "\xFF"
                   "D"sv,
                   "DN"sv, "N\0"sv, "\r\n"sv, "\x8E\x05"sv});
}();
// Pairs whose two bytes have the same low halves: no keys.
constexpr BytePairs kSameHalvesPairs = pairs_of({"DN", "Tn"});
constexpr BytePairs kNoPairs;

// Each set of pairs, whether the keys take it, and the pairs it has.
struct PairSet {
  const BytePairs& pairs;
  bool keyed;
  std::vector<std::string> list;
};
const std::vector<PairSet>& pair_sets() {
  using namespace std::string_literals;
  static const std::vector<PairSet> sets{
      {kPairs, true, {"DN", "Ty", "Fl", "Fo", "XR"}},
      {kHighPairs,
       false,
       {"\xC3\xA9", "a\x80",
        "\xFF"
        "D",
        "DN", "N\0"s}},
      {kEightPairs, true, {"DN", "Ty", "Se", "Fl", "EI", "Fo", "XR", "Mo"}},
      {kHighKeyedPairs,
       true,
       {"a\x80",
        "\xFF"
        "D",
        "DN", "N\0"s, "\r\n", "\x8E\x05"}},
      {kSameHalvesPairs, false, {"DN", "Tn"}},
      {kNoPairs, true, {}},
  };
  return sets;
}

TEST(BytePairs, ClassesPairsExactly) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string pair{static_cast<char>(a), static_cast<char>(b)};
      bool expected = pair == "DN" || pair == "Ty" || pair == "Fl" ||
                      pair == "Fo" || pair == "XR";
      ASSERT_EQ(kPairs.starts(static_cast<unsigned char>(a),
                              static_cast<unsigned char>(b)),
                expected)
          << a << " " << b;
    }
  }
}

// A look-up as the bulk ways make it: 0 for a byte from 0x80 on, else the
// entry at its low half.
std::uint8_t look_up(const std::uint8_t* table, unsigned char byte) {
  return byte >= 0x80 ? 0 : table[byte & 15];
}

// The keys (where the pairs have them) find the stops and the pairs
// exactly, as do the classes.
void expect_finds_exactly(const BytePairs& pairs,
                          const std::vector<std::string>& list) {
  std::vector<bool> listed(256 * 256);
  for (const std::string& pair : list) {
    listed[static_cast<unsigned char>(pair[0]) * 256 +
           static_cast<unsigned char>(pair[1])] = true;
  }
  for (int a = 0; a < 256; ++a) {
    const auto first = static_cast<unsigned char>(a);
    if (pairs.keyed) {
      const bool stop = a == ',' || a == '\r' || a == '\n' || a == 0;
      ASSERT_EQ(look_up(pairs.stop_keys, first) == first, stop) << a;
    }
    for (int b = 0; b < 256; ++b) {
      const auto second = static_cast<unsigned char>(b);
      const bool expected = listed[a * 256 + b];
      ASSERT_EQ(pairs.starts(first, second), expected) << a << " " << b;
      if (!pairs.keyed) continue;
      const auto key =
          static_cast<unsigned char>(look_up(pairs.stop_keys, first) ^ second);
      ASSERT_EQ(look_up(pairs.key_first, key) == first &&
                    look_up(pairs.key_whole, key) == key,
                expected)
          << a << " " << b;
    }
  }
}

TEST(BytePairs, KeysAndClassesFindExactly) {
  for (const PairSet& set : pair_sets()) {
    ASSERT_EQ(set.pairs.keyed, set.keyed) << set.list.size();
    expect_finds_exactly(set.pairs, set.list);
    if (HasFatalFailure()) return;
  }
}

// The same for sets of up to eight pairs of bytes drawn from letters, the
// stop bytes and bytes from 0x80 on, of which the keys take some.
TEST(BytePairs, KeysOfDrawnPairsFindExactly) {
  std::mt19937 random(5);
  using namespace std::string_literals;
  const std::string bytes = "DNTySeFlEIoXRMn,\r\n\0 \x80\x8E\xA9\xC3\xFF"s;
  int keyed = 0;
  for (int round = 0; round < 300; ++round) {
    BytePairs pairs;
    std::vector<std::string> list;
    const std::size_t count = 1 + random() % BytePairs::kMost;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string pair{bytes[random() % bytes.size()],
                             bytes[random() % bytes.size()]};
      pairs.add(pair);
      list.push_back(pair);
    }
    keyed += pairs.keyed;
    expect_finds_exactly(pairs, list);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(keyed, 100);
}

// Texts heavy in the bytes the index marks, with runs long enough to cross
// the 64-byte steps of the bulk pass.
std::string random_text(std::mt19937& random, std::size_t size) {
  using namespace std::string_literals;
  const std::string pieces[] = {
      ",",        "\r",    "\n",   "\r\n", "\0"s, "\"",
      " ",        "   ",   "\t",   "DN",   "Ty",  "Fo",
      "Fl",       "XR",    "Se",   "EI",   "Mo",  "Tn",
      "\x8E\x05", "D",     "N",    "y",    "abc", "CN=User3.O=ACME",
      "\xC3\xA9", "a\x80", "\xFF", "\x8E"};
  std::string text;
  while (text.size() < size) text += pieces[random() % std::size(pieces)];
  text.resize(size);
  return text;
}

// The bulk pass, the one-byte-at-a-time pass and every other way this
// processor can take give the same bits, and they are those of a plain
// look at the bytes.
TEST(BlockIndex, BitsAsTheBytesSay) {
  std::mt19937 random(11);
  std::vector<std::size_t> sizes;
  // Every size up to three steps of 64 and a little more, then a few.
  for (std::size_t size = 0; size <= 200; ++size) sizes.push_back(size);
  for (std::size_t size : {255u, 256u, 257u, 300u, 511u, 512u}) {
    sizes.push_back(size);
  }
  for (const PairSet& set : pair_sets()) {
    const BytePairs& pair_set = set.pairs;
    for (std::size_t size : sizes) {
      for (int round = 0; round < 8; ++round) {
        const std::string text = random_text(random, size);
        BlockIndex bulk(512);
        BlockIndex bytewise(512);
        bulk.build(text.data(), text.size(), pair_set);
        bytewise.build_bytewise(text.data(), text.size(), pair_set);
        std::vector<BlockIndex> ways;
        for (std::size_t way = 0; way < BlockIndex::ways_for_tests(); ++way) {
          ways.emplace_back(512);
          ways.back().build_for_tests(way, text.data(), text.size(), pair_set);
        }
        std::vector<const BlockIndex*> indexes{&bulk, &bytewise};
        for (const BlockIndex& index : ways) indexes.push_back(&index);
        for (std::size_t from = 0; from < size; ++from) {
          // The bits of 64 bytes, of which the first kWindow for *_from().
          std::uint64_t stops = 0, blanks = 0, pairs = 0;
          for (std::size_t i = from;
               i < size && i < from + BlockIndex::kAlignedWindow; ++i) {
            const std::uint64_t bit = std::uint64_t{1} << (i - from);
            const char c = text[i];
            if (c == ',' || c == '\r' || c == '\n' || c == '\0') stops |= bit;
            if (c == ' ') blanks |= bit;
            if (i + 1 < size &&
                pair_set.starts(static_cast<unsigned char>(c),
                                static_cast<unsigned char>(text[i + 1]))) {
              pairs |= bit;
            }
          }
          const std::uint64_t window =
              (std::uint64_t{1} << BlockIndex::kWindow) - 1;
          for (const BlockIndex* index : indexes) {
            ASSERT_EQ(index->stops_from(from), stops & window)
                << size << " " << from;
            ASSERT_EQ(index->blanks_from(from), blanks & window)
                << size << " " << from;
            ASSERT_EQ(index->pairs_from(from), pairs & window)
                << size << " " << from;
            if (from % 8 != 0) continue;
            const BlockIndex::Bits bits = index->bits_at(from);
            ASSERT_EQ(bits.stops, stops) << size << " " << from;
            ASSERT_EQ(bits.blanks, blanks) << size << " " << from;
            ASSERT_EQ(bits.pairs, pairs) << size << " " << from;
          }
        }
      }
    }
  }
}

// A pair, a stop and a blank at each place of a text, in particular across
// the steps of the bulk ways (where a pair's second byte lies in the next
// step) and at the text's end (where it lies past it): each way finds the
// pair only where both its bytes lie in the text, as the bytes say.
TEST(BlockIndex, PairAtEachPlace) {
  constexpr std::size_t kSize = 200;
  for (const PairSet& set : pair_sets()) {
    if (!set.pairs.starts('D', 'N')) continue;
    const BytePairs& pair_set = set.pairs;
    for (std::size_t at = 0; at < kSize; ++at) {
      std::string text(kSize, 'a');
      text[at] = 'D';
      if (at + 1 < kSize) text[at + 1] = 'N';
      text[(at + 7) % kSize] = ',';
      text[(at + 11) % kSize] = ' ';
      for (std::size_t size : {kSize, at + 1, at + 2}) {
        if (size > kSize) continue;
        for (std::size_t way = 0; way < BlockIndex::ways_for_tests(); ++way) {
          BlockIndex index(kSize);
          index.build_for_tests(way, text.data(), size, pair_set);
          for (std::size_t from = 0; from < size; from += 8) {
            std::uint64_t stops = 0, blanks = 0, pairs = 0;
            for (std::size_t i = from; i < size && i < from + 64; ++i) {
              const std::uint64_t bit = std::uint64_t{1} << (i - from);
              if (text[i] == ',') stops |= bit;
              if (text[i] == ' ') blanks |= bit;
              if (i == at && at + 1 < size) pairs |= bit;
            }
            const BlockIndex::Bits bits = index.bits_at(from);
            ASSERT_EQ(bits.pairs, pairs) << way << " " << at << " " << size;
            ASSERT_EQ(bits.stops, stops) << way << " " << at << " " << size;
            ASSERT_EQ(bits.blanks, blanks) << way << " " << at << " " << size;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace dalven::text
