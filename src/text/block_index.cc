#include "text/block_index.h"

#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dalven::text {

namespace {

constexpr std::size_t kWordBits = 64;

struct Bits {
  std::uint64_t* stops;
  std::uint64_t* blanks;
  std::uint64_t* pairs;
};

// One byte at a time, for the bytes [from, size); `from` is a multiple of
// 64 and the words from there on are cleared first.
void index_bytewise(const char* data, std::size_t from, std::size_t size,
                    const BytePairs& pairs, Bits bits) {
  for (std::size_t w = from / kWordBits; w * kWordBits < size; ++w) {
    bits.stops[w] = bits.blanks[w] = bits.pairs[w] = 0;
  }
  for (std::size_t i = from; i < size; ++i) {
    const char c = data[i];
    const std::uint64_t bit = std::uint64_t{1} << (i % kWordBits);
    const std::size_t w = i / kWordBits;
    if (c == ',' || c == '\r' || c == '\n' || c == '\0') bits.stops[w] |= bit;
    if (c == ' ') bits.blanks[w] |= bit;
    if (i + 1 < size && pairs.starts(static_cast<unsigned char>(c),
                                     static_cast<unsigned char>(data[i + 1]))) {
      bits.pairs[w] |= bit;
    }
  }
}

void index_all_bytewise(const char* data, std::size_t size,
                        const BytePairs& pairs, Bits bits) {
  index_bytewise(data, 0, size, pairs, bits);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DALVEN_BLOCK_INDEX_AVX2 1

[[gnu::target("avx2")]] inline __m256i table(const std::uint8_t* t) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// True when no pair holds a byte from 0x80 on. A look-up by a byte's low
// half (pshufb) then needs no mask: it gives 0 for such a byte, as the
// look-up by its high half does.
bool pairs_below_0x80(const BytePairs& pairs) {
  for (std::size_t half = 8; half < 16; ++half) {
    if (pairs.first_high[half] != 0 || pairs.second_high[half] != 0) {
      return false;
    }
  }
  return true;
}

// The low halves of `bytes` for a look-up by them: the bytes themselves
// where that gives the same (see pairs_below_0x80()).
template <bool kPairsBelow0x80>
[[gnu::target("avx2")]] inline __m256i low_half(__m256i bytes, __m256i nibble) {
  if constexpr (kPairsBelow0x80) {
    return bytes;
  } else {
    return _mm256_and_si256(bytes, nibble);
  }
}

// The four tables of the pair classes, in both lanes.
struct PairTables {
  __m256i first_low, first_high, second_low, second_high;
};

// The classes of 32 bytes as the first and as the second byte of which
// pairs, each by the look-ups (pshufb) of the bytes' two halves.
struct PairClasses {
  __m256i first, second;
};

template <bool kPairsBelow0x80>
[[gnu::target("avx2")]] inline PairClasses pair_classes(
    __m256i bytes, const PairTables& tables, __m256i nibble) {
  const __m256i low = low_half<kPairsBelow0x80>(bytes, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
  return {_mm256_and_si256(_mm256_shuffle_epi8(tables.first_low, low),
                           _mm256_shuffle_epi8(tables.first_high, high)),
          _mm256_and_si256(_mm256_shuffle_epi8(tables.second_low, low),
                           _mm256_shuffle_epi8(tables.second_high, high))};
}

// The classes of the 32 bytes that follow each of `current`'s: its own
// moved down one byte, the first of `next` last.
[[gnu::target("avx2")]] inline __m256i one_byte_on(__m256i current,
                                                   __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(current, next, 0x21),
                            current, 1);
}

// The bits of 32 bytes, stored at `byte` of the words: the byte of the
// first one's bit.
[[gnu::target("avx2")]] inline void store_bits(std::uint64_t* words,
                                               std::size_t byte, __m256i hits) {
  const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
  std::memcpy(reinterpret_cast<unsigned char*>(words) + byte, &bits,
              sizeof bits);
}

[[gnu::target("avx2")]] inline __m256i load_32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// What the index tells of 32 bytes: each byte is compared with the stop
// byte that its low half picks (kStopOfLowHalf) and with the blank; a pair
// starts at a byte whose first classes meet the second classes of the byte
// after it, which are those of the 32 bytes moved down one byte.
[[gnu::target("avx2")]] inline void index_32(Bits bits, std::size_t at,
                                             __m256i bytes,
                                             const PairClasses& own,
                                             const PairClasses& next,
                                             __m256i stop_table) {
  const __m256i blank = _mm256_set1_epi8(' ');
  // Adding it saturated sets the top bit of each byte that is not 0.
  const __m256i to_top_bit = _mm256_set1_epi8(0x7F);
  store_bits(bits.stops, at,
             _mm256_cmpeq_epi8(bytes, _mm256_shuffle_epi8(stop_table, bytes)));
  store_bits(bits.blanks, at, _mm256_cmpeq_epi8(bytes, blank));
  const __m256i starts =
      _mm256_and_si256(own.first, one_byte_on(own.second, next.second));
  store_bits(bits.pairs, at, _mm256_adds_epu8(starts, to_top_bit));
}

// Steps of 64 bytes, 32 at a time (index_32()), from the step whose first
// bit the words hold at their byte `at` up to the one at their byte `last`;
// a step's first byte is data + 8 * at. The pair classes of each 32 bytes
// are worked out once, for the bytes themselves and for the bytes before
// them: each step reads the 32 bytes after its 64 for the pairs that end
// there. Gives the byte of the words for the step after the last.
template <bool kPairsBelow0x80>
[[gnu::target("avx2")]] inline std::size_t index_steps(
    const char* data, std::size_t at, std::size_t last, Bits bits,
    const PairTables& tables, __m256i stops, __m256i nibble) {
  constexpr std::size_t kStep = 32;
  PairClasses classes =
      pair_classes<kPairsBelow0x80>(load_32(data + 8 * at), tables, nibble);
  for (; at <= last; at += 2 * kStep / 8) {
    const char* p = data + 8 * at;
    const __m256i bytes = load_32(p);
    const __m256i second_bytes = load_32(p + kStep);
    const PairClasses second =
        pair_classes<kPairsBelow0x80>(second_bytes, tables, nibble);
    index_32(bits, at, bytes, classes, second, stops);
    classes =
        pair_classes<kPairsBelow0x80>(load_32(p + 2 * kStep), tables, nibble);
    index_32(bits, at + kStep / 8, second_bytes, second, classes, stops);
  }
  return at;
}

// The text in steps of 64 bytes (index_steps()). The bytes left at its end,
// fewer than a step and the 32 bytes it reads after it, take the same steps
// in a copy of them followed by bytes 0, whose bits are then cleared: the
// bits past the size, and the pair bit of the last byte, as its pair would
// end past the size.
template <bool kPairsBelow0x80>
[[gnu::target("avx2")]] void index_avx2_of(const char* data, std::size_t size,
                                           const BytePairs& pairs, Bits bits) {
  constexpr std::size_t kReadAfter = 32;
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const PairTables tables{table(pairs.first_low), table(pairs.first_high),
                          table(pairs.second_low), table(pairs.second_high)};
  const __m256i stops = table(kStopOfLowHalf);
  std::size_t done = 0;
  if (size >= kWordBits + kReadAfter) {
    done = 8 * index_steps<kPairsBelow0x80>(data, 0,
                                            (size - kWordBits - kReadAfter) / 8,
                                            bits, tables, stops, nibble);
  }
  if (done < size) {
    const std::size_t left = size - done;
    char rest[2 * kWordBits + kReadAfter] = {};
    std::memcpy(rest, data + done, left);
    const std::size_t first_word = done / kWordBits;
    const Bits rest_bits{bits.stops + first_word, bits.blanks + first_word,
                         bits.pairs + first_word};
    index_steps<kPairsBelow0x80>(rest, 0, (left - 1) / kWordBits * 8, rest_bits,
                                 tables, stops, nibble);
    const std::size_t last_word = (size - 1) / kWordBits;
    const std::size_t in_last = size - last_word * kWordBits;
    bits.stops[last_word] &= ~std::uint64_t{0} >> (kWordBits - in_last);
    bits.blanks[last_word] &= ~std::uint64_t{0} >> (kWordBits - in_last);
    bits.pairs[last_word] &= (std::uint64_t{1} << (in_last - 1)) - 1;
  }
  // Leaves the upper halves of the registers clean for the SSE code that
  // may follow, which would stall otherwise.
  _mm256_zeroupper();
}

// The tables of the pairs' keys (BytePairs::keyed), in both lanes, and the
// blank: what each byte looks up in stop_keys tells whether it is a stop
// and, XORed with the byte after it, gives the key, which is a pair's when
// the look-ups by it give the byte and the key back.
struct KeyTables {
  __m256i stops, first, whole, blank;
};

// The bits of 32 bytes, stored at `byte` (which may be below 0) of the
// bytes at `words`.
[[gnu::target("avx2")]] inline void store_bits_at(unsigned char* words,
                                                  std::ptrdiff_t byte,
                                                  __m256i hits) {
  const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
  std::memcpy(words + byte, &bits, sizeof bits);
}

// Where the bits of each kind go, as bytes.
struct BitBytes {
  unsigned char* stops;
  unsigned char* blanks;
  unsigned char* pairs;
};

// What the index tells of the 64 bytes at `p` (reading the one after them
// too), stored at the words' byte `at`, as two halves of 32. Each test
// reads its bytes from memory itself, not from one load of them into a
// register: a store of bits comes between any two reads of the same bytes,
// so that the compiler, which must take it that the store may change them,
// reads them again in the test's own instruction, with no load of its own.
[[gnu::target("avx2")]] inline void index_64_by_keys(BitBytes bits,
                                                     std::ptrdiff_t at,
                                                     const char* p,
                                                     const KeyTables& tables) {
  const char* q = p + 32;
  store_bits_at(bits.blanks, at, _mm256_cmpeq_epi8(load_32(p), tables.blank));
  const __m256i looked_up = _mm256_shuffle_epi8(tables.stops, load_32(p));
  const __m256i key = _mm256_xor_si256(looked_up, load_32(p + 1));
  store_bits_at(bits.blanks, at + 4,
                _mm256_cmpeq_epi8(load_32(q), tables.blank));
  store_bits_at(bits.stops, at, _mm256_cmpeq_epi8(load_32(p), looked_up));
  const __m256i looked_up_2 = _mm256_shuffle_epi8(tables.stops, load_32(q));
  const __m256i key_2 = _mm256_xor_si256(looked_up_2, load_32(q + 1));
  store_bits_at(
      bits.pairs, at,
      _mm256_and_si256(
          _mm256_cmpeq_epi8(load_32(p), _mm256_shuffle_epi8(tables.first, key)),
          _mm256_cmpeq_epi8(key, _mm256_shuffle_epi8(tables.whole, key))));
  store_bits_at(bits.stops, at + 4, _mm256_cmpeq_epi8(load_32(q), looked_up_2));
  store_bits_at(
      bits.pairs, at + 4,
      _mm256_and_si256(
          _mm256_cmpeq_epi8(load_32(q),
                            _mm256_shuffle_epi8(tables.first, key_2)),
          _mm256_cmpeq_epi8(key_2, _mm256_shuffle_epi8(tables.whole, key_2))));
}

// The text in steps of 64 bytes, each reading the byte after its 64; the
// bytes left at its end (64 at most, as the last step needs the byte after
// it) take one step in a copy of them followed by bytes 0, whose bits are
// then cleared: the bits past the size, and the pair bit of the last byte,
// as its pair would end past the size. The steps count up to 0 from below,
// from the end of the steps, which spares a comparison each.
[[gnu::target("avx2")]] void index_avx2_by_keys(const char* data,
                                                std::size_t size,
                                                const BytePairs& pairs,
                                                Bits bits) {
  if (size == 0) return;
  const KeyTables tables{table(pairs.stop_keys), table(pairs.key_first),
                         table(pairs.key_whole), _mm256_set1_epi8(' ')};
  constexpr std::ptrdiff_t kStep = kWordBits / 8;
  const std::size_t steps = (size - 1) / kWordBits;
  const std::size_t done = steps * kWordBits;
  const BitBytes ends{reinterpret_cast<unsigned char*>(bits.stops + steps),
                      reinterpret_cast<unsigned char*>(bits.blanks + steps),
                      reinterpret_cast<unsigned char*>(bits.pairs + steps)};
  const char* data_end = data + done;
  auto at = -static_cast<std::ptrdiff_t>(steps * kStep);
  // An odd step first, then two steps at a time.
  if (steps % 2 != 0) {
    index_64_by_keys(ends, at, data_end + 8 * at, tables);
    at += kStep;
  }
  for (; at != 0; at += 2 * kStep) {
    index_64_by_keys(ends, at, data_end + 8 * at, tables);
    index_64_by_keys(ends, at + kStep, data_end + 8 * at + 64, tables);
  }
  const std::size_t left = size - done;
  char rest[kWordBits + 32] = {};
  std::memcpy(rest, data_end, left);
  index_64_by_keys(ends, 0, rest, tables);
  bits.stops[steps] &= ~std::uint64_t{0} >> (kWordBits - left);
  bits.blanks[steps] &= ~std::uint64_t{0} >> (kWordBits - left);
  bits.pairs[steps] &= (std::uint64_t{1} << (left - 1)) - 1;
  _mm256_zeroupper();
}

[[gnu::target("avx2")]] void index_avx2(const char* data, std::size_t size,
                                        const BytePairs& pairs, Bits bits) {
  if (pairs.keyed) {
    index_avx2_by_keys(data, size, pairs, bits);
  } else if (pairs_below_0x80(pairs)) {
    index_avx2_of<true>(data, size, pairs, bits);
  } else {
    index_avx2_of<false>(data, size, pairs, bits);
  }
}

// The table of 16 bytes in each of the four lanes (pshufb looks up within
// a lane).
[[gnu::target("avx512f,avx512bw")]] inline __m512i table512(
    const std::uint8_t* t) {
  alignas(64) std::uint8_t lanes[64];
  for (std::size_t lane = 0; lane < 4; ++lane) {
    std::memcpy(lanes + 16 * lane, t, 16);
  }
  return _mm512_load_si512(lanes);
}

// 64 bytes per step in 64-byte registers, the comparisons giving the bits
// directly (mask registers): the same classes as index_avx2 in fewer
// instructions.
[[gnu::target("avx512f,avx512bw")]] void index_avx512(const char* data,
                                                      std::size_t size,
                                                      const BytePairs& pairs,
                                                      Bits bits) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i first_low = table512(pairs.first_low);
  const __m512i first_high = table512(pairs.first_high);
  const __m512i second_low = table512(pairs.second_low);
  const __m512i second_high = table512(pairs.second_high);
  const __m512i comma = _mm512_set1_epi8(',');
  const __m512i carriage_return = _mm512_set1_epi8('\r');
  const __m512i line_feed = _mm512_set1_epi8('\n');
  const __m512i blank = _mm512_set1_epi8(' ');
  const __m512i zero = _mm512_setzero_si512();
  std::size_t i = 0;
  // The pair test reads one byte past the 64.
  for (; i + kWordBits < size; i += kWordBits) {
    const __m512i v = _mm512_loadu_si512(data + i);
    const __m512i next = _mm512_loadu_si512(data + i + 1);
    const __m512i first = _mm512_and_si512(
        _mm512_shuffle_epi8(first_low, _mm512_and_si512(v, nibble)),
        _mm512_shuffle_epi8(first_high,
                            _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
    const __m512i second = _mm512_and_si512(
        _mm512_shuffle_epi8(second_low, _mm512_and_si512(next, nibble)),
        _mm512_shuffle_epi8(
            second_high, _mm512_and_si512(_mm512_srli_epi16(next, 4), nibble)));
    const std::size_t w = i / kWordBits;
    bits.stops[w] = _mm512_cmpeq_epi8_mask(v, comma) |
                    _mm512_cmpeq_epi8_mask(v, carriage_return) |
                    _mm512_cmpeq_epi8_mask(v, line_feed) |
                    _mm512_cmpeq_epi8_mask(v, zero);
    bits.blanks[w] = _mm512_cmpeq_epi8_mask(v, blank);
    bits.pairs[w] = _mm512_test_epi8_mask(first, second);
  }
  _mm256_zeroupper();
  index_bytewise(data, i, size, pairs, bits);
}

#endif

using Indexer = void (*)(const char*, std::size_t, const BytePairs&, Bits);

// Every way this processor can take, the best first.
std::vector<Indexer> indexers() {
  std::vector<Indexer> ways;
#if defined(DALVEN_BLOCK_INDEX_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw")) ways.push_back(index_avx512);
  if (__builtin_cpu_supports("avx2")) ways.push_back(index_avx2);
#endif
  ways.push_back(index_all_bytewise);
  return ways;
}

// The best of them, chosen once.
const Indexer kBestIndexer = indexers().front();

}  // namespace

BlockIndex::BlockIndex(std::size_t capacity)
    : words_per_kind_(capacity / kWordBits + 1),
      words_(std::make_unique_for_overwrite<std::uint64_t[]>(kKinds *
                                                             words_per_kind_)) {
  for (int kind = 0; kind < kKinds; ++kind) {
    kinds_[kind] = words_.get() + kind * words_per_kind_;
  }
}

void BlockIndex::build(const char* data, std::size_t size,
                       const BytePairs& pairs) {
  kBestIndexer(data, size, pairs,
               {words(kStops), words(kBlanks), words(kPairs)});
  clear_after(size);
}

void BlockIndex::build_bytewise(const char* data, std::size_t size,
                                const BytePairs& pairs) {
  index_all_bytewise(data, size, pairs,
                     {words(kStops), words(kBlanks), words(kPairs)});
  clear_after(size);
}

std::size_t BlockIndex::ways_for_tests() { return indexers().size(); }

void BlockIndex::build_for_tests(std::size_t way, const char* data,
                                 std::size_t size, const BytePairs& pairs) {
  indexers().at(way)(data, size, pairs,
                     {words(kStops), words(kBlanks), words(kPairs)});
  clear_after(size);
}

// bits_from() reads one word past the one that holds the last byte.
void BlockIndex::clear_after(std::size_t size) {
  const std::size_t w = (size + kWordBits - 1) / kWordBits;
  if (w >= words_per_kind_) return;
  for (int kind = 0; kind < kKinds; ++kind) {
    words(static_cast<Kind>(kind))[w] = 0;
  }
}

}  // namespace dalven::text
