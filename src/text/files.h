// Sequential text files under file numbers 1 to 255, each open for input or
// for output. Names are upper-cased and checked against the short-name rules
// before the file system sees them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/byte_scan.h"
#include "text/failure.h"
#include "text/file_system.h"
#include "text/reader.h"
#include "text/text.h"

namespace dalven::text {

inline constexpr std::size_t kMostNamePartCharacters = 8;
inline constexpr std::size_t kMostExtensionCharacters = 3;

// A character a short name may hold: none of "+,:;<=>[]| , a control
// character or a wildcard. A blank is an ordinary character.
bool is_name_character(char c);

// A short name: a name part of 1 to 8 name characters, optionally a dot
// and an extension of at most 3.
bool is_short_name(std::string_view name);

// The bytes that separate the names of a path: slash and backslash.
inline constexpr std::string_view kPathSeparators = "/\\";

// A path of short names separated by kPathSeparators, relative to the
// current folder.
bool is_short_path(std::string_view path);

// An output file: bytes are gathered in a block of the sink's block size and
// reach the sink when the block is full and when the file is flushed or
// closed.
class OutputFile {
 public:
  OutputFile(std::unique_ptr<OutputSink> sink, std::string name);
  // The same with `block`, of `block_size` bytes, taken for the block when
  // that is the sink's block size.
  OutputFile(std::unique_ptr<OutputSink> sink, std::string name,
             std::unique_ptr<char[]> block, std::size_t block_size);

  void write(std::string_view bytes) {
    if (bytes.size() <= block_size_ - used_) {
      append(bytes);
    } else {
      write_through(bytes);
    }
  }
  // The same for bytes that may be many, such as the rows of a part of a
  // log written elsewhere: from kLongWrite bytes on they are handed to the
  // sink where they lie, after the bytes gathered before them, rather than
  // copied into the block first.
  void write_long(std::string_view bytes) {
    if (bytes.size() < kLongWrite) {
      write(bytes);
    } else {
      hand_over(bytes);
    }
  }
  void put(char byte) {
    if (used_ < block_size_) {
      buffer_[used_++] = byte;
    } else {
      write_through({&byte, 1});
    }
  }
  // Room for `size` bytes at the end of the block, which is flushed first
  // when they do not fit; null when they would not fit an empty block. What
  // is put there counts once commit() is told how much it was.
  char* room_for(std::size_t size) {
    if (size > block_size_ - used_) return room_after_flush(size);
    char* room = buffer_.get() + used_;
    // The block is made with the file and kept until it goes: never null.
    if (room == nullptr) __builtin_unreachable();
    return room;
  }
  void commit(std::size_t size) { used_ += size; }
  void flush();
  // Takes the bytes written since the block was last flushed, in the block
  // itself, without handing them to the sink: `block` is given the block,
  // whose bytes they lead, and the file goes on in the block `block` held
  // (of the block size). The number of bytes taken.
  std::size_t exchange_block(std::unique_ptr<char[]>& block);
  // Flushes and releases the sink; after a failure the sink is released all
  // the same.
  void close();

  const std::string& name() const { return name_; }
  std::size_t block_size() const { return block_size_; }
  // Every byte written so far, buffered or not.
  std::uint64_t size() const { return handed_over_ + used_; }
  // The last byte written so far; nothing before the first.
  std::optional<char> last_byte() const {
    if (used_ > 0) return buffer_[used_ - 1];
    return last_handed_over_;
  }

