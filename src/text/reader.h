// Sequential reading of one input file as lines or as comma-separated items.
//
// The data of a file is its bytes up to, and not including, the first byte
// 26 (Ctrl-Z). The reader takes the data in large blocks from its source and
// hands out each line or item as a view of a buffer it reuses, valid until
// the next read. The end of the data is told apart from damage: reading past
// the end throws Failure "input past end of file"; a source that cannot be
// read throws its own Failure.
//
// A file whose first line end is a lone LF has each of its line ends read
// as CR LF (text/line_ends.h): the reader tells so from the first block
// that holds a line end, and from then on hands out the file's bytes that
// way, raw reads included. Other files are read byte for byte as they are.
//
// A file that begins with a byte-order mark (text/byte_order.h) is read
// without it, a UTF-16 one decoded to UTF-8 below the reader: its data, the
// byte 26 that ends it, its line ends and its line numbers are those of the
// decoded bytes. The reader looks at the first bytes of a file only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/block_index.h"
#include "text/file_system.h"
#include "text/item_bytes.h"
#include "text/line_ends.h"

namespace dalven::text {

inline constexpr std::string_view kPastEndOfFile = "input past end of file";

// The data in memory that a reader is given a part at a time, for a caller
// that makes its bytes ready (converts their line ends, say) only as far
// as they are read.
class DataToCome {
 public:
  virtual ~DataToCome() = default;
  // The bytes of the data that follow the parts given before; empty only
  // at the end of the data. Every part stays where it is while the reader
  // reads.
  virtual std::string_view next_part() = 0;
};

// The buffers a reader works in. They go from one reader to the next, so a
// run over many files allocates them (and the kernel maps their pages) once.
struct ReaderBuffers {
  std::unique_ptr<char[]> block;        // TextReader::kBlockSize bytes
  std::unique_ptr<char[]> spare_block;  // the same, once one was needed
  std::unique_ptr<BlockIndex> index;
};

class TextReader {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  // The first read after read_small_first().
  static constexpr std::size_t kFirstSmallRead = 4 * 1024;

  // `name` is the file's name as the program knows it, for failures. The
  // reader works in `buffers`, or in new ones where they have none.
  TextReader(std::unique_ptr<InputSource> source, std::string name,
             ReaderBuffers buffers = {});
  // A reader of bytes in memory, given by read_from().
  explicit TextReader(std::string name);

  // Reads `data`, which outlives the reads, from its start as the whole
  // data of a file (so no byte 26 is in it, and its line ends are read as
  // they are: read_raw() hands out such bytes), counting lines from 1. The
  // block index, when pairs are watched, is kept from one data to the next.
  // With `to_come`, `data` is the first part of the data, and the reader
  // asks it for the next part whenever it has read the parts before: each
  // part is read as the next block of a file is.
  void read_from(std::string_view data, DataToCome* to_come = nullptr);

  // Hands the buffers over to the next reader; this one is not used again.
  ReaderBuffers take_buffers() {
    return {std::move(block_), std::move(spare_block_), std::move(index_)};
  }

  // Takes up a file in its middle: the data begins on line `line`, and its
  // line ends are read as they are (they were chosen at the file's start).
  void take_up(std::uint64_t line) {
    line_ = last_line_ = line;
    line_ends_chosen_ = true;
    mark_read_ = true;
  }

  // Reads the data in small pieces first (kFirstSmallRead bytes, twice as
  // many each time up to a block), for a caller that reads only its start.
  void read_small_first() { read_size_ = kFirstSmallRead; }

  // The bytes of the data in hand and not yet taken, after reading a block
  // when none is; 0 at the end of the data.
  std::size_t in_hand();
  // True when the bytes in hand are known to be the last of the data.
  bool ends_in_hand() const { return source_done_ && !data_to_come_; }

  // The next bytes of the data as they are, for a caller that takes the
  // file in its own pieces; 0 only at the end of the data.
  std::size_t read_raw(char* buffer, std::size_t capacity);

  // Gives back `bytes` as the next bytes of the data, before whatever has
  // not been read yet, and counts lines from `line` on: for a caller that
  // took bytes with read_raw() and leaves the rest to the reader.
  void resume(std::string bytes, std::uint64_t line);

  // True when no byte of the data is left (also at a byte 26); false when
  // anything is left, even only a line end or blanks.
  bool at_end() { return pos_ == end_ && !fill(); }

