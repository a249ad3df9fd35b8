/*
 * Tells from a file's first bytes which byte-order mark it has, and turns UTF-16 text into UTF-8.
 * Utf16Decoder does the conversion for both ways of reading: without_mark() gives it a whole file
 * at once, Utf16Source one piece per raw read. What a piece leaves incomplete, an odd byte or a
 * high surrogate, stays in the decoder until the next append(), so a decoder serves one text at a
 * time and finish() has to come last.
 */
#include "text/byte_order.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dalven::text {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kLittleEndianMark = "\xFF\xFE";
constexpr std::string_view kBigEndianMark = "\xFE\xFF";
constexpr std::uint32_t kReplacement = 0xFFFD;

bool is_high_surrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Takes a code point that is not a surrogate; append_unit() sees to that. The leading byte holds
// the top bits and each later byte six more: 0x20AC gives E2 (0x20AC >> 12 is 2), 82 and AC.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

ByteOrderMark mark_at_start(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) return ByteOrderMark::kUtf8;
  if (bytes.starts_with(kLittleEndianMark)) {
    return ByteOrderMark::kUtf16LittleEndian;
  }
  if (bytes.starts_with(kBigEndianMark)) return ByteOrderMark::kUtf16BigEndian;
  return ByteOrderMark::kNone;
}

bool may_begin_mark(std::string_view bytes) {
  // Empty bytes give true, and so does a whole FF FE, as a mark starts with itself.
  return bytes.size() < kLongestMark && (kUtf8Mark.starts_with(bytes) ||
                                         kLittleEndianMark.starts_with(bytes) ||
                                         kBigEndianMark.starts_with(bytes));
}

std::size_t mark_length(ByteOrderMark mark) {
  switch (mark) {
    case ByteOrderMark::kNone:
      return 0;
    case ByteOrderMark::kUtf8:
      return kUtf8Mark.size();
    case ByteOrderMark::kUtf16LittleEndian:
    case ByteOrderMark::kUtf16BigEndian:
      return kLittleEndianMark.size();
  }
  return 0;
}

void Utf16Decoder::append(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + bytes.size() / 2 + 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  // The waiting byte has to be joined first, or the units after it would be split one byte off. An
  // empty piece leaves it waiting.
  if (odd_ && p < end) {
    odd_ = false;
    const unsigned char first = odd_byte_;
    const unsigned char second = *p++;
    append_unit(out,
                big_endian_ ? (first << 8 | second) : (second << 8 | first));
  }
  for (; end - p >= 2; p += 2) {
    append_unit(out, big_endian_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
  }
  if (p < end) {
    odd_ = true;
    odd_byte_ = *p;
  }
}

void Utf16Decoder::append_unit(std::string& out, std::uint32_t unit) {
  if (high_ != 0) {
    if (is_low_surrogate(unit)) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
      append_utf8(out, 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    // The unit that failed to complete the pair is still handled below: D83D D83D DE00 gives
    // U+FFFD, then U+1F600.
    append_utf8(out, kReplacement);
    high_ = 0;
  }
  if (is_high_surrogate(unit)) {
    high_ = unit;
  } else if (is_low_surrogate(unit)) {
    append_utf8(out, kReplacement);
  } else {
    append_utf8(out, unit);
  }
}

void Utf16Decoder::finish(std::string& out) {
  if (high_ != 0) append_utf8(out, kReplacement);
  if (odd_) append_utf8(out, kReplacement);
  high_ = 0;
  odd_ = false;
}

Utf16Source::Utf16Source(std::string_view head, bool big_endian,
                         std::unique_ptr<InputSource> rest)
    : decoder_(big_endian), rest_(std::move(rest)) {
  // Decoded at once, so the memory behind head may go after the constructor. A unit or pair cut at
  // its end waits in decoder_ for the first bytes of rest_.
  decoder_.append(ready_, head);
}

std::size_t Utf16Source::read(char* buffer, std::size_t capacity) {
  std::size_t out = 0;
  while (out < capacity) {
    if (taken_ == ready_.size()) {
      if (failure_) {
        if (out > 0) break;
        std::rethrow_exception(std::exchange(failure_, nullptr));
      }
      if (finished_) break;
      ready_.clear();
      taken_ = 0;
      if (!rest_) {
        decoder_.finish(ready_);
        finished_ = true;
        continue;
      }
      if (!raw_) raw_ = std::make_unique_for_overwrite<char[]>(kRawSize);
      std::size_t got = 0;
      try {
        // Decoded text may be longer than the room left in the buffer; the surplus stays in ready_
        // for the next call.
        got = rest_->read(raw_.get(), std::min(kRawSize, capacity - out));
      } catch (...) {
        failure_ = std::current_exception();
        continue;
      }
      if (got == 0) {
        rest_.reset();
        continue;
      }
      decoder_.append(ready_, {raw_.get(), got});
    }
    // A single raw byte may decode to nothing; n is then 0 and the loop reads on, since returning
    // 0 would look like the end.
    const std::size_t n = std::min(capacity - out, ready_.size() - taken_);
    std::memcpy(buffer + out, ready_.data() + taken_, n);
    out += n;
    taken_ += n;
  }
  return out;
}

std::string_view without_mark(std::string_view file, std::string& decoded) {
  const ByteOrderMark mark = mark_at_start(file);
  if (mark == ByteOrderMark::kNone) return file;
  file.remove_prefix(mark_length(mark));
  if (mark == ByteOrderMark::kUtf8) return file;
  // file must not be a view of decoded, which is emptied before file is read.
  decoded.clear();
  Utf16Decoder decoder(mark == ByteOrderMark::kUtf16BigEndian);
  decoder.append(decoded, file);
  decoder.finish(decoded);
  return decoded;
}

}  // namespace dalven::text
