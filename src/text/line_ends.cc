#include "text/line_ends.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

CrLfSource::CrLfSource(std::string_view head, std::unique_ptr<InputSource> rest)
    : rest_(std::move(rest)) {
  ready_.reserve(head.size() + head.size() / 8 + 2);
  append_with_crlf(ready_, head, after_return_);
}

std::size_t CrLfSource::read(char* buffer, std::size_t capacity) {
  std::size_t out = 0;
  while (out < capacity) {
    if (taken_ == ready_.size()) {
      if (failure_) {
        if (out > 0) break;
        std::rethrow_exception(std::exchange(failure_, nullptr));
      }
      if (!rest_) break;
      if (!raw_) raw_ = std::make_unique_for_overwrite<char[]>(kRawSize);
      std::size_t got = 0;
      try {
        got = rest_->read(raw_.get(), std::min(kRawSize, capacity - out));
      } catch (...) {
        failure_ = std::current_exception();
        continue;
      }
      if (got == 0) {
        rest_.reset();
        break;
      }
      ready_.clear();
      taken_ = 0;
      append_with_crlf(ready_, {raw_.get(), got}, after_return_);
    }
    const std::size_t n = std::min(capacity - out, ready_.size() - taken_);
    std::memcpy(buffer + out, ready_.data() + taken_, n);
    out += n;
    taken_ += n;
  }
  return out;
}

}  // namespace dalven::text
