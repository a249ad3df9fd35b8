#include "text/reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "text/byte_order.h"
#include "text/byte_scan.h"
#include "text/end_of_text.h"
#include "text/failure.h"
#include "text/line_ends.h"
#include "text/text.h"

namespace dalven::text {

namespace {

constexpr char kBlank = ' ';
constexpr char kComma = ',';
constexpr char kQuote = '"';

// A plain item without its leading blanks, tabs and line feeds and without
// its trailing blanks.
std::string_view trimmed_slowly(std::string_view item) {
  std::size_t first = 0;
  while (first < item.size() && (item[first] == kBlank || item[first] == '\t' ||
                                 item[first] == kLineFeed)) {
    ++first;
  }
  std::size_t last = item.size();
  while (last > first && item[last - 1] == kBlank) --last;
  return item.substr(first, last - first);
}

inline std::string_view trimmed(std::string_view item) {
  if (item.empty() || (item.front() != kBlank && item.front() != '\t' &&
                       item.front() != kLineFeed && item.back() != kBlank)) {
    return item;
  }
  return trimmed_slowly(item);
}

}  // namespace

TextReader::TextReader(std::unique_ptr<InputSource> source, std::string name,
                       ReaderBuffers buffers)
    : source_(std::move(source)),
      name_(std::move(name)),
      block_(buffers.block
                 ? std::move(buffers.block)
                 : std::make_unique_for_overwrite<char[]>(kBlockSize)),
      data_(block_.get()),
      spare_block_(std::move(buffers.spare_block)),
      index_(std::move(buffers.index)) {}

TextReader::TextReader(std::string name)
    : name_(std::move(name)),
      source_done_(true),
      line_ends_chosen_(true),
      mark_read_(true) {}

namespace {

// The bytes of a file that a caller took out of the reader and gave back,
// then the rest of the file.
class ResumedSource : public InputSource {
 public:
  ResumedSource(std::string head, std::unique_ptr<InputSource> rest)
      : head_(std::move(head)), rest_(std::move(rest)) {}

  std::size_t read(char* buffer, std::size_t capacity) override {
    if (taken_ < head_.size()) {
      std::size_t n = std::min(capacity, head_.size() - taken_);
      std::memcpy(buffer, head_.data() + taken_, n);
      taken_ += n;
      return n;
    }
    return rest_ ? rest_->read(buffer, capacity) : 0;
  }

