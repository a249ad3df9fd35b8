#include "text/end_of_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace dalven::text {
namespace {

// A block of `size` bytes of every value but 26, in memory of exactly its
// size so that the sanitizers catch a read past either end.
std::unique_ptr<char[]> block_without_mark(std::size_t size) {
  auto bytes = std::make_unique<char[]>(size);
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(i * 7 + 3);
    bytes[i] = byte == kEndOfText ? static_cast<char>(kEndOfText + 1)
                                  : static_cast<char>(byte);
  }
  return bytes;
}

// Sizes around the steps of the bulk search: less than a window, whole
// steps, a step and a tail, several steps and a tail.
constexpr std::size_t kSizes[] = {0, 1, 31, 32, 511, 512, 513, 600, 1100, 4096};

TEST(EndOfText, EveryWayFindsNoMarkInABlockWithout) {
  for (std::size_t way = 0; way < end_of_text_ways(); ++way) {
    for (std::size_t size : kSizes) {
      const auto bytes = block_without_mark(size);
      EXPECT_EQ(end_of_text_by_way(way, bytes.get(), size), size)
          << "way " << way << ", size " << size;
    }
  }
}

// The mark at every place of the block, alone and with a second one after
// it: the first is found.
TEST(EndOfText, EveryWayFindsTheFirstMarkAtEveryPlace) {
  for (std::size_t way = 0; way < end_of_text_ways(); ++way) {
    for (std::size_t size : kSizes) {
      for (std::size_t at = 0; at < size; ++at) {
        const auto bytes = block_without_mark(size);
        bytes[at] = kEndOfText;
        EXPECT_EQ(end_of_text_by_way(way, bytes.get(), size), at)
            << "way " << way << ", size " << size;
        bytes[size - 1] = kEndOfText;
        EXPECT_EQ(end_of_text_by_way(way, bytes.get(), size), at)
            << "way " << way << ", size " << size << ", two marks";
      }
    }
  }
}

// Starts that are not aligned: the same block searched from each of its
// first 32 bytes.
TEST(EndOfText, EveryWayFindsTheMarkFromAnyStart) {
  constexpr std::size_t kSize = 1200;
  constexpr std::size_t kMark = 1030;
  auto bytes = block_without_mark(kSize);
  bytes[kMark] = kEndOfText;
  for (std::size_t way = 0; way < end_of_text_ways(); ++way) {
    for (std::size_t start = 0; start < 32; ++start) {
      EXPECT_EQ(end_of_text_by_way(way, bytes.get() + start, kSize - start),
                kMark - start)
          << "way " << way << ", start " << start;
    }
  }
}

TEST(EndOfText, TheBestWayIsTheFirst) {
  ASSERT_GE(end_of_text_ways(), 1u);
  auto bytes = block_without_mark(1000);
  bytes[700] = kEndOfText;
  EXPECT_EQ(end_of_text(bytes.get(), 1000),
            end_of_text_by_way(0, bytes.get(), 1000));
}

}  // namespace
}  // namespace dalven::text
