#include "text/block_index.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dalven::text {

namespace {

constexpr std::size_t kWordBits = 64;

// Bit `i` of a word stands for byte `i` of its 64; `mask(from, to)` holds
// the bits of [from, to) within one word (0 <= from <= to <= 64).
std::uint64_t mask(std::size_t from, std::size_t to) {
  std::uint64_t below_to =
      to == kWordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  std::uint64_t below_from = (std::uint64_t{1} << from) - 1;
  return below_to & ~below_from;
}

// Calls `visit(word index, bits of the word within [from, to))` for each
// word that [from, to) touches, in order, until it returns true.
template <typename Visit>
bool each_word(const std::uint64_t* words, std::size_t from, std::size_t to,
               Visit visit) {
  if (from >= to) return false;
  std::size_t first = from / kWordBits;
  std::size_t last = (to - 1) / kWordBits;
  for (std::size_t w = first; w <= last; ++w) {
    std::size_t low = w == first ? from % kWordBits : 0;
    std::size_t high = w == last ? (to - 1) % kWordBits + 1 : kWordBits;
    if (visit(w, words[w] & mask(low, high))) return true;
  }
  return false;
}

struct Bits {
  std::uint64_t* stops;
  std::uint64_t* returns;
  std::uint64_t* blanks;
  std::uint64_t* hazards;
  std::uint64_t* pairs;
};

// One byte at a time, for the bytes [from, size); `from` is a multiple of
// 64 and the words from there on are cleared first.
void index_bytewise(const char* data, std::size_t from, std::size_t size,
                    const BytePairs& pairs, Bits bits) {
  for (std::size_t w = from / kWordBits; w * kWordBits < size; ++w) {
    bits.stops[w] = bits.returns[w] = bits.blanks[w] = bits.hazards[w] =
        bits.pairs[w] = 0;
  }
  for (std::size_t i = from; i < size; ++i) {
    const char c = data[i];
    const std::uint64_t bit = std::uint64_t{1} << (i % kWordBits);
    const std::size_t w = i / kWordBits;
    const bool lone_line_feed = c == '\n' && (i == 0 || data[i - 1] != '\r');
    if (c == ',' || c == '\r' || c == '\n' || c == '\0') bits.stops[w] |= bit;
    if (c == '\r') bits.returns[w] |= bit;
    if (c == ' ') bits.blanks[w] |= bit;
    if (c == '"' || c == '\0' || lone_line_feed) bits.hazards[w] |= bit;
    if (i + 1 < size && pairs.starts(static_cast<unsigned char>(c),
                                     static_cast<unsigned char>(data[i + 1]))) {
      bits.pairs[w] |= bit;
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DALVEN_BLOCK_INDEX_AVX2 1

[[gnu::target("avx2")]] inline __m256i table(const std::uint8_t* t) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

[[gnu::target("avx2")]] inline std::uint32_t bits_of(__m256i hits) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// 64 bytes per step: each byte is compared with the stop bytes, and classed
// by its halves through table look-ups (pshufb) for the pairs.
[[gnu::target("avx2")]] void index_avx2(const char* data, std::size_t size,
                                        const BytePairs& pairs, Bits bits) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i first_low = table(pairs.first_low);
  const __m256i first_high = table(pairs.first_high);
  const __m256i second_low = table(pairs.second_low);
  const __m256i second_high = table(pairs.second_high);
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i carriage_return = _mm256_set1_epi8('\r');
  const __m256i line_feed = _mm256_set1_epi8('\n');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i blank = _mm256_set1_epi8(' ');
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t return_before = 0;  // a CR just before the step
  std::size_t i = 0;
  // The pair test reads one byte past the 64.
  for (; i + kWordBits < size; i += kWordBits) {
    std::uint64_t stop = 0, ret = 0, lf = 0, space = 0, hazard = 0, pair = 0;
    for (std::size_t half = 0; half < 2; ++half) {
      const char* p = data + i + 32 * half;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i next =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      const __m256i is_return = _mm256_cmpeq_epi8(v, carriage_return);
      const __m256i is_line_feed = _mm256_cmpeq_epi8(v, line_feed);
      const __m256i is_zero = _mm256_cmpeq_epi8(v, zero);
      const __m256i is_stop = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi8(v, comma), is_return),
          _mm256_or_si256(is_line_feed, is_zero));
      const __m256i is_hazard =
          _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), is_zero);
      const __m256i first = _mm256_and_si256(
          _mm256_shuffle_epi8(first_low, _mm256_and_si256(v, nibble)),
          _mm256_shuffle_epi8(
              first_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
      const __m256i second = _mm256_and_si256(
          _mm256_shuffle_epi8(second_low, _mm256_and_si256(next, nibble)),
          _mm256_shuffle_epi8(
              second_high,
              _mm256_and_si256(_mm256_srli_epi16(next, 4), nibble)));
      const __m256i no_pair =
          _mm256_cmpeq_epi8(_mm256_and_si256(first, second), zero);
      const unsigned shift = 32 * static_cast<unsigned>(half);
      stop |= std::uint64_t{bits_of(is_stop)} << shift;
      ret |= std::uint64_t{bits_of(is_return)} << shift;
      lf |= std::uint64_t{bits_of(is_line_feed)} << shift;
      space |= std::uint64_t{bits_of(_mm256_cmpeq_epi8(v, blank))} << shift;
      hazard |= std::uint64_t{bits_of(is_hazard)} << shift;
      pair |= std::uint64_t{~bits_of(no_pair)} << shift;
    }
    const std::size_t w = i / kWordBits;
    bits.stops[w] = stop;
    bits.returns[w] = ret;
    bits.blanks[w] = space;
    bits.hazards[w] = hazard | (lf & ~(ret << 1 | return_before));
    bits.pairs[w] = pair;
    return_before = ret >> 63;
  }
  _mm256_zeroupper();
  index_bytewise(data, i, size, pairs, bits);
}

#endif

using Indexer = void (*)(const char*, std::size_t, const BytePairs&, Bits);

void index_all_bytewise(const char* data, std::size_t size,
                        const BytePairs& pairs, Bits bits) {
  index_bytewise(data, 0, size, pairs, bits);
}

Indexer best_indexer() {
#if defined(DALVEN_BLOCK_INDEX_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return index_avx2;
#endif
  return index_all_bytewise;
}

const Indexer kBestIndexer = best_indexer();

}  // namespace

