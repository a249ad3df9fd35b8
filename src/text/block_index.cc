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

// The stop bytes (comma, CR, LF and byte 0) differ in their low halves:
// each stands at its low half in this table, and a byte is a stop when it
// equals the entry its low half picks (pshufb). The other entries hold a
// byte that no byte with that low half equals; a byte from 0x80 on picks
// 0, which it does not equal either.
constexpr std::uint8_t kStopTable[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, '\n', 0x00,
                                         ',',  '\r', 0x00, 0x00};
static_assert(('\n' & 15) == 10 && (',' & 15) == 12 && ('\r' & 15) == 13);

[[gnu::target("avx2")]] inline std::uint64_t bits_of(__m256i hits) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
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

// 64 bytes per step, 32 at a time: each byte is compared with the stop
// byte that its low half picks (kStopTable) and with the blank, and classed by
// its halves through table look-ups (pshufb) as the first or second byte of
// which pairs.
template <bool kPairsBelow0x80>
[[gnu::target("avx2")]] void index_avx2_of(const char* data, std::size_t size,
                                           const BytePairs& pairs, Bits bits) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i first_low = table(pairs.first_low);
  const __m256i first_high = table(pairs.first_high);
  const __m256i second_low = table(pairs.second_low);
  const __m256i second_high = table(pairs.second_high);
  const __m256i stops = table(kStopTable);
  const __m256i blank = _mm256_set1_epi8(' ');
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  // The pair test reads one byte past the 64.
  for (; i + kWordBits < size; i += kWordBits) {
    std::uint64_t stop = 0, space = 0, pair = 0;
    for (unsigned half = 0; half < 2; ++half) {
      const char* p = data + i + 32 * half;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i next =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      const __m256i is_stop =
          _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(stops, v));
      const __m256i first = _mm256_and_si256(
          _mm256_shuffle_epi8(first_low, low_half<kPairsBelow0x80>(v, nibble)),
          _mm256_shuffle_epi8(
              first_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
      const __m256i second = _mm256_and_si256(
          _mm256_shuffle_epi8(second_low,
                              low_half<kPairsBelow0x80>(next, nibble)),
          _mm256_shuffle_epi8(
              second_high,
              _mm256_and_si256(_mm256_srli_epi16(next, 4), nibble)));
      const __m256i no_pair =
          _mm256_cmpeq_epi8(_mm256_and_si256(first, second), zero);
      const unsigned shift = 32 * half;
      stop |= bits_of(is_stop) << shift;
      space |= bits_of(_mm256_cmpeq_epi8(v, blank)) << shift;
      pair |= (~bits_of(no_pair) & 0xFFFFFFFF) << shift;
    }
    const std::size_t w = i / kWordBits;
    bits.stops[w] = stop;
    bits.blanks[w] = space;
    bits.pairs[w] = pair;
  }
  // Leaves the upper halves of the registers clean for the SSE code that
  // may follow, which would stall otherwise.
  _mm256_zeroupper();
  index_bytewise(data, i, size, pairs, bits);
}

[[gnu::target("avx2")]] void index_avx2(const char* data, std::size_t size,
                                        const BytePairs& pairs, Bits bits) {
  if (pairs_below_0x80(pairs)) {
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
// directly (mask registers): the same classes as index_avx2 in about half
// the instructions.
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

Indexer best_indexer() {
#if defined(DALVEN_BLOCK_INDEX_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw")) return index_avx512;
  if (__builtin_cpu_supports("avx2")) return index_avx2;
#endif
  return index_all_bytewise;
}

const Indexer kBestIndexer = best_indexer();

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
