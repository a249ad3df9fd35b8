#include "text/block_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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
                                "CN=User3.O=ACME"};
  std::string text;
  while (text.size() < size) text += pieces[random() % std::size(pieces)];
  text.resize(size);
  return text;
}

// The bulk pass and the one-byte-at-a-time pass answer every question the
// same, and the answers are those of a plain look at the bytes.
TEST(BlockIndex, AnswersAsTheBytesSay) {
  std::mt19937 random(11);
  for (std::size_t size : {0u, 1u, 2u, 63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
    for (int round = 0; round < 4; ++round) {
      const std::string text = random_text(random, size);
      BlockIndex bulk(512);
      BlockIndex bytewise(512);
      bulk.build(text.data(), text.size(), kPairs);
      bytewise.build_bytewise(text.data(), text.size(), kPairs);
      auto is_stop = [&](std::size_t i) {
        char c = text[i];
        return c == ',' || c == '\r' || c == '\n' || c == '\0';
      };
      auto is_hazard = [&](std::size_t i) {
        char c = text[i];
        return c == '"' || c == '\0' ||
               (c == '\n' && (i == 0 || text[i - 1] != '\r'));
      };
      auto pair_at = [&](std::size_t i) {
        return i + 1 < size &&
               kPairs.starts(static_cast<unsigned char>(text[i]),
                             static_cast<unsigned char>(text[i + 1]));
      };
      for (std::size_t from = 0; from <= size; ++from) {
        if (from < size) {
          std::uint64_t stops = 0, pairs = 0, blanks = 0, hazards = 0,
                        returns = 0;
          for (std::size_t i = from; i < size && i < from + BlockIndex::kWindow;
               ++i) {
            std::uint64_t bit = std::uint64_t{1} << (i - from);
            if (is_stop(i)) stops |= bit;
            if (pair_at(i)) pairs |= bit;
            if (text[i] == ' ') blanks |= bit;
            if (is_hazard(i)) hazards |= bit;
            if (text[i] == '\r') returns |= bit;
          }
          for (const BlockIndex* index : {&bulk, &bytewise}) {
            ASSERT_EQ(index->stops_from(from), stops) << size << " " << from;
            ASSERT_EQ(index->pairs_from(from), pairs) << size << " " << from;
            ASSERT_EQ(index->blanks_from(from), blanks) << size << " " << from;
            ASSERT_EQ(index->hazards_from(from), hazards)
                << size << " " << from;
            ASSERT_EQ(index->returns_from(from), returns)
                << size << " " << from;
          }
        }
        for (std::size_t to = from; to <= size; ++to) {
          std::size_t next_pair = to;
          std::size_t last_stop = BlockIndex::npos;
          bool hazard = false;
          std::size_t returns = 0;
          for (std::size_t i = from; i < to; ++i) {
            if (pair_at(i) && next_pair == to) next_pair = i;
            if (is_stop(i)) last_stop = i;
            hazard = hazard || is_hazard(i);
            returns += text[i] == '\r';
          }
          for (const BlockIndex* index : {&bulk, &bytewise}) {
            ASSERT_EQ(index->next_pair(from, to), next_pair);
            ASSERT_EQ(index->last_stop(from, to), last_stop);
            ASSERT_EQ(index->any_hazard(from, to), hazard);
            ASSERT_EQ(index->count_carriage_returns(from, to), returns);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace dalven::text
