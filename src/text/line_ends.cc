#include "text/line_ends.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/byte_scan.h"
#include "text/text.h"

namespace dalven::text {

const char* find_line_end(const char* p, const char* end) {
  for (;;) {
    p = find_line_stop(p, end);
    if (p == end || *p != '\0') return p;
    ++p;  // a byte 0 is no line end
  }
}

void append_with_crlf(std::string& out, std::string_view bytes,
                      bool& after_return) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const char* stop = find_line_end(p, end);
    if (stop != p) {
      out.append(p, stop);
      after_return = false;
    }
    if (stop == end) break;
    if (*stop == kCarriageReturn) {
      out += kLineEnd;
      after_return = true;
    } else {
      // The LF of a CR LF was written with its CR.
      if (!after_return) out += kLineEnd;
      after_return = false;
    }
    p = stop + 1;
  }
}

namespace {

// Writes the line end `stop` (CR or LF) of the bytes at `out`, as
// append_with_crlf() does, noting an added byte in `added` (`place` is the
// place of `out` there); past it.
[[gnu::always_inline]] inline char* write_line_end(char stop, char* out,
                                                   bool& after_return,
                                                   AddedBytes* added,
                                                   std::size_t place) {
  if (stop == kCarriageReturn) {
    out[0] = kCarriageReturn;
    out[1] = kLineFeed;
    // The LF is added unless the next byte is the LF of a CR LF.
    if (added) added->places[added->count++] = place + 1;
    after_return = true;
    return out + 2;
  }
  if (after_return) {
    // The LF of a CR LF, written with its CR: that LF was not added.
    if (added) --added->count;
    after_return = false;
    return out;
  }
  out[0] = kCarriageReturn;
  out[1] = kLineFeed;
  if (added) added->places[added->count++] = place;
  return out + 2;
}

// What write_with_crlf() works on: the bytes left from `p`, the output
// from `out`, and where the output began. Each way below takes it in
// locals of its own, so that the bytes it writes need not be thought to
// change it.
struct Writing {
  const char* p;
  const char* end;
  char* out;
  char* first;
  bool after_return;
  AddedBytes* added;
  std::size_t written_before;
  // Stopped where the room did (write_with_crlf_while_room()).
  bool stopped = false;

  std::size_t place(const char* at) const {
    return written_before + static_cast<std::size_t>(at - first);
  }
};

// What leaves the bytes from a block on for later, when they are written
// while the room lasts (`kWhileRoom`): a lead too short for the block
// between them and the output, or, where no added byte is noted, a CR.
// Else nothing does.
template <bool kWhileRoom>
struct Stops {
  explicit Stops(const Writing& w) : at_return(kWhileRoom && !w.added) {}
  // Whether the bytes at `at`, to be written at `to`, lack the lead.
  bool lead_short(const char* at, const char* to) const {
    return kWhileRoom && static_cast<std::size_t>(at - to) < kLeadWhileRoom;
  }
  bool at_return;
};

// The two ways below go block by block: each block of 16 or 32 bytes is
// copied at once, and the output advanced only over the bytes before the
// first line end among them (so the output stays within twice the bytes
// read). Each stops with fewer bytes left than a block.

#if defined(__SSE2__)
template <bool kWhileRoom>
void write_by_16(Writing& w) {
  const char* p = w.p;
  char* out = w.out;
  bool returned = w.after_return;
  const Stops<kWhileRoom> stops(w);
  AddedBytes* const added = w.added;
  const __m128i cr = _mm_set1_epi8(kCarriageReturn);
  const __m128i lf = _mm_set1_epi8(kLineFeed);
  while (w.end - p >= 16) {
    if (stops.lead_short(p, out)) {
      w.stopped = true;
      break;
    }
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    const auto ends = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
    if (ends == 0) {
      p += 16;
      out += 16;
      returned = false;
      continue;
    }
    if (stops.at_return && _mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)) != 0) {
      w.stopped = true;
      break;
    }
    const int before = std::countr_zero(ends);
    if (before > 0) returned = false;
    p += before;
    out += before;
    out = write_line_end(*p, out, returned, added, w.place(out));
    ++p;
  }
  w.p = p;
  w.out = out;
  w.after_return = returned;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DALVEN_LINE_ENDS_AVX2
