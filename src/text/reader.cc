#include "text/reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "text/failure.h"

namespace dalven::text {

namespace {

constexpr char kBlank = ' ';
constexpr char kComma = ',';
constexpr char kQuote = '"';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfText = 26;

// The bytes at which a scan has to stop and look; all others are copied in
// bulk.
constexpr std::array<bool, 256> stop_table(std::string_view stops) {
  std::array<bool, 256> table{};
  for (char c : stops) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr auto kItemStops =
    stop_table(std::string_view(",\r\n\0", 4));
constexpr auto kLineStops = stop_table(std::string_view("\r\n\0", 3));

inline const char* scan_to_stop(const char* p, const char* end,
                                const std::array<bool, 256>& stops) {
  while (p < end && !stops[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

TextReader::TextReader(std::unique_ptr<InputSource> source, std::string name)
    : source_(std::move(source)), name_(std::move(name)), block_(kBlockSize) {}

bool TextReader::fill() {
  pos_ = end_ = 0;
  while (!source_done_) {
    std::size_t got = source_->read(block_.data(), block_.size());
    if (got == 0) {
      source_done_ = true;
      break;
    }
    if (const void* eot = std::memchr(block_.data(), kEndOfText, got)) {
      got = static_cast<std::size_t>(static_cast<const char*>(eot) -
                                     block_.data());
      source_done_ = true;
    }
    end_ = got;
    if (got > 0) return true;
  }
  source_.reset();
  return false;
}

void TextReader::fail_past_end() const {
  throw Failure(name_, std::string(kPastEndOfFile));
}

bool TextReader::skip_blanks() {
  for (;;) {
    if (pos_ == end_ && !fill()) return false;
    while (pos_ < end_ && block_[pos_] == kBlank) ++pos_;
    if (pos_ < end_) return true;
  }
}

bool TextReader::only_blanks_left() { return !skip_blanks(); }

void TextReader::consume_line_feed() {
  if ((pos_ < end_ || fill()) && block_[pos_] == kLineFeed) ++pos_;
}

std::string_view TextReader::read_line() {
  if (at_end()) fail_past_end();
  last_line_ = line_;
  value_.clear();
  bool after_line_feed = false;
  for (;;) {
    if (pos_ == end_ && !fill()) break;
    const char* begin = block_.data() + pos_;
    const char* end = block_.data() + end_;
    const char* stop = scan_to_stop(begin, end, kLineStops);
    if (stop != begin) {
      value_.append(begin, stop);
      after_line_feed = false;
      pos_ += static_cast<std::size_t>(stop - begin);
      if (stop == end) continue;
    }
    char c = block_[pos_++];
    if (c == kCarriageReturn) {
      ++line_;
      if (!after_line_feed) {
        consume_line_feed();
        break;
      }
      value_.push_back(c);
      after_line_feed = false;
    } else if (c == kLineFeed) {
      value_.push_back(c);
      after_line_feed = true;
    } else {  // a byte 0 is dropped
      after_line_feed = false;
    }
  }
  return value_;
}

std::string_view TextReader::read_item() {
  if (!skip_blanks()) fail_past_end();
  last_line_ = line_;
  value_.clear();
  if (block_[pos_] == kQuote) {
    ++pos_;
    read_quoted_item();
    return value_;
  }
  read_plain_item();
  std::string_view item = value_;
  std::size_t first = item.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  std::size_t last = item.find_last_not_of(kBlank);
  return item.substr(first, last + 1 - first);
}

void TextReader::read_quoted_item() {
  for (;;) {
    if (pos_ == end_ && !fill()) return;  // the end of the data closes it
    const char* begin = block_.data() + pos_;
    const char* end = block_.data() + end_;
    const char* quote = static_cast<const char*>(
        std::memchr(begin, kQuote, static_cast<std::size_t>(end - begin)));
    const char* stop = quote ? quote : end;
    line_ += static_cast<std::uint64_t>(std::count(begin, stop, kCarriageReturn));
    value_.append(begin, stop);
    pos_ += static_cast<std::size_t>(stop - begin);
    if (quote) {
      ++pos_;
      break;
    }
  }
  if (!skip_blanks()) return;
  if (block_[pos_] == kComma) {
    ++pos_;
  } else if (block_[pos_] == kCarriageReturn) {
    ++pos_;
    ++line_;
    consume_line_feed();
  }
}

void TextReader::read_plain_item() {
  bool after_line_feed = false;
  for (;;) {
    if (pos_ == end_ && !fill()) return;  // the end of the data ends it
    const char* begin = block_.data() + pos_;
    const char* end = block_.data() + end_;
    const char* stop = scan_to_stop(begin, end, kItemStops);
    if (stop != begin) {
      value_.append(begin, stop);
      after_line_feed = false;
      pos_ += static_cast<std::size_t>(stop - begin);
      if (stop == end) continue;
    }
    char c = block_[pos_++];
    switch (c) {
      case kComma:
        return;
      case kCarriageReturn:
        ++line_;
        if (!after_line_feed) {
          consume_line_feed();
          return;
        }
        after_line_feed = false;  // dropped; the item goes on
        break;
      case kLineFeed:
        after_line_feed = true;  // dropped
        break;
      default:  // a byte 0 is dropped
        after_line_feed = false;
        break;
    }
  }
}

}  // namespace dalven::text
