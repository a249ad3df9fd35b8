#include "text/end_of_text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dalven::text {

namespace {

std::size_t end_of_text_by_library(const char* bytes, std::size_t size) {
  const void* mark = std::memchr(bytes, kEndOfText, size);
  return mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - bytes)
              : size;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DALVEN_END_OF_TEXT_AVX2 1

constexpr std::size_t kWindow = 32;
constexpr std::size_t kWindowsAStep = 16;
constexpr std::size_t kStep = kWindow * kWindowsAStep;

[[gnu::target("avx2")]] inline __m256i marks_in(const char* at, __m256i mark) {
  return _mm256_cmpeq_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), mark);
}

// The marks of the windows of a step joined into one.
template <std::size_t... kWindows>
[[gnu::target("avx2")]] inline __m256i marks_in_step(
    const char* at, __m256i mark, std::index_sequence<kWindows...>) {
  __m256i any = _mm256_setzero_si256();
  ((any = _mm256_or_si256(any, marks_in(at + kWindows * kWindow, mark))), ...);
  return any;
}

// Steps of sixteen windows of 32 bytes, the marks of all sixteen joined
// into one test; the step that holds one is searched window by window, and
// the bytes after the last whole step by the library.
[[gnu::target("avx2")]] std::size_t end_of_text_avx2(const char* bytes,
                                                     std::size_t size) {
  const __m256i mark = _mm256_set1_epi8(kEndOfText);
  const char* p = bytes;
  const char* const steps_end = bytes + size / kStep * kStep;
  for (; p != steps_end; p += kStep) {
    const __m256i any =
        marks_in_step(p, mark, std::make_index_sequence<kWindowsAStep>{});
    if (_mm256_testz_si256(any, any)) continue;
    for (const char* window = p;; window += kWindow) {
      const auto hits = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(marks_in(window, mark)));
      if (hits != 0) {
        _mm256_zeroupper();
        return static_cast<std::size_t>(window - bytes) +
               static_cast<std::size_t>(std::countr_zero(hits));
      }
    }
  }
  _mm256_zeroupper();
  const auto done = static_cast<std::size_t>(p - bytes);
  return done + end_of_text_by_library(p, size - done);
}
#endif

using Search = std::size_t (*)(const char*, std::size_t);

// Every way this processor can take, the best first.
std::vector<Search> searches() {
  std::vector<Search> ways;
#if defined(DALVEN_END_OF_TEXT_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) ways.push_back(end_of_text_avx2);
#endif
  ways.push_back(end_of_text_by_library);
  return ways;
}

// The best of them, chosen once.
const Search kBestSearch = searches().front();

}  // namespace

std::size_t end_of_text(const char* bytes, std::size_t size) {
  return kBestSearch(bytes, size);
}

std::size_t end_of_text_by_way(std::size_t way, const char* bytes,
                               std::size_t size) {
  return searches().at(way)(bytes, size);
}

std::size_t end_of_text_ways() { return searches().size(); }

}  // namespace dalven::text