 private:
  std::string head_;
  std::size_t taken_ = 0;
  std::unique_ptr<InputSource> rest_;
};

}  // namespace

void TextReader::read_from(std::string_view data, DataToCome* to_come) {
  source_.reset();
  data_to_come_ = to_come;
  source_done_ = true;
  line_ends_chosen_ = true;
  mark_read_ = true;
  data_ = data.data();
  offset_ = 0;
  pos_ = 0;
  end_ = data.size();
  reached_end_ = false;
  view_in_block_ = false;
  pairs_item_ = nullptr;
  line_ = last_line_ = 1;
  if (watched_pairs_) index_data();
}

bool TextReader::fill() {
  offset_ += end_;
  pos_ = end_ = 0;
  // The parts before stay where they are: an item read as a view of them
  // stays valid.
  if (data_to_come_ && take_next_part()) return true;
  if (view_in_block_ && !source_done_) {
    if (!spare_block_) {
      spare_block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
    }
    block_.swap(spare_block_);
    data_ = block_.get();
    view_in_block_ = false;
  }
  end_ = read_source(block_.get(), read_size_);
  read_size_ = std::min(2 * read_size_, kBlockSize);
  if (end_ == 0) {
    reached_end_ = true;
    return false;
  }
  if (watched_pairs_) index_->build(data_, end_, *watched_pairs_);
  return true;
}

bool TextReader::take_next_part() {
  const std::string_view part = data_to_come_->next_part();
  if (part.empty()) {
    data_to_come_ = nullptr;
    return false;
  }
  data_ = part.data();
  end_ = part.size();
  if (watched_pairs_) index_data();
  return true;
}

std::size_t TextReader::read_source(char* buffer, std::size_t capacity) {
  while (!source_done_) {
    std::size_t got = source_->read(buffer, capacity);
    if (got == 0) break;
    if (!mark_read_) {
      got = read_mark(buffer, got, capacity);
      if (got == 0) continue;  // the file held only its mark so far
    }
    std::size_t length = end_of_text(buffer, got);
    source_done_ = length < got;
    if (!line_ends_chosen_) length = choose_line_ends(buffer, length, capacity);
    if (length > 0) return length;
  }
  source_done_ = true;
  source_.reset();
  return 0;
}

std::size_t TextReader::read_mark(char* buffer, std::size_t length,
                                  std::size_t capacity) {
  mark_read_ = true;
  while (may_begin_mark({buffer, length})) {
    const std::size_t more = source_->read(buffer + length, capacity - length);
    if (more == 0) break;
    length += more;
  }
  const ByteOrderMark mark = mark_at_start({buffer, length});
  if (mark == ByteOrderMark::kNone) return length;
  const std::size_t skipped = mark_length(mark);
  if (mark == ByteOrderMark::kUtf8) {
    std::memmove(buffer, buffer + skipped, length - skipped);
    return length - skipped;
  }
  source_ = std::make_unique<Utf16Source>(
      std::string_view(buffer + skipped, length - skipped),
      mark == ByteOrderMark::kUtf16BigEndian, std::move(source_));
  return source_->read(buffer, capacity);
}

std::size_t TextReader::choose_line_ends(char* buffer, std::size_t length,
                                         std::size_t capacity) {
  const char* const end = buffer + length;
  const char* const first = find_line_end(buffer, end);
  if (first == end) return length;  // no line end yet
  line_ends_chosen_ = true;
  if (*first == kCarriageReturn) {
    line_ends_ = LineEnds::kAsWritten;
    return length;
  }
  line_ends_ = LineEnds::kAsCrLf;
  // The bytes before the first line end hold none; from it on the bytes
  // come through the source that makes every line end CR LF.
  std::unique_ptr<InputSource> rest;
  if (!source_done_) rest = std::move(source_);
  source_ = std::make_unique<CrLfSource>(
      std::string_view(first, static_cast<std::size_t>(end - first)),
      std::move(rest));
  source_done_ = false;
  const auto kept = static_cast<std::size_t>(first - buffer);
  const std::size_t got = source_->read(buffer + kept, capacity - kept);
  const std::size_t more = end_of_text(buffer + kept, got);
  source_done_ = more < got;
  return kept + more;
}

std::size_t TextReader::in_hand() {
  if (pos_ == end_ && !fill()) return 0;
  return end_ - pos_;
}

std::size_t TextReader::read_raw(char* buffer, std::size_t capacity) {
  view_in_block_ = false;
  pairs_item_ = nullptr;
  if (pos_ < end_) {
    std::size_t n = std::min(capacity, end_ - pos_);
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  // The first bytes of a file go through the block, which has room to
  // tell a byte-order mark.
  if (!mark_read_ && capacity < kLongestMark) {
    if (!fill()) return 0;
    return read_raw(buffer, capacity);
  }
  std::size_t n = read_source(buffer, capacity);
  offset_ += n;
  return n;
}

void TextReader::resume(std::string bytes, std::uint64_t line) {
  if (pos_ < end_) bytes.append(data_ + pos_, end_ - pos_);
  std::unique_ptr<InputSource> rest;
  if (!source_done_) rest = std::move(source_);
  source_ = std::make_unique<ResumedSource>(std::move(bytes), std::move(rest));
  source_done_ = false;
  if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
  data_ = block_.get();
  offset_ = 0;
  pos_ = end_ = 0;
  view_in_block_ = false;
  pairs_item_ = nullptr;
  line_ = last_line_ = line;
  mark_read_ = true;
}

void TextReader::index_data() {
  if (!index_ || index_->capacity() < end_) {
    index_ =
        std::make_unique<BlockIndex>(std::max(end_ + end_ / 4, kBlockSize));
  }
  index_->build(data_, end_, *watched_pairs_);
}

void TextReader::fail_past_end() const {
  throw Failure(name_, std::string(kPastEndOfFile));
}

bool TextReader::skip_blanks() {
  for (;;) {
    if (pos_ == end_ && !fill()) return false;
    while (pos_ < end_ && data_[pos_] == kBlank) ++pos_;
    if (pos_ < end_) return true;
  }
}

void TextReader::watch_pairs(const BytePairs& pairs) {
  // With the same pairs, the bytes in hand were indexed as they came.
  if (watched_pairs_ == &pairs) return;
  watched_pairs_ = &pairs;
  index_data();
}

void TextReader::consume_line_feed() {
  if ((pos_ < end_ || fill()) && data_[pos_] == kLineFeed) ++pos_;
}

std::string_view TextReader::read_line() {
  view_in_block_ = false;
  pairs_item_ = nullptr;
  if (at_end()) fail_past_end();
  last_line_ = line_;
  value_.clear();
  bool after_line_feed = false;
  for (;;) {
    if (pos_ == end_ && !fill()) break;
    const char* begin = data_ + pos_;
    const char* end = data_ + end_;
    const char* stop = find_line_stop(begin, end);
    if (stop != begin) {
      value_.append(begin, stop);
      after_line_feed = false;
      pos_ += static_cast<std::size_t>(stop - begin);
      if (stop == end) continue;
    }
    char c = data_[pos_++];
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

// Most plain items begin within 16 bytes, after their blanks, and end at a
// comma or CR inside the block with no byte to drop: such an item is handed
// out as it lies in the block. False, with nothing consumed, for any other.
// It takes the items the block index does not (longer than its window),
// and every item where no pairs are watched.
bool TextReader::take_item_from_block(std::string_view& item) {
  if (end_ - pos_ < kLookSize) return false;
  const char* data = data_;
  const char* p = data + pos_;
  const ItemLook look = look_at_item(p);
  if (look.leading_blanks == kLookSize ||
      (look.quotes >> look.leading_blanks & 1) != 0) {
    return false;
  }
  const char* begin = p + look.leading_blanks;
  const char* end = data + end_;
  // Blanks are no stops, so the first stop lies after the item's start.
  const char* stop = look.stops != 0 ? p + std::countr_zero(look.stops)
                                     : find_item_stop(p + kLookSize, end);
  if (stop == end || (*stop != kComma && *stop != kCarriageReturn)) {
    return false;
  }
  last_line_ = line_;
  pos_ = static_cast<std::size_t>(stop + 1 - data);
  view_in_block_ = true;
  item = trimmed({begin, static_cast<std::size_t>(stop - begin)});
  if (*stop == kCarriageReturn) {
    ++line_;
    consume_line_feed();
  }
  return true;
}

std::string_view TextReader::read_item_slowly() {
  std::string_view item;
  if (take_item_from_block(item)) return item;
  if (!skip_blanks()) fail_past_end();
  last_line_ = line_;
  value_.clear();
  if (data_[pos_] == kQuote) {
    ++pos_;
    read_quoted_item();
    return value_;
  }
  read_plain_item();
  return trimmed(value_);
}

void TextReader::read_quoted_item() {
  for (;;) {
    if (pos_ == end_ && !fill()) return;  // the end of the data closes it
    const char* begin = data_ + pos_;
    const char* end = data_ + end_;
    const char* quote = static_cast<const char*>(
        std::memchr(begin, kQuote, static_cast<std::size_t>(end - begin)));
    const char* stop = quote ? quote : end;
    line_ +=
        static_cast<std::uint64_t>(std::count(begin, stop, kCarriageReturn));
    value_.append(begin, stop);
    pos_ += static_cast<std::size_t>(stop - begin);
    if (quote) {
      ++pos_;
      break;
    }
  }
  if (!skip_blanks()) return;
  if (data_[pos_] == kComma) {
    ++pos_;
  } else if (data_[pos_] == kCarriageReturn) {
    ++pos_;
    ++line_;
    consume_line_feed();
  }
}

void TextReader::read_plain_item() {
  bool after_line_feed = false;
  for (;;) {
    if (pos_ == end_ && !fill()) return;  // the end of the data ends it
    const char* begin = data_ + pos_;
    const char* end = data_ + end_;
    const char* stop = find_item_stop(begin, end);
    if (stop != begin) {
      value_.append(begin, stop);
      after_line_feed = false;
      pos_ += static_cast<std::size_t>(stop - begin);
      if (stop == end) continue;
    }
    char c = data_[pos_++];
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