 private:
  static constexpr std::size_t kLongWrite = 64 * 1024;
  void write_through(std::string_view bytes);
  // Writes the bytes gathered in the block, then `bytes` as they lie.
  void hand_over(std::string_view bytes);
  // room_for() when the bytes do not fit the rest of the block.
  char* room_after_flush(std::size_t size);
  void append(std::string_view bytes) {
    copy_bytes(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  std::unique_ptr<OutputSink> sink_;
  std::string name_;
  std::size_t block_size_;
  std::unique_ptr<char[]> buffer_;  // block_size_ bytes
  std::size_t used_ = 0;
  std::uint64_t handed_over_ = 0;  // to the sink
  std::optional<char> last_handed_over_;
};

class Files {
 public:
  static constexpr int kLowestNumber = 1;
  static constexpr int kHighestNumber = 255;

  // `interrupt`, when given, is tested before every open and read; when it
  // is set the operation throws Interrupted instead.
  explicit Files(FileSystem& file_system,
                 const InterruptFlag* interrupt = nullptr);
  // Releases every file without reporting; call close_all() to report.
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  void open_input(std::string_view name, int number);
  // Opens the named file for reading outside the numbered files (tested for
  // the interrupt and checked as open_input() does), for a caller that
  // reads it from several threads or keeps several open.
  std::unique_ptr<InputSource> open_source(std::string_view name);
  // Opens the named regular file for reading on any thread, ahead of its
  // turn (checked as open_input() does, but not tested for the interrupt,
  // which the thread at its turn tests); nothing when it is no regular
  // file. See FileSystem::open_regular_input().
  std::unique_ptr<InputSource> open_regular_source(std::string_view name) const;
  // Puts `source`, opened before under `name`, under a number for input.
  void open_input(std::string_view name, int number,
                  std::unique_ptr<InputSource> source);
  // The file's block is taken before the file is created: when memory for
  // it is lacking, an existing file of that name stays as it was, and the
  // failure names the file.
  void open_output(std::string_view name, int number);

  bool at_end(int number) { return input(number).at_end(); }
  std::string_view read_line(int number) {
    check_interrupt();
    return input(number).read_line();
  }
  std::string_view read_item(int number) {
    check_interrupt();
    return input(number).read_item();
  }
  // True when a file is open for input under the number.
  bool is_input_open(int number) const {
    return is_number(number) && slots_[index(number)].input != nullptr;
  }
  // The reader behind an input number, for its position and name.
  TextReader& input(int number) {
    if (is_number(number) && slots_[index(number)].input) {
      return *slots_[index(number)].input;
    }
    fail_not_open(number, false);
  }

  // The output file behind a number, for many writes in a row.
  OutputFile& output(int number) {
    if (!is_number(number) || !slots_[index(number)].output) {
      fail_not_open(number, true);
    }
    return *slots_[index(number)].output;
  }

  // Appends the bytes of `text`, then CR LF when `line_end` is true.
  void write(int number, std::string_view text, bool line_end = false) {
    OutputFile& file = output(number);
    file.write(text);
    if (line_end) file.write(kLineEnd);
  }

  // Writes back what is buffered and releases the number; a number that is
  // not open is left alone.
  void close(int number);
  // Closes every open file, all of them even when one fails; then throws the
  // first failure.
  void close_all();

  // Removes the named file; fails when it does not exist, cannot be removed,
  // or is open here.
  void remove(std::string_view name);

  // The name on disk of the file of this folder that `name` names (in any
  // case), when the file system can tell; for failure messages, so nothing
  // is thrown.
  std::optional<std::string> name_on_disk(std::string_view name) const;

  // True when the files open under the two numbers are one file on disk,
  // whatever names they were opened under; false when either is not open
  // or the file system cannot tell.
  bool same_file(int number, int other_number);
  // Which file is open under the number, when the file system can tell.
  std::optional<FileIdentity> identity(int number);

  void check_interrupt() const {
    if (interrupt_ && *interrupt_) throw Interrupted{*interrupt_};
  }
  // The flag check_interrupt() tests, when there is one.
  const InterruptFlag* interrupt_flag() const { return interrupt_; }

 private:
  struct Slot {
    std::unique_ptr<TextReader> input;
    std::unique_ptr<OutputFile> output;
    std::string name;  // upper-cased
    std::optional<FileIdentity> identity;
    bool open() const { return input || output; }
  };

  static bool is_number(int number) {
    return number >= kLowestNumber && number <= kHighestNumber;
  }
  static std::size_t index(int number) {
    return static_cast<std::size_t>(number);
  }
  // Throws the failure for a number out of range or not open for input
  // (or output).
  [[noreturn]] void fail_not_open(int number, bool for_output);
  Slot& free_slot(std::string_view name, int number);
  Slot& slot(int number);
  std::string checked_name(std::string_view name) const;

  FileSystem& file_system_;
  const InterruptFlag* interrupt_;
  // The buffers of the last input file closed, for the next one.
  ReaderBuffers spare_reader_buffers_;
  std::array<Slot, kHighestNumber + 1> slots_;
};

}  // namespace dalven::text