// One bit for each byte of `hits` (a comparison's result), from bit 0.
[[gnu::target("avx2,bmi")]] inline std::uint64_t bits_of(__m256i hits) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// Writes a CR before the LF at `feed` of the 64 bytes read at `p` and
// written at `out`, which has `before` bytes added before it: the bytes
// from the LF on are written again one place further.
[[gnu::target("avx2,bmi")]] inline void add_return_before(const char* p,
                                                          char* out, int feed,
                                                          std::size_t before) {
  char* const at = out + feed + before;
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(at + 1),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + feed)));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(at + 33),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + feed + 32)));
  *at = kCarriageReturn;
}

template <bool kWhileRoom>
[[gnu::target("avx2,bmi")]] void write_by_32(Writing& w) {
  const char* p = w.p;
  char* out = w.out;
  bool returned = w.after_return;
  AddedBytes* const added = w.added;
  const Stops<kWhileRoom> stops(w);
  bool stopped = false;
  const __m256i cr = _mm256_set1_epi8(kCarriageReturn);
  const __m256i lf = _mm256_set1_epi8(kLineFeed);
  const auto take_first_line_end = [&](std::uint64_t ends) {
    const int before = std::countr_zero(ends);
    if (before > 0) returned = false;
    p += before;
    out += before;
    out = write_line_end(*p, out, returned, added, w.place(out));
    ++p;
  };
  // The common block of a Unix log, with no CR and no LF that is the
  // second byte of a CR LF, is written without a branch on where its first
  // LF is (one per line, which the processor would guess wrong): the bytes
  // from the LF on are copied again one place further, a CR written before
  // them; each further LF of the block likewise, one place further again.
  // Without an LF that copy and that CR fall past the block's output,
  // written over next; the block's size in bytes after it are read.
  // Blocks of 64 bytes, then of 32 one line end at a time for the last
  // bytes.
  const char* const end = w.end;
  // A block left for later at a CR was written where the lead allowed:
  // past the output, to be written over.
  while (end - p > 128) {
    if (stops.lead_short(p, out)) {
      stopped = true;
      break;
    }
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), high);
    const std::uint64_t feeds = bits_of(_mm256_cmpeq_epi8(low, lf)) |
                                bits_of(_mm256_cmpeq_epi8(high, lf)) << 32;
    const __m256i returns = _mm256_or_si256(_mm256_cmpeq_epi8(low, cr),
                                            _mm256_cmpeq_epi8(high, cr));
    if (!_mm256_testz_si256(returns, returns) ||
        (feeds & std::uint64_t{returned}) != 0) {
      if (stops.at_return && !_mm256_testz_si256(returns, returns)) {
        stopped = true;
        break;
      }
      take_first_line_end(bits_of(_mm256_cmpeq_epi8(low, cr)) |
                          bits_of(_mm256_cmpeq_epi8(high, cr)) << 32 | feeds);
      continue;
    }
    add_return_before(p, out, std::countr_zero(feeds), 0);  // 64 without an LF
    std::size_t added_here = feeds != 0;
    if (added) {
      added->places[added->count] = w.place(out + std::countr_zero(feeds));
      added->count += added_here;
    }
    for (std::uint64_t left = feeds & (feeds - 1); left != 0;
         left &= left - 1, ++added_here) {
      const int feed = std::countr_zero(left);
      add_return_before(p, out, feed, added_here);
      if (added)
        added->places[added->count++] = w.place(out + feed + added_here);
    }
    out += 64 + added_here;
    p += 64;
    returned = false;
  }
  while (!stopped && w.end - p >= 32) {
    if (stops.lead_short(p, out)) {
      stopped = true;
      break;
    }
    const __m256i block =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), block);
    const auto ends =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
            _mm256_cmpeq_epi8(block, cr), _mm256_cmpeq_epi8(block, lf))));
    if (ends == 0) {
      p += 32;
      out += 32;
      returned = false;
      continue;
    }
    if (stops.at_return &&
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(block, cr)) != 0) {
      stopped = true;
      break;
    }
    take_first_line_end(ends);
  }
  w.p = p;
  w.out = out;
  w.after_return = returned;
  w.stopped = stopped;
}

