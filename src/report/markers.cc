#include "report/markers.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dalven::report {

namespace {

constexpr auto& kMarkers = kMarkerTexts;

constexpr std::size_t shortest_marker() {
  std::size_t shortest = kMarkers[0].text.size();
  for (const MarkerText& m : kMarkers) {
    if (m.text.size() < shortest) shortest = m.text.size();
  }
  return shortest;
}
constexpr std::size_t kShortestMarker = shortest_marker();

// Adds marker I when its key pair may start at position `at` of the item
// and the item holds it there; each test compares a fixed number of bytes,
// which the compiler does in a few moves.
template <std::size_t I>
inline void add_marker_at(const char* item, std::size_t size, std::size_t at,
                          MarkerSet& found) {
  constexpr MarkerText m = kMarkers[I];
  constexpr std::size_t length = m.text.size();
  if (item[at] != m.first() || at < m.anchor) return;
  const std::size_t start = at - m.anchor;
  if (start + length <= size &&
      std::memcmp(item + start, m.text.data(), length) == 0) {
    found.add(m.marker);
  }
}

template <std::size_t... I>
inline void add_each_marker_at(const char* item, std::size_t size,
                               std::size_t at, MarkerSet& found,
                               std::index_sequence<I...>) {
  (add_marker_at<I>(item, size, at, found), ...);
}

// Adds every marker whose key pair could start at position `at` of the
// item and that the item holds there.
inline void add_markers_at(const char* item, std::size_t size, std::size_t at,
                           MarkerSet& found) {
  add_each_marker_at(item, size, at, found,
                     std::make_index_sequence<std::size(kMarkers)>());
}

template <typename Word>
Word load(const char* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Where the item's key pairs may start, for the bulk tests: `bits` marks
// positions of a look at the item; an item of 4 to 15 bytes is looked at as
// two words of `half` bytes, its first and its last, which overlap (a pair
// across the seam may be a false lead, which add_markers_at rules out).
inline void add_markers_in_short(const char* item, std::size_t size,
                                 std::size_t half, unsigned bits,
                                 MarkerSet& found) {
  for (; bits != 0; bits &= bits - 1) {
    auto b = static_cast<std::size_t>(std::countr_zero(bits));
    add_markers_at(item, size, b < half ? b : size - half + (b - half), found);
  }
}

// The same for a look at two stretches of 16 bytes, at `first` and `second`.
inline void add_markers_in_pair(const char* item, std::size_t size,
                                std::size_t first, std::size_t second,
                                std::uint32_t bits, MarkerSet& found) {
  for (; bits != 0; bits &= bits - 1) {
    auto b = static_cast<std::size_t>(std::countr_zero(bits));
    add_markers_at(item, size, b < 16 ? first + b : second + (b - 16), found);
  }
}

MarkerSet markers_bytewise(std::string_view item) {
  MarkerSet found;
  for (std::size_t at = 0; at < item.size(); ++at) {
    add_markers_at(item.data(), item.size(), at, found);
  }
  return found;
}

constexpr const text::BytePairs& kKeyPairs = kMarkerKeyPairs;

#if defined(__SSE2__)

// Bytes 0xFF where a key pair starts: `bytes` holds the bytes, `next` the
// byte after each one.
template <std::size_t... I>
__m128i key_pairs(__m128i bytes, __m128i next, std::index_sequence<I...>) {
  __m128i hits = _mm_setzero_si128();
  ((hits = _mm_or_si128(
        hits, _mm_and_si128(
                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kMarkers[I].first())),
                  _mm_cmpeq_epi8(next, _mm_set1_epi8(kMarkers[I].second()))))),
   ...);
  return hits;
}

