// An index of one block of text, made in one pass over it, that lets the
// item reader find an item with a few bit operations: for each byte it
// tells whether it is an item stop (comma, CR, LF or byte 0) or a blank,
// and whether one of a few given byte pairs starts there (so that an item
// in which none starts is known to hold none of them). Whether an item is
// quoted is told by its first byte, which the reader looks at itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace dalven::text {

// The stop bytes (comma, CR, LF and byte 0) differ in their low halves:
// each stands at its low half here, and a byte is a stop when it equals
// the entry its low half picks (a look-up by pshufb). The other entries
// hold a byte that no byte with that low half equals; a byte from 0x80 on
// picks 0, which it does not equal either.
inline constexpr std::uint8_t kStopOfLowHalf[16] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, '\n', 0x00, ',',  '\r', 0x00, 0x00};
static_assert(('\n' & 15) == 10 && (',' & 15) == 12 && ('\r' & 15) == 13);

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

  // A second way of finding the pairs, for the bulk index, that the pairs
  // allow when `keyed`. A byte `a` looks up `stop_keys` by its low half (a
  // byte from 0x80 on looks up 0): at the low halves of the stop bytes
  // (comma, CR, LF and byte 0) the entries are those bytes, elsewhere bytes
  // that no byte with that low half below 0x80 equals, so that a byte is a
  // stop when it equals what it looks up. What `a` looks up, XORed with the
  // byte `b` after it, is the key of `a` and `b`: they are a pair when the
  // key is below 0x80 and `key_first` and `key_whole` at the key's low half
  // hold `a` and the key. Each pair's key has a low half of its own; the
  // entries of a low half that no key has hold a key from 0x80 on, which
  // no key looking it up equals.
  bool keyed = true;
  std::uint8_t stop_keys[16] = {};
  std::uint8_t key_first[16] = {};
  std::uint8_t key_whole[16] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

  constexpr BytePairs() {
    for (std::size_t half = 0; half < 16; ++half) {
      stop_keys[half] = kStopOfLowHalf[half];
    }
  }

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
    make_keys();
  }

  // True when the bytes `a` and `b`, one after the other, are a pair.
  constexpr bool starts(unsigned char a, unsigned char b) const {
    return (first_low[a & 15] & first_high[a >> 4] & second_low[b & 15] &
            second_high[b >> 4]) != 0;
  }

 private:
  static constexpr std::size_t kHalves = 16;
  // The group of the pairs whose first byte is from 0x80 on (which looks
  // up 0 in stop_keys); the others are grouped by their first byte's low
  // half.
  static constexpr std::size_t kHighGroup = kHalves;

  // Whether a stop byte has this low half (byte 0 has half 0).
  static constexpr bool is_stop_half(std::size_t half) {
    return half == 0 || kStopOfLowHalf[half] != 0;
  }

  // The low halves in `halves` (a bit each), each XORed with `by`.
  static constexpr std::uint16_t moved(std::uint16_t halves, unsigned by) {
    std::uint16_t to = 0;
    for (unsigned half = 0; half < kHalves; ++half) {
      if ((halves >> half) & 1) {
        to = static_cast<std::uint16_t>(to | 1u << (half ^ by));
      }
    }
    return to;
  }

  // Gives the groups `groups[0..count)` (low halves without a stop byte)
  // their entries of stop_keys, so that the low halves of the keys (the
  // entry's low half XORed with those of the second bytes, `seconds`) meet
  // none of `taken` nor each other; the entry's top bit is that of the
  // second bytes (`high`), as a key must be below 0x80. A search of a few
  // thousand tries at most: false when it finds none.
  static constexpr bool place(const std::size_t* groups, std::size_t count,
                              const std::uint16_t* seconds, const bool* high,
                              std::uint16_t taken, std::uint8_t* entries,
                              int& tries) {
    if (count == 0) return true;
    const std::size_t group = groups[0];
    for (unsigned half = 0; half < kHalves; ++half) {
      if (--tries < 0) return false;
      // Below 0x80, an entry with the group's own low half would be a byte
      // that the group's bytes may equal.
      if (half == group && !high[group]) continue;
      const std::uint16_t keys = moved(seconds[group], half);
      if ((keys & taken) != 0) continue;
      entries[group] =
          static_cast<std::uint8_t>((high[group] ? 0x80 : 0) | half);
      if (place(groups + 1, count - 1, seconds, high, taken | keys, entries,
                tries)) {
        return true;
      }
    }
    return false;
  }

  // Works out the tables of the keys from the pairs, or leaves `keyed`
  // false when they allow none.
  constexpr void make_keys() {
    keyed = false;
    std::uint16_t seconds[kHalves + 1] = {};
    std::size_t counts[kHalves + 1] = {};
    bool high[kHalves + 1] = {};
    bool low[kHalves + 1] = {};
    for (std::size_t p = 0; p < count_; ++p) {
      const auto first = static_cast<unsigned char>(pairs_[p][0]);
      const auto second = static_cast<unsigned char>(pairs_[p][1]);
      const std::size_t group = first >= 0x80 ? kHighGroup : first & 15;
      seconds[group] =
          static_cast<std::uint16_t>(seconds[group] | 1u << (second & 15));
      ++counts[group];
      (second >= 0x80 ? high : low)[group] = true;
    }
    std::uint8_t entries[kHalves] = {};
    for (std::size_t half = 0; half < kHalves; ++half) {
      entries[half] = kStopOfLowHalf[half];
    }
    std::uint16_t taken = 0;
    std::size_t free[kHalves] = {};
    std::size_t free_count = 0;
    for (std::size_t group = 0; group <= kHighGroup; ++group) {
      if (counts[group] == 0) continue;
      // Two pairs of a group with the same low half of the second byte
      // would have keys with the same low half, whatever the entry; and
      // the second bytes of a group must all be below 0x80 or all above.
      if (static_cast<std::size_t>(std::popcount(seconds[group])) !=
              counts[group] ||
          (high[group] && low[group])) {
        return;
      }
      if (group != kHighGroup && !is_stop_half(group)) {
        free[free_count++] = group;
        continue;
      }
      // The entry is 0 or a stop byte, below 0x80: a second byte from 0x80
      // on would give a key from 0x80 on.
      if (high[group]) return;
      const unsigned half =
          group == kHighGroup ? 0 : kStopOfLowHalf[group] & 15;
      const std::uint16_t keys = moved(seconds[group], half);
      if ((keys & taken) != 0) return;
      taken |= keys;
    }
    // The groups of the most pairs first.
    for (std::size_t i = 1; i < free_count; ++i) {
      for (std::size_t j = i; j > 0 && counts[free[j]] > counts[free[j - 1]];
           --j) {
        const std::size_t group = free[j];
        free[j] = free[j - 1];
        free[j - 1] = group;
      }
    }
    int tries = 4096;
    if (!place(free, free_count, seconds, high, taken, entries, tries)) return;
    for (std::size_t half = 0; half < kHalves; ++half) {
      stop_keys[half] = entries[half];
      key_first[half] = 0;
      key_whole[half] = 0x80;
    }
    for (std::size_t p = 0; p < count_; ++p) {
      const auto first = static_cast<unsigned char>(pairs_[p][0]);
      const auto second = static_cast<unsigned char>(pairs_[p][1]);
      const auto key = static_cast<std::uint8_t>(
          (first >= 0x80 ? 0 : entries[first & 15]) ^ second);
      key_first[key & 15] = first;
      key_whole[key & 15] = key;
    }
    keyed = true;
  }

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