// The blocks of 32 and 64 bytes take AVX2 and BMI (every processor with
// the one has the other).
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
}

const bool kHasAvx2 = has_avx2();
#endif

// Writes the bytes of `w` by the widest blocks the processor takes, then
// one at a time; where it stopped is left in `w`.
template <bool kWhileRoom>
void write(Writing& w) {
#if defined(DALVEN_LINE_ENDS_AVX2)
  if (kHasAvx2) write_by_32<kWhileRoom>(w);
#endif
#if defined(__SSE2__)
  if (!w.stopped) write_by_16<kWhileRoom>(w);
#endif
  if (w.stopped) return;
  const char* p = w.p;
  char* o = w.out;
  bool returned = w.after_return;
  AddedBytes* const added = w.added;
  const Stops<kWhileRoom> stops(w);
  for (; p < w.end; ++p) {
    if (stops.lead_short(p, o) || (stops.at_return && *p == kCarriageReturn)) {
      w.stopped = true;
      break;
    }
    if (*p == kCarriageReturn || *p == kLineFeed) {
      o = write_line_end(*p, o, returned, added, w.place(o));
    } else {
      *o++ = *p;
      returned = false;
    }
  }
  w.p = p;
  w.out = o;
  w.after_return = returned;
}

// What write_with_crlf() and write_with_crlf_while_room() do, the one or
// the other way.
template <bool kWhileRoom>
WrittenWhileRoom write_from(std::string_view bytes, char* out,
                            bool& after_return, AddedBytes* added,
                            std::size_t written_before) {
  Writing w{
      bytes.data(),  bytes.data() + bytes.size(), out, out, after_return, added,
      written_before};
  write<kWhileRoom>(w);
  after_return = w.after_return;
  return {static_cast<std::size_t>(w.out - out),
          static_cast<std::size_t>(w.p - bytes.data())};
}

}  // namespace

std::size_t write_with_crlf(std::string_view bytes, char* out,
                            bool& after_return, AddedBytes* added,
                            std::size_t written_before) {
  return write_from<false>(bytes, out, after_return, added, written_before)
      .written;
}

WrittenWhileRoom write_with_crlf_while_room(std::string_view bytes, char* out,
                                            bool& after_return,
                                            AddedBytes* added,
                                            std::size_t written_before) {
  return write_from<true>(bytes, out, after_return, added, written_before);
}

