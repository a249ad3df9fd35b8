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

// Texts heavy in the bytes the index marks, with runs long enough to cross
// the 64-byte steps of the bulk pass.
std::string random_text(std::mt19937& random, std::size_t size) {
  using namespace std::string_literals;
  const std::string pieces[] = {",",
                                "\r",
                                "\n",
                                "\r\n",
                                "\0"s,
                                "\"",
                                " ",
                                "   ",
                                "\t",
                                "DN",
                                "Ty",
                                "Fo",
                                "Fl",
                                "XR",
                                "D",
                                "N",
                                "y",
                                "abc",
                                "CN=User3.O=ACME",
                                "\xC3\xA9",
                                "a\x80",
                                "\xFF",
                                "\x8E"};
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
  for (const BytePairs& pair_set : {kPairs, kHighPairs}) {
    for (std::size_t size : {0u, 1u, 2u, 63u, 64u, 65u, 95u, 96u, 97u, 127u,
                             128u, 129u, 159u, 160u, 161u, 300u, 511u, 512u}) {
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
  for (const BytePairs& pair_set : {kPairs, kHighPairs}) {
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