  // The next line: bytes up to a carriage return, which is consumed with a
  // line feed that directly follows it. A line feed not preceded by a
  // carriage return belongs to the line, and so does a carriage return that
  // directly follows such a line feed. Bytes 0 are dropped.
  std::string_view read_line();

  // The next item: items are separated by commas and line ends. Leading
  // blanks are skipped; a quoted item runs to the next quotation mark; a
  // plain item runs to a comma or a carriage return and is trimmed. The view
  // stays valid until the next read (at_end() and only_blanks_left() leave
  // it alone).
  std::string_view read_item() {
    view_in_block_ = false;
    pairs_item_ = nullptr;
    std::string_view item;
    if (watched_pairs_ && take_indexed_item(item)) return item;
    return read_item_slowly();
  }

  // The bytes of the item or line last read, when they lie in the reader's
  // own buffer and `view` is a part of them: the caller then owns them, and
  // they stay where they are while the reader gathers the next item in a
  // new buffer. Nothing for an item that lies in the block; copy that one.
  std::optional<ItemBytes> take_item_bytes(std::string_view view) {
    if (view_in_block_ || !value_.holds(view)) return std::nullopt;
    return std::move(value_);
  }

  // True when only blanks (or nothing) are left of the data; the blanks
  // are passed over. Most calls (the test before the item after a marker)
  // find a byte other than a blank in the bytes in hand, and answer inline.
  bool only_blanks_left() {
    for (; pos_ < end_; ++pos_) {
      if (data_[pos_] != ' ') return false;
    }
    return !skip_blanks();
  }

  // Where a watched pair may start in `item`, when it is the last item read
  // and was found through the block's index (a short plain item that lay
  // whole in the block): bit i for byte i. Nothing when that is not known.
  std::optional<std::uint64_t> pair_starts(std::string_view item) const {
    if (item.data() != pairs_item_ || item.size() != pairs_item_size_) {
      return std::nullopt;
    }
    return item_pairs_;
  }

  // A plain item as it lies in the indexed block: its bytes, where the
  // watched pairs start in it and where its blanks are (bit i for byte i;
  // the bits of `blanks` from the item's size on tell nothing), whether a
  // line end (CR, with the LF that follows it) ended it, and the position
  // after it.
  struct BlockItem {
    std::string_view item;
    std::uint64_t pairs = 0;
    std::uint64_t blanks = 0;
    std::size_t next = 0;
    bool line_end = false;
  };

  // The index's bits for BlockIndex::kAlignedWindow bytes from `from`,
  // loaded once for every item that lies in them.
  struct IndexWindow {
    std::size_t from = 0;
    std::uint64_t stops = 0;
    std::uint64_t blanks = 0;
    std::uint64_t pairs = 0;
  };

  // The item that read_item() would give from position `at` of the bytes
  // in hand (at a place where an item begins), when it is the common case
  // with the block indexed: a plain item that begins after its blanks and
  // ends at a comma or CR within the index's window and these bytes, no
  // byte to drop in it, no tab to trim. False for any other. Nothing is
  // consumed: take_block_items() does that.
  bool block_item_at(std::size_t at, BlockItem& found) const {
    IndexWindow window;
    return block_item_at(at, found, window);
  }
  // The same, with the bits taken from `window` where the item lies in it,
  // and `window` loaded from `at` where it does not: for items one after
  // the other, most of which then need no load of their own. The item
  // lies in the window when its stop does, since blanks are no stops.
  bool block_item_at(std::size_t at, BlockItem& found,
                     IndexWindow& window) const {
    return indexed_bytes().item_at(at, found, window);
  }

  // The bytes in hand with their index, for a caller that finds many items
  // in them with block_item_at() between its own writes: as a copy, they
  // need not be read again from the reader after each write.
  struct IndexedBytes {
    const char* data;
    std::size_t end;
    const BlockIndex* index;  // null when no pairs are watched

