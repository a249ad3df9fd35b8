// An index of one block of text, made in one pass over it, that lets the
// item reader find an item with a few bit operations: for each byte it
// tells whether it is an item stop (comma, CR, LF or byte 0) or a blank,
// and whether one of a few given byte pairs starts there (so that an item
// in which none starts is known to hold none of them). Whether an item is
// quoted is told by its first byte, which the reader looks at itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace dalven::text {

// Up to eight pairs of bytes to look for. Each byte of a text is classed by
// its two halves (four bits each) as the first or second byte of which
// pairs; as a pair stands for one first and one second byte, the classes
// are exact.
struct BytePairs {
  static constexpr std::size_t kMost = 8;

  std::uint8_t first_low[16] = {};
  std::uint8_t first_high[16] = {};
  std::uint8_t second_low[16] = {};
  std::uint8_t second_high[16] = {};

  // Adds the pair of the two bytes of `pair`; a pair given twice counts
  // once. Throws (at compile time, in a constant) past kMost pairs.
  constexpr void add(std::string_view pair) {
    auto first = static_cast<unsigned char>(pair[0]);
    auto second = static_cast<unsigned char>(pair[1]);
    for (std::size_t bit = 0; bit < count_; ++bit) {
      if (pairs_[bit][0] == pair[0] && pairs_[bit][1] == pair[1]) return;
    }
    if (count_ == kMost) throw "more than eight byte pairs";
    pairs_[count_][0] = pair[0];
    pairs_[count_][1] = pair[1];
    auto bit = static_cast<std::uint8_t>(1u << count_++);
    first_low[first & 15] |= bit;
    first_high[first >> 4] |= bit;
    second_low[second & 15] |= bit;
    second_high[second >> 4] |= bit;
  }

  // True when the bytes `a` and `b`, one after the other, are a pair.
  constexpr bool starts(unsigned char a, unsigned char b) const {
    return (first_low[a & 15] & first_high[a >> 4] & second_low[b & 15] &
            second_high[b >> 4]) != 0;
  }

 private:
  char pairs_[kMost][2] = {};
  std::size_t count_ = 0;
};

class BlockIndex {
 public:
  // Room for blocks of up to `capacity` bytes.
  explicit BlockIndex(std::size_t capacity);

  std::size_t capacity() const { return (words_per_kind_ - 1) * 64; }

  // Indexes the `size` bytes at `data` (at most the capacity); a pair is
  // found only when both its bytes lie in them.
  void build(const char* data, std::size_t size, const BytePairs& pairs);
  // The same, one byte at a time: what build() does where the processor
  // has no bulk way, and what tests compare it with.
  void build_bytewise(const char* data, std::size_t size,
                      const BytePairs& pairs);
  // The same by way number `way` of the ways this processor can take
  // (the one build() takes first, one byte at a time last): for tests
  // that compare them.
  static std::size_t ways_for_tests();
  void build_for_tests(std::size_t way, const char* data, std::size_t size,
                       const BytePairs& pairs);

  // The bits for the bytes from `from` (below the indexed size) on, bit 0
  // for `from`: kWindow of them (one unaligned load and a shift); the bits
  // above, and those past the indexed size, are 0. The load takes the 64
  // bits from the byte that holds bit `from`, which may be that byte's
  // highest bit: after the shift by up to 7, 64 - 7 bits are whole.
  static constexpr std::size_t kWindow = 64 - 7;
  std::uint64_t stops_from(std::size_t from) const {
    return bits_from(words(kStops), from);
  }
  std::uint64_t blanks_from(std::size_t from) const {
    return bits_from(words(kBlanks), from);
  }
  std::uint64_t pairs_from(std::size_t from) const {
    return bits_from(words(kPairs), from);
  }

  // The bits of every kind for the 64 bytes from `from`, a multiple of 8
  // below the indexed size, bit 0 for `from`: one unaligned load each and
  // no shift; the bits past the indexed size are 0.
  struct Bits {
    std::uint64_t stops;
    std::uint64_t blanks;
    std::uint64_t pairs;
  };
  static constexpr std::size_t kAlignedWindow = 64;
  Bits bits_at(std::size_t from) const {
    return {word_at(words(kStops), from), word_at(words(kBlanks), from),
            word_at(words(kPairs), from)};
  }

 private:
  enum Kind { kStops, kBlanks, kPairs, kKinds };
  static std::uint64_t word_at(const std::uint64_t* words, std::size_t from) {
    std::uint64_t bits;
    std::memcpy(&bits, reinterpret_cast<const unsigned char*>(words) + from / 8,
                sizeof bits);
    return bits;
  }
  std::uint64_t* words(Kind kind) const { return kinds_[kind]; }
  static std::uint64_t bits_from(const std::uint64_t* words, std::size_t from) {
    std::uint64_t bits;
    std::memcpy(&bits, reinterpret_cast<const unsigned char*>(words) + from / 8,
                sizeof bits);
    return (bits >> (from % 8)) & ((std::uint64_t{1} << kWindow) - 1);
  }
  void clear_after(std::size_t size);

  std::size_t words_per_kind_;
  std::unique_ptr<std::uint64_t[]> words_;
  // Where each kind's words begin in words_: the item reader finds them
  // with one load each, not a product. A move keeps them, as words_ stays
  // where it is.
  std::uint64_t* kinds_[kKinds];
};

}  // namespace dalven::text
