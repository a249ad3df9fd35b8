#include "text/line_ends.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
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
// append_with_crlf() does, noting an added byte in `added`; past it.
inline char* write_line_end(char stop, char* out, bool& after_return,
                            std::vector<std::size_t>* added,
                            std::size_t place) {
  if (stop == kCarriageReturn) {
    out[0] = kCarriageReturn;
    out[1] = kLineFeed;
    // The LF is added unless the next byte is the LF of a CR LF.
    if (added) added->push_back(place + 1);
    after_return = true;
    return out + 2;
  }
  if (after_return) {
    // The LF of a CR LF, written with its CR: that LF was not added.
    if (added) added->pop_back();
    after_return = false;
    return out;
  }
  out[0] = kCarriageReturn;
  out[1] = kLineFeed;
  if (added) added->push_back(place);
  return out + 2;
}

}  // namespace

std::size_t write_with_crlf(std::string_view bytes, char* out,
                            bool& after_return, std::vector<std::size_t>* added,
                            std::size_t written_before) {
  // Kept here, not behind a reference that the bytes written might alias.
  bool returned = after_return;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  char* const first = out;
  const auto place = [&](const char* at) {
    return written_before + static_cast<std::size_t>(at - first);
  };
#if defined(__SSE2__)
  // Sixteen bytes are copied at once, and the output advanced only over
  // those before the first line end among them: the output stays within
  // twice the bytes read.
  const __m128i cr = _mm_set1_epi8(kCarriageReturn);
  const __m128i lf = _mm_set1_epi8(kLineFeed);
  while (end - p >= 16) {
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
    const int before = std::countr_zero(ends);
    if (before > 0) returned = false;
    p += before;
    out += before;
    out = write_line_end(*p, out, returned, added, place(out));
    ++p;
  }
#endif
  for (; p < end; ++p) {
    if (*p == kCarriageReturn || *p == kLineFeed) {
      out = write_line_end(*p, out, returned, added, place(out));
    } else {
      *out++ = *p;
      returned = false;
    }
  }
  after_return = returned;
  return static_cast<std::size_t>(out - first);
}

CrLfSource::CrLfSource(std::string_view head, std::unique_ptr<InputSource> rest)
    : rest_(std::move(rest)) {
  ready_.resize(2 * head.size());
  ready_.resize(write_with_crlf(head, ready_.data(), after_return_));
}

std::size_t CrLfSource::read(char* buffer, std::size_t capacity) {
  std::size_t out = 0;
  while (out < capacity) {
    if (taken_ < ready_.size()) {
      const std::size_t n = std::min(capacity - out, ready_.size() - taken_);
      std::memcpy(buffer + out, ready_.data() + taken_, n);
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
      ready_.resize(2 * n);
      ready_.resize(write_with_crlf(bytes, ready_.data(), after_return_));
      taken_ = 0;
    }
  }
  return out;
}

}  // namespace dalven::text