    bool item_at(std::size_t at, BlockItem& found, IndexWindow& window) const {
      if (at >= end || index == nullptr) return false;
      std::size_t shift = at - window.from;
      std::uint64_t stops =
          shift < BlockIndex::kAlignedWindow && at >= window.from
              ? window.stops >> shift
              : 0;
      if (stops == 0) {
        const std::size_t from = at & ~std::size_t{7};
        const BlockIndex::Bits bits = index->bits_at(from);
        window = {from, bits.stops, bits.blanks, bits.pairs};
        shift = at - from;
        stops = window.stops >> shift;
        if (stops == 0) return false;  // not in the window and this block
      }
      // Blanks are no stops, so the item begins before its stop.
      const auto lead =
          static_cast<std::size_t>(std::countr_one(window.blanks >> shift));
      const std::size_t begin = at + lead;
      if (data[begin] == '"') return false;
      const std::size_t to_stop =
          shift + static_cast<std::size_t>(std::countr_zero(stops));
      const std::size_t stop = window.from + to_stop;
      const char stop_byte = data[stop];
      const bool line_end = stop_byte == '\r';
      if (!line_end && stop_byte != ',') return false;
      if (line_end && stop + 1 == end) return false;  // its LF may come next
      std::size_t size = stop - begin;
      if (size > 0 && data[begin] == '\t') return false;
      while (size > 0 && data[begin + size - 1] == ' ') --size;
      found.item = {data + begin, size};
      // A pair starts inside the item when both its bytes lie in it.
      found.pairs = window.pairs >> (shift + lead) &
                    ((std::uint64_t{1} << (size == 0 ? 0 : size - 1)) - 1);
      found.blanks = window.blanks >> (shift + lead);
      found.line_end = line_end;
      found.next = stop + 1;
      if (line_end && data[stop + 1] == '\n') ++found.next;
      return true;
    }
    // An item that item_at() leaves because its stop lies past its window:
    // true when it is a plain item in which no watched pair starts, ending
    // at a comma or CR within these bytes and the `most_windows` windows of
    // 64 bytes from it; `next` is then where the next item begins and
    // `line_end` whether a line end ended it. Its bytes are not needed: it
    // is an item to pass over.
    bool long_item_without_pairs_at(std::size_t at, std::size_t most_windows,
                                    std::size_t& next, bool& line_end) const {
      if (at >= end || index == nullptr) return false;
      std::size_t from = at & ~std::size_t{7};
      BlockIndex::Bits bits = index->bits_at(from);
      const std::size_t shift = at - from;
      const auto lead =
          static_cast<std::size_t>(std::countr_one(bits.blanks >> shift));
      // The item's first byte lies in the first window and these bytes,
      // and no stop does.
      if (shift + lead >= BlockIndex::kAlignedWindow || at + lead >= end ||
          (bits.stops >> shift) != 0 || data[at + lead] == '"' ||
          (bits.pairs >> (shift + lead)) != 0 || data[at + lead] == '\t') {
        return false;
      }
      for (std::size_t window = 1; window < most_windows; ++window) {
        from += BlockIndex::kAlignedWindow;
        if (from >= end) return false;
        bits = index->bits_at(from);
        if (bits.stops == 0) {
          if (bits.pairs != 0) return false;
          continue;
        }
        const auto to_stop =
            static_cast<std::size_t>(std::countr_zero(bits.stops));
        // A pair that ends at the stop is none: stops are no pair bytes.
        if ((bits.pairs & ((std::uint64_t{1} << to_stop) - 1)) != 0)
          return false;
        const std::size_t stop = from + to_stop;
        const char stop_byte = data[stop];
        line_end = stop_byte == '\r';
        if (!line_end && stop_byte != ',') return false;
        if (line_end && stop + 1 == end) return false;  // its LF may come next
        next = stop + 1;
        if (line_end && data[stop + 1] == '\n') ++next;
        return true;
      }
      return false;
    }
  };
  IndexedBytes indexed_bytes() const {
    return {data_, end_, watched_pairs_ ? index_.get() : nullptr};
  }

  // The position of the next byte in the bytes in hand.
  std::size_t position_in_hand() const { return pos_; }
  // The bytes in hand end at this position.
  std::size_t end_in_hand() const { return end_; }
  // Consumes the items found by block_item_at() up to position `next`,
  // which follows the last of them and lies on the line `line`; the last
  // of them began on the line `last_line`.
  void take_block_items(std::size_t next, std::uint64_t line,
                        std::uint64_t last_line) {
    pos_ = next;
    line_ = line;
    last_line_ = last_line;
    view_in_block_ = true;
    pairs_item_ = nullptr;
  }