BlockIndex::BlockIndex(std::size_t capacity)
    : words_per_kind_(capacity / kWordBits + 1),
      words_(std::make_unique_for_overwrite<std::uint64_t[]>(
          kKinds * words_per_kind_)) {}

void BlockIndex::build(const char* data, std::size_t size,
                       const BytePairs& pairs) {
  kBestIndexer(data, size, pairs,
               {words(kStops), words(kReturns), words(kBlanks), words(kHazards),
                words(kPairs)});
  clear_after(size);
}

void BlockIndex::build_bytewise(const char* data, std::size_t size,
                                const BytePairs& pairs) {
  index_all_bytewise(data, size, pairs,
                     {words(kStops), words(kReturns), words(kBlanks),
                      words(kHazards), words(kPairs)});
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

std::size_t BlockIndex::next_pair(std::size_t from, std::size_t to) const {
  std::size_t found = to;
  each_word(words(kPairs), from, to, [&](std::size_t w, std::uint64_t bits) {
    if (bits == 0) return false;
    found = w * kWordBits + static_cast<std::size_t>(std::countr_zero(bits));
    return true;
  });
  return found;
}

std::size_t BlockIndex::last_stop(std::size_t from, std::size_t to) const {
  if (from >= to) return npos;
  const std::uint64_t* stops = words(kStops);
  std::size_t first = from / kWordBits;
  for (std::size_t w = (to - 1) / kWordBits + 1; w-- > first;) {
    std::size_t low = w == first ? from % kWordBits : 0;
    std::size_t high =
        w == (to - 1) / kWordBits ? (to - 1) % kWordBits + 1 : kWordBits;
    std::uint64_t bits = stops[w] & mask(low, high);
    if (bits != 0) {
      return w * kWordBits + (kWordBits - 1) -
             static_cast<std::size_t>(std::countl_zero(bits));
    }
  }
  return npos;
}

bool BlockIndex::any_hazard(std::size_t from, std::size_t to) const {
  return each_word(words(kHazards), from, to,
                   [](std::size_t, std::uint64_t bits) { return bits != 0; });
}

std::size_t BlockIndex::count_carriage_returns(std::size_t from,
                                               std::size_t to) const {
  std::size_t count = 0;
  each_word(words(kReturns), from, to, [&](std::size_t, std::uint64_t bits) {
    for (; bits != 0; bits &= bits - 1) ++count;  // a few per line at most
    return false;
  });
  return count;
}

}  // namespace dalven::text
