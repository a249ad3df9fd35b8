// Scans that look for a few bytes (where reading has to stop, where a cell
// needs quotes) and skip every other byte many at a time: sixteen per step
// where the processor has SSE2 (every x86-64 one), one at a time elsewhere.
// Both give the same answers; the bulk step only finds a candidate sooner.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dalven::text {

// The bytes that end or interrupt a plain item: comma, CR, LF and byte 0.
inline bool is_item_stop(char c) {
  return c == ',' || c == '\r' || c == '\n' || c == '\0';
}

// The bytes that end or interrupt a line: CR, LF and byte 0.
inline bool is_line_stop(char c) { return c == '\r' || c == '\n' || c == '\0'; }

namespace scan_detail {

template <bool with_comma>
inline bool is_stop(char c) {
  return with_comma ? is_item_stop(c) : is_line_stop(c);
}

// The bulk step marks every byte from 0 to 13 (CR is 13), and commas when
// `with_comma`; the marked bytes that are not stops (a tab, say) are passed
// over one by one.
template <bool with_comma>
inline const char* find_stop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i highest_control = _mm_set1_epi8('\r');
  [[maybe_unused]] const __m128i comma = _mm_set1_epi8(',');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i marked =
        _mm_cmpeq_epi8(_mm_min_epu8(bytes, highest_control), bytes);
    if constexpr (with_comma) {
      marked = _mm_or_si128(marked, _mm_cmpeq_epi8(bytes, comma));
    }
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(marked));
    while (mask != 0) {
      const char* candidate = p + std::countr_zero(mask);
      if (is_stop<with_comma>(*candidate)) return candidate;
      mask &= mask - 1;
    }
    p += 16;
  }
#endif
  while (p < end && !is_stop<with_comma>(*p)) ++p;
  return p;
}

}  // namespace scan_detail

// The first comma, CR, LF or byte 0 in [p, end); `end` when there is none.
inline const char* find_item_stop(const char* p, const char* end) {
  return scan_detail::find_stop<true>(p, end);
}

// The first CR, LF or byte 0 in [p, end); `end` when there is none.
inline const char* find_line_stop(const char* p, const char* end) {
  return scan_detail::find_stop<false>(p, end);
}

// One look at the 16 bytes at `p`, all of them readable, where an item may
// begin: how many blanks lead (16 when all are blanks), and which bytes are
// item stops and quotation marks (bit i for byte i).
inline constexpr std::size_t kLookSize = 16;
struct ItemLook {
  unsigned leading_blanks;
  unsigned stops;
  unsigned quotes;
};

inline ItemLook look_at_item(const char* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto blanks = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
  const __m128i stops =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))),
                   _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                _mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
  const auto quotes = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
  return {static_cast<unsigned>(std::countr_one(blanks)),
          static_cast<unsigned>(_mm_movemask_epi8(stops)), quotes};
#else
  ItemLook look{0, 0, 0};
  while (look.leading_blanks < kLookSize && p[look.leading_blanks] == ' ') {
    ++look.leading_blanks;
  }
  for (std::size_t i = 0; i < kLookSize; ++i) {
    if (is_item_stop(p[i])) look.stops |= 1u << i;
    if (p[i] == '"') look.quotes |= 1u << i;
  }
  return look;
#endif
}

// True when `text` holds a comma, a quotation mark, CR or LF: the bytes for
// which a cell of comma-separated text has to be quoted.
inline bool holds_separator_or_quote(std::string_view text) {
  const char* p = text.data();
  const std::size_t size = text.size();
  auto is_special = [](char c) {
    return c == ',' || c == '"' || c == '\r' || c == '\n';
  };
#if defined(__SSE2__)
  auto any_special = [](__m128i bytes) {
    __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    return _mm_movemask_epi8(hits) != 0;
  };
  if (size >= 16) {
    // Windows of 16 bytes; the last one ends with the text.
    for (std::size_t offset = 0; offset + 16 < size; offset += 16) {
      if (any_special(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset)))) {
        return true;
      }
    }
    return any_special(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 16)));
  }
  if (size >= 8) {
    // The first and the last eight bytes, which overlap.
    long long first;
    long long last;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&last, p + size - 8, sizeof last);
    return any_special(_mm_set_epi64x(last, first));
  }
  if (size >= 4) {
    // The first and the last four.
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&last, p + size - 4, sizeof last);
    return any_special(_mm_set_epi64x(
        0, static_cast<long long>(first | std::uint64_t{last} << 32)));
  }