  // Has every block indexed for `pairs` (which must outlive the reader):
  // most items are then found through the index, and pair_starts() knows
  // where the pairs may start in them.
  void watch_pairs(const BytePairs& pairs);

  // The line (counted from 1, by carriage returns) on which the last item or
  // line read began.
  std::uint64_t last_line() const { return last_line_; }
  // The line on which the next byte lies.
  std::uint64_t line() const { return line_; }
  // How many bytes of the data items and lines have taken so far (since
  // the start, read_from() or resume()).
  std::uint64_t position() const { return offset_ + pos_; }
  // True when a read has met the end of the data.
  bool reached_end() const { return reached_end_; }
  // How the file's line ends are read, once a read has met the first of
  // them (data in memory and a file taken up tell nothing).
  LineEnds line_ends() const { return line_ends_; }

  const std::string& name() const { return name_; }

 private:
  // Makes at least one byte available at pos_; false at the end of the data.
  bool fill();
  // Takes the next part of the data in memory in hand; false when none is
  // left.
  bool take_next_part();
  // Reads data bytes (up to a byte 26) from the source; 0 once the data has
  // ended, and the source is then released.
  std::size_t read_source(char* buffer, std::size_t capacity);
  // Looks for a byte-order mark at the start of the file, in the `length`
  // bytes just read into `buffer` (read further while they may begin one;
  // `capacity` is at least kLongestMark). With a mark, the file is read
  // from then on without it, or decoded; the length of the bytes now in
  // the buffer.
  std::size_t read_mark(char* buffer, std::size_t length, std::size_t capacity);
  // Looks for the data's first line end in the `length` bytes just read
  // into `buffer`; when it is a lone LF, the source from then on gives
  // every line end as CR LF, and the buffer is filled from it. The length
  // of the data now in the buffer.
  std::size_t choose_line_ends(char* buffer, std::size_t length,
                               std::size_t capacity);
  [[noreturn]] void fail_past_end() const;
  // Skips blanks; false when the data ends first.
  bool skip_blanks();
  // Consumes a line feed when it is the next byte.
  void consume_line_feed();
  void read_quoted_item();
  void read_plain_item();
  bool take_item_from_block(std::string_view& item);
  std::string_view read_item_slowly();
  // Indexes the bytes in hand, in an index big enough for them.
  void index_data();

  // The common case with the block indexed: a plain item found by
  // block_item_at(pos_). False, with nothing consumed, for any other.
  bool take_indexed_item(std::string_view& item) {
    BlockItem found;
    if (!block_item_at(pos_, found)) return false;
    last_line_ = line_;
    item = found.item;
    pairs_item_ = item.data();
    pairs_item_size_ = item.size();
    item_pairs_ = found.pairs;
    line_ += found.line_end;
    pos_ = found.next;
    view_in_block_ = true;
    return true;
  }

  std::unique_ptr<InputSource> source_;
  // The parts of the data in memory not given yet, when it comes in parts.
  DataToCome* data_to_come_ = nullptr;
  std::string name_;
  std::unique_ptr<char[]> block_;  // kBlockSize bytes, not cleared first
  // The bytes in hand: the block, or the data given by read_from().
  const char* data_ = nullptr;
  // An item handed out as a view of block_ stays valid while the end-of-file
  // tests read ahead: the next block then goes to the spare one, and the two
  // change places.
  std::unique_ptr<char[]> spare_block_;
  bool view_in_block_ = false;
  const BytePairs* watched_pairs_ = nullptr;
  std::unique_ptr<BlockIndex> index_;  // of block_, when pairs are watched
  // The last item for which pair_starts() knows an answer.
  const char* pairs_item_ = nullptr;
  std::size_t pairs_item_size_ = 0;
  std::uint64_t item_pairs_ = 0;
  std::size_t read_size_ = kBlockSize;  // bytes asked of the source per block
  std::uint64_t offset_ = 0;            // of data_ in the data
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool source_done_ = false;
  // Set once the data's first line end was seen, or for data in memory.
  bool line_ends_chosen_ = false;
  // Set once the file's first bytes were looked at for a byte-order mark,
  // or for data that does not start a file.
  bool mark_read_ = false;
  LineEnds line_ends_ = LineEnds::kNotSeen;
  bool reached_end_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t last_line_ = 1;
  ItemBytes value_;
};

}  // namespace dalven::text