namespace {

// The CR and LF bytes of [p, end) added to `count`, a block at a time;
// fewer bytes than a block are left.
#if defined(DALVEN_LINE_ENDS_AVX2)
// The bytes of `sums` added up.
[[gnu::target("avx2")]] std::size_t add_up(__m256i sums) {
  const __m256i words = _mm256_sad_epu8(sums, _mm256_setzero_si256());
  return static_cast<std::size_t>(
      _mm256_extract_epi64(words, 0) + _mm256_extract_epi64(words, 1) +
      _mm256_extract_epi64(words, 2) + _mm256_extract_epi64(words, 3));
}

// Adds the CRs and LFs of the 32 bytes at `p` to the sums of their places.
[[gnu::target("avx2")]] inline void count_block(const char* p, __m256i cr,
                                                __m256i lf, __m256i& returns,
                                                __m256i& feeds) {
  const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  returns = _mm256_sub_epi8(returns, _mm256_cmpeq_epi8(block, cr));
  feeds = _mm256_sub_epi8(feeds, _mm256_cmpeq_epi8(block, lf));
}

[[gnu::target("avx2")]] const char* count_by_32(const char* p, const char* end,
                                                LineEndBytes& count) {
  const __m256i cr = _mm256_set1_epi8(kCarriageReturn);
  const __m256i lf = _mm256_set1_epi8(kLineFeed);
  // Each byte of the sums counts its place's CRs (or LFs) over up to 255
  // blocks, two at a time.
  while (end - p >= 32) {
    __m256i returns = _mm256_setzero_si256();
    __m256i feeds = _mm256_setzero_si256();
    const auto blocks =
        std::min<std::size_t>(static_cast<std::size_t>(end - p) / 32, 255);
    const char* const stop = p + 32 * blocks;
    for (; stop - p >= 64; p += 64) {
      count_block(p, cr, lf, returns, feeds);
      count_block(p + 32, cr, lf, returns, feeds);
    }
    if (p != stop) {
      count_block(p, cr, lf, returns, feeds);
      p += 32;
    }
    count.returns += add_up(returns);
    count.feeds += add_up(feeds);
  }
  return p;
}
#endif

#if defined(__SSE2__)
const char* count_by_16(const char* p, const char* end, LineEndBytes& count) {
  const __m128i cr = _mm_set1_epi8(kCarriageReturn);
  const __m128i lf = _mm_set1_epi8(kLineFeed);
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    count.returns += static_cast<std::size_t>(std::popcount(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)))));
    count.feeds += static_cast<std::size_t>(std::popcount(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)))));
  }
  return p;
}
#endif

}  // namespace

LineEndBytes count_line_ends(std::string_view bytes) {
  LineEndBytes count;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
#if defined(DALVEN_LINE_ENDS_AVX2)
  if (kHasAvx2) p = count_by_32(p, end, count);
#endif
#if defined(__SSE2__)
  p = count_by_16(p, end, count);
#endif
  for (; p < end; ++p) {
    count.returns += *p == kCarriageReturn;
    count.feeds += *p == kLineFeed;
  }
  return count;
}

CrLfSource::CrLfSource(std::string_view head, std::unique_ptr<InputSource> rest)
    : rest_(std::move(rest)) {
  make_ready(head);
}

void CrLfSource::make_ready(std::string_view bytes) {
  if (ready_capacity_ < 2 * bytes.size()) {
    ready_ = std::make_unique_for_overwrite<char[]>(2 * bytes.size());
    ready_capacity_ = 2 * bytes.size();
  }
  ready_size_ = write_with_crlf(bytes, ready_.get(), after_return_);
  taken_ = 0;
}

std::size_t CrLfSource::read(char* buffer, std::size_t capacity) {
  std::size_t out = 0;
  while (out < capacity) {
    if (taken_ < ready_size_) {
      const std::size_t n = std::min(capacity - out, ready_size_ - taken_);
      std::memcpy(buffer + out, ready_.get() + taken_, n);
      out += n;
      taken_ += n;
      continue;
    }
    const std::size_t room = capacity - out;
    if (raw_taken_ == raw_size_) {
      if (failure_) {
        if (out > 0) break;
        std::rethrow_exception(std::exchange(failure_, nullptr));
      }
      if (!rest_) break;
      if (!raw_) raw_ = std::make_unique_for_overwrite<char[]>(kRawSize);
      raw_taken_ = raw_size_ = 0;
      try {
        raw_size_ = rest_->read(raw_.get(), kRawSize);
      } catch (...) {
        failure_ = std::current_exception();
        continue;
      }
      if (raw_size_ == 0) {
        rest_.reset();
        break;
      }
    }
    // The bytes are written straight into the buffer, as many at a time as
    // surely fit; a last byte or two go through ready_.
    const std::size_t n =
        std::min(raw_size_ - raw_taken_, std::max<std::size_t>(room / 2, 1));
    const std::string_view bytes(raw_.get() + raw_taken_, n);
    raw_taken_ += n;
    if (room >= 2) {
      out += write_with_crlf(bytes, buffer + out, after_return_);
    } else {
      make_ready(bytes);
    }
  }
  return out;
}

}  // namespace dalven::text