#endif
  for (std::size_t i = 0; i < size; ++i) {
    if (is_special(p[i])) return true;
  }
  return false;
}

// holds_separator_or_quote() as one call, for the rare bytes that the quick
// test of copy_and_test_quoting() takes for special at first: the copy,
// inlined for most cells, stays small.
[[gnu::noinline]] inline bool holds_separator_or_quote_out_of_line(
    std::string_view text) {
  return holds_separator_or_quote(text);
}

// Copies `size` bytes between buffers that do not overlap, as copy_bytes()
// does, and tells in the same pass whether they hold a comma, a quotation
// mark, CR or LF (as holds_separator_or_quote() does): a cell is tested for
// quoting while it is appended, not read a second time for it.
inline bool copy_and_test_quoting(char* to, const char* from,
                                  std::size_t size) {
#if defined(__SSE2__)
  // Bytes that may need quoting, in two compares instead of four: with
  // bits 0, 3 and 5 cleared, a comma and CR become 4, a quotation mark and
  // LF 2. So do '#', '$', '%', '*', '+', '-' and a few control bytes, which
  // the exact test then tells apart, rare as they are in cells.
  auto special = [](__m128i bytes) {
    const __m128i folded =
        _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xD6)));
    return _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8(2)),
                        _mm_cmpeq_epi8(folded, _mm_set1_epi8(4)));
  };
  const auto exactly = [&](__m128i hits) {
    return _mm_movemask_epi8(hits) != 0 &&
           holds_separator_or_quote_out_of_line({from, size});
  };
  if (size >= 16) {
    // Windows of 16 bytes; the last one ends with the bytes and may overlap
    // the one before (for up to 32 bytes, the first).
    const __m128i first =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
    __m128i hits = special(first);
    for (std::size_t offset = 16; offset + 16 < size; offset += 16) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + offset), bytes);
      hits = _mm_or_si128(hits, special(bytes));
    }
    const __m128i last =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16), last);
    return exactly(_mm_or_si128(hits, special(last)));
  }
  if (size >= 8) {
    // The first and the last eight bytes, which overlap.
    const __m128i first =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
    const __m128i last =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + size - 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + size - 8), last);
    return exactly(special(_mm_unpacklo_epi64(first, last)));
  }
  if (size >= 4) {
    // The first and the last four.
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&last, from + size - 4, sizeof last);
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + size - 4, &last, sizeof last);
    return exactly(special(_mm_set_epi64x(
        0, static_cast<long long>(first | std::uint64_t{last} << 32))));
  }
#endif
  bool found = false;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = from[i];
    to[i] = c;
    found |= c == ',' || c == '"' || c == '\r' || c == '\n';
  }
  return found;
}

// Copies `size` bytes between buffers that do not overlap; up to 32 bytes
// (most items and cells) with a few moves of overlapping words instead of
// a library call: the output file copies every fragment of the report this
// way, and most are short.
inline void copy_bytes(char* to, const char* from, std::size_t size) {
  auto copy_two = [&](auto word) {
    decltype(word) last;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(&last, from + size - sizeof last, sizeof last);
    std::memcpy(to, &word, sizeof word);
    std::memcpy(to + size - sizeof last, &last, sizeof last);
  };
  struct Sixteen {
    char bytes[16];
  };
  if (size > 32) {
    std::memcpy(to, from, size);
  } else if (size >= 16) {
    copy_two(Sixteen{});
  } else if (size >= 8) {
    copy_two(std::uint64_t{});
  } else if (size >= 4) {
    copy_two(std::uint32_t{});
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

}  // namespace dalven::text
