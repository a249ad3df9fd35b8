/*
 * Checks file names against the short-name rules, gathers output in blocks and keeps a table of
 * open files by number. An open by number passes through free_slot() and checked_name(), so an
 * occupied number or a refused name throws before the file is touched. The slot then owns a
 * TextReader or an OutputFile until close() empties it. Written bytes collect in the OutputFile's
 * block and reach the sink through flush() or hand_over(), which share the counters that size()
 * and last_byte() answer from.
 */
#include "text/files.h"

#include <algorithm>
#include <new>
#include <utility>

#include "text/text.h"

namespace dalven::text {

namespace {

// The dot and the path separators are not listed: is_short_name() cuts at the first dot and
// is_short_path() at each separator.
constexpr std::string_view kRefusedCharacters = "\"+,:;<=>[]|*?";

std::string number_text(int number) { return std::to_string(number); }

}  // namespace

bool is_name_character(char c) {
  // Where char is signed, bytes from 128 up would be negative and fail the test against 32; as
  // unsigned they are accepted.
  auto byte = static_cast<unsigned char>(c);
  return byte >= 32 && byte != 127 &&
         kRefusedCharacters.find(c) == std::string_view::npos;
}

bool is_short_name(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view part = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  // An empty name part refuses ".TXT", and also "." and "..", so no path can climb out of the
  // current folder.
  if (part.empty() || part.size() > kMostNamePartCharacters) return false;
  if (extension.size() > kMostExtensionCharacters) return false;
  // For "A.B.C" the extension is "B.C", whose dot refuses it; "A." passes with an empty extension.
  if (extension.find('.') != std::string_view::npos) return false;
  for (char c : part) {
    if (!is_name_character(c)) return false;
  }
  for (char c : extension) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

bool is_short_path(std::string_view path) {
  for (;;) {
    std::size_t separator = path.find_first_of(kPathSeparators);
    // An empty piece is no short name, so a leading, doubled or trailing separator refuses the
    // path. "LOGS/FS1.OBT" is cut at 4: "LOGS" is checked, five characters go, and "FS1.OBT" is
    // the last piece.
    if (!is_short_name(path.substr(0, separator))) return false;
    if (separator == std::string_view::npos) return true;
    path.remove_prefix(separator + 1);
  }
}

// A source that reports a size() has to override this, since the default can only throw.
std::size_t InputSource::read_at(std::uint64_t, char*, std::size_t) {
  throw Failure("input", "cannot be read at a place of its own choosing");
}

OutputFile::OutputFile(std::unique_ptr<OutputSink> sink, std::string name)
    : sink_(std::move(sink)),
      name_(std::move(name)),
      block_size_(std::max<std::size_t>(sink_->block_size(), 1)),
      buffer_(std::make_unique_for_overwrite<char[]>(block_size_)) {}

// The block size is asked of sink_, as the parameter has been moved from by then. A block of
// another size is freed and a new one allocated.
OutputFile::OutputFile(std::unique_ptr<OutputSink> sink, std::string name,
                       std::unique_ptr<char[]> block, std::size_t block_size)
    : sink_(std::move(sink)),
      name_(std::move(name)),
      block_size_(std::max<std::size_t>(sink_->block_size(), 1)),
      buffer_(block_size == block_size_ && block
                  ? std::move(block)
                  : std::make_unique_for_overwrite<char[]>(block_size_)) {}

void OutputFile::write_through(std::string_view bytes) {
  // A block's worth or more goes out as it lies, with what the block
  // gathered before it.
  if (bytes.size() >= block_size_) {
    hand_over(bytes);
    return;
  }
  // The callers come here only when the bytes exceed the room, so the block is filled exactly and
  // the rest fits the empty one. With a block of 10 holding 7, 5 bytes split into 3, a flush of
  // 10, and 2 kept.
  std::size_t room = block_size_ - used_;
  append(bytes.substr(0, room));
  bytes.remove_prefix(room);
  flush();
  append(bytes);
}

void OutputFile::hand_over(std::string_view bytes) {
  // The block leaves the buffer before the write, as in flush().
  const std::size_t gathered = std::exchange(used_, 0);
  handed_over_ += gathered + bytes.size();
  // Needs at least one byte; both callers pass no fewer than a block or kLongWrite.
  last_handed_over_ = bytes.back();
  if (gathered == 0) {
    sink_->write(bytes.data(), bytes.size());
  } else {
    sink_->write_pair({buffer_.get(), gathered}, bytes);
  }
}

char* OutputFile::room_after_flush(std::size_t size) {
  // Refused before the flush, so a request that can never fit leaves the gathered bytes where they
  // are.
  if (size > block_size_) return nullptr;
  flush();
  return buffer_.get();
}

void OutputFile::flush() {
  // Keeps empty writes from the sink and the index size - 1 below from wrapping round.
  if (used_ == 0) return;
  // The block leaves the buffer before the write, so a failed write is not
  // tried again when the file is closed after the failure.
  std::size_t size = std::exchange(used_, 0);
  handed_over_ += size;
  last_handed_over_ = buffer_[size - 1];
  sink_->write(buffer_.get(), size);
}

std::size_t OutputFile::exchange_block(std::unique_ptr<char[]>& block) {
  const std::size_t taken = std::exchange(used_, 0);
  // The bytes taken count as handed over though the sink has not seen them, so size() stays right;
  // writing them is now up to the caller.
  handed_over_ += taken;
  // Read before the swap, after which buffer_ is the caller's former block.
  if (taken > 0) last_handed_over_ = buffer_[taken - 1];
  buffer_.swap(block);
  return taken;
}

void OutputFile::close() {
  // Its destructor runs on return and on a throw from either call below, so the sink is released
  // in both cases.
  struct ReleaseSink {
    std::unique_ptr<OutputSink>& sink;
    ~ReleaseSink() { sink.reset(); }
  } release{sink_};
  flush();
  sink_->close();
}

Files::Files(FileSystem& file_system, const InterruptFlag* interrupt)
    : file_system_(file_system), interrupt_(interrupt) {}

Files::~Files() = default;

std::string Files::checked_name(std::string_view name) const {
  std::string upper = upper_case(name);
  if (!is_short_path(upper)) {
    // The failure shows the name as the caller spelled it, not upper-cased.
    throw Failure(std::string(name), "not a valid short file name");
  }
  return upper;
}

Files::Slot& Files::slot(int number) {
  if (number < kLowestNumber || number > kHighestNumber) {
    throw Failure("file number " + number_text(number), "out of range");
  }
  return slots_[static_cast<std::size_t>(number)];
}

Files::Slot& Files::free_slot(std::string_view name, int number) {
  Slot& s = slot(number);
  if (s.open()) {
    throw Failure(std::string(name),
                  "file number " + number_text(number) + " is already open");
  }
  return s;
}

void Files::open_input(std::string_view name, int number) {
  check_interrupt();
  Slot& s = free_slot(name, number);
  std::string upper = checked_name(name);
  std::unique_ptr<InputSource> source = file_system_.open_input(upper);
  // Asked before the source moves into the reader. The slot counts as open only once input is set,
  // so a throw before that leaves the number free.
  s.identity = source->identity();
  s.input = std::make_unique<TextReader>(std::move(source), std::string(name),
                                         std::move(spare_reader_buffers_));
  s.name = std::move(upper);
}

// No slot records this file, so close_all() does not close it and remove() does not see it as
// open.
std::unique_ptr<InputSource> Files::open_source(std::string_view name) {
  check_interrupt();
  return file_system_.open_input(checked_name(name));
}

std::unique_ptr<InputSource> Files::open_regular_source(
    std::string_view name) const {
  return file_system_.open_regular_input(checked_name(name));
}

// The source must not be null, as its identity is asked for; an empty result of
// open_regular_source() cannot be passed on.
void Files::open_input(std::string_view name, int number,
                       std::unique_ptr<InputSource> source) {
  Slot& s = free_slot(name, number);
  s.name = checked_name(name);
  s.identity = source->identity();
  s.input = std::make_unique<TextReader>(std::move(source), std::string(name),
                                         std::move(spare_reader_buffers_));
}

std::optional<std::string> Files::name_on_disk(std::string_view name) const {
  try {
    const std::string upper = upper_case(name);
    if (!is_short_name(upper)) return std::nullopt;
    return file_system_.name_on_disk(upper);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<FileIdentity> Files::identity(int number) {
  const Slot& s = slot(number);
  return s.open() ? s.identity : std::nullopt;
}

void Files::open_output(std::string_view name, int number) {
  check_interrupt();
  Slot& s = free_slot(name, number);
  std::string upper = checked_name(name);
  std::unique_ptr<char[]> block;
  try {
    block = std::make_unique_for_overwrite<char[]>(kOutputBlockSize);
  } catch (const std::bad_alloc&) {
    throw Failure(std::string(name), std::string(kOutOfMemoryCause));
  }
  std::unique_ptr<OutputSink> sink = file_system_.open_output(upper);
  s.identity = sink->identity();
  s.output = std::make_unique<OutputFile>(std::move(sink), std::string(name),
                                          std::move(block), kOutputBlockSize);
  s.name = std::move(upper);
}

void Files::fail_not_open(int number, bool for_output) {
  slot(number);  // out of range
  throw Failure("file number " + number_text(number),
                for_output ? "not open for output" : "not open for input");
}

void Files::close(int number) {
  Slot& s = slot(number);
  if (s.input) {
    // The buffers are rescued before the reader goes, for the next open_input() to reuse.
    spare_reader_buffers_ = s.input->take_buffers();
    s.input.reset();
  }
  s.name.clear();
  s.identity.reset();
  if (s.output) {
    // The slot is emptied before the close that may throw, so the number is free even after a
    // failure and a second close() does nothing.
    std::unique_ptr<OutputFile> output = std::move(s.output);
    output->close();
  }
}

void Files::close_all() {
  std::exception_ptr first_failure;
  for (int number = kLowestNumber; number <= kHighestNumber; ++number) {
    try {
      close(number);
    } catch (const Failure&) {
      // Numbers are closed in ascending order, so the failure kept is that of the lowest number.
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

bool Files::same_file(int number, int other_number) {
  const Slot& first = slot(number);
  const Slot& second = slot(other_number);
  // Two empty identities compare equal, so the first must be known; otherwise two files the system
  // cannot identify would pass for one.
  return first.open() && second.open() && first.identity &&
         first.identity == second.identity;
}

void Files::remove(std::string_view name) {
  std::string upper = checked_name(name);
  // Slots hold upper-cased names, so a file opened as "fs1.obt" is found when "FS1.OBT" is to be
  // removed.
  for (const Slot& s : slots_) {
    if (s.open() && s.name == upper) {
      throw Failure(std::string(name), "file is open");
    }
  }
  file_system_.remove(upper);
}

}  // namespace dalven::text