// The positions within `bytes` where a key pair starts, as bits.
unsigned key_pair_bits(__m128i bytes) {
  __m128i hits = key_pairs(bytes, _mm_srli_si128(bytes, 1),
                           std::make_index_sequence<std::size(kMarkers)>());
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The first and the last `Word` of an item of 4 to 15 bytes, side by side.
template <typename Word>
__m128i short_look(const char* item, std::size_t size) {
  auto first = static_cast<std::uint64_t>(load<Word>(item));
  auto last =
      static_cast<std::uint64_t>(load<Word>(item + size - sizeof(Word)));
  if constexpr (sizeof(Word) == 8) {
    return _mm_set_epi64x(static_cast<long long>(last),
                          static_cast<long long>(first));
  } else {
    return _mm_set_epi64x(0, static_cast<long long>(first | last << 32));
  }
}

__m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// SSE2, which every x86-64 processor has: the pairs are compared one by one
// in each window of 16 bytes.
MarkerSet markers_sse2(std::string_view item) {
  MarkerSet found;
  const char* p = item.data();
  std::size_t size = item.size();
  if (size < kShortestMarker) return found;
  if (size < 4) return markers_bytewise(item);
  if (size < 8) {
    add_markers_in_short(
        p, size, 4, key_pair_bits(short_look<std::uint32_t>(p, size)), found);
  } else if (size < 16) {
    add_markers_in_short(
        p, size, 8, key_pair_bits(short_look<std::uint64_t>(p, size)), found);
  } else {
    // Windows of 16 bytes that overlap by one, so that each pair lies whole
    // in one of them; the last one ends with the item.
    std::size_t offset = 0;
    for (; offset + 16 < size; offset += 15) {
      add_markers_in_pair(p, size, offset, 0, key_pair_bits(load16(p + offset)),
                          found);
    }
    add_markers_in_pair(p, size, size - 16, 0,
                        key_pair_bits(load16(p + size - 16)), found);
  }
  return found;
}

#endif

using Finder = MarkerSet (*)(std::string_view);

// SSE2 where there is SSE2 (every x86-64 processor). An AVX2 way that looks
// at 31 bytes per step gains nothing: most items are under 32 bytes, and
// those the block index has seen never come here.
#if defined(__SSE2__)
constexpr Finder kBestFinder = markers_sse2;
#else
constexpr Finder kBestFinder = markers_bytewise;
#endif

}  // namespace

MarkerSet markers_in(std::string_view item) { return kBestFinder(item); }

namespace {

// add_markers_at() for the markers whose key pair begins with `first`
// only: the others are left out when the program is compiled.
template <char first, std::size_t... I>
inline void add_markers_keyed_by(const char* item, std::size_t size,
                                 std::size_t at, MarkerSet& found,
                                 std::index_sequence<I...>) {
  ((kMarkers[I].first() == first ? add_marker_at<I>(item, size, at, found)
                                 : void()),
   ...);
}

template <char first>
inline void add_markers_keyed_by(const char* item, std::size_t size,
                                 std::size_t at, MarkerSet& found) {
  add_markers_keyed_by<first>(item, size, at, found,
                              std::make_index_sequence<std::size(kMarkers)>());
}

// The first bytes of the key pairs, each once: the cases of markers_at().
constexpr bool keyed_by_one_of(std::string_view firsts) {
  for (const MarkerText& m : kMarkers) {
    if (firsts.find(m.first()) == std::string_view::npos) return false;
  }
  return true;
}
static_assert(keyed_by_one_of("DTSFEXM"),
              "markers_at() has a case for the first byte of every key pair");

}  // namespace

// A key pair may start only where `starts` has a bit, and its first byte
// tells which markers to compare there: one branch on the byte instead of
// a test per marker.
MarkerSet markers_at(std::string_view item, std::uint64_t starts) {
  MarkerSet found;
  const char* p = item.data();
  const std::size_t size = item.size();
  for (; starts != 0; starts &= starts - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(starts));
    switch (p[at]) {
      case 'D':
        add_markers_keyed_by<'D'>(p, size, at, found);
        break;
      case 'T':
        add_markers_keyed_by<'T'>(p, size, at, found);
        break;
      case 'S':
        add_markers_keyed_by<'S'>(p, size, at, found);
        break;
      case 'F':
        add_markers_keyed_by<'F'>(p, size, at, found);
        break;
      case 'E':
        add_markers_keyed_by<'E'>(p, size, at, found);
        break;
      case 'X':
        add_markers_keyed_by<'X'>(p, size, at, found);
        break;
      case 'M':
        add_markers_keyed_by<'M'>(p, size, at, found);
        break;
      default:
        break;
    }
  }
  return found;
}

const text::BytePairs& marker_key_pairs() { return kKeyPairs; }

std::vector<MarkerSet (*)(std::string_view)> marker_finders_for_tests() {
  std::vector<Finder> finders{markers_bytewise};
#if defined(__SSE2__)
  finders.push_back(markers_sse2);
#endif
  return finders;
}

}  // namespace dalven::report
