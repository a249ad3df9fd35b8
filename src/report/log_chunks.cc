#include "report/log_chunks.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "report/log_items.h"
#include "text/byte_order.h"
#include "text/byte_scan.h"
#include "text/end_of_text.h"
#include "text/file_numbers.h"
#include "text/line_ends.h"
#include "text/text.h"

namespace dalven::report {

namespace {

// The part of a chunk's overlap that its reader is given with its own
// bytes (an eighth of it): the rest follows when the reader comes to it.
// An overlap of a few lines is given whole: the items read where the parts
// meet may be read another way (by the general steps, say), and those ways
// read ahead differently; the end of the overlap, where reading ahead
// tells whether the chunk's rows are sound, lies lines away from there.
constexpr std::size_t kOverlapPartsReadFirst = 8;
constexpr std::size_t kLeastOverlapInParts = 1024;
// Tasks in flight at most, however small they are.
constexpr std::size_t kMostTasksInFlight = 64;
// Logs ahead of the one being joined at most, whether or not they hold a
// descriptor: a bound on what is kept for them (a batch of tiny logs holds
// many).
constexpr std::size_t kMostLogsAhead = 1024;

std::size_t chunk_overlap(const ChunkPlan& plan) {
  return std::min(plan.overlap, plan.chunk_bytes / 4);
}

// Where a chunk's end is looked for after its nominal place.
std::size_t chunk_window(const ChunkPlan& plan) {
  return std::min<std::size_t>(plan.chunk_bytes / 2, 64 * 1024);
}

// Reads up to `wanted` bytes from `offset` of `source` into `buffer`; fewer
// only at the end of the file.
std::size_t read_fully(text::InputSource& source, std::uint64_t offset,
                       char* buffer, std::size_t wanted) {
  std::size_t got = 0;
  while (got < wanted) {
    const std::size_t n =
        source.read_at(offset + got, buffer + got, wanted - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// The first place p in [from, to] of the log after a CR LF (bytes p-2 and
// p-1), or after any LF when its line ends are read `as_crlf` (after a lone
// LF or a CR LF alike, a line begins, and its bytes are read on as they
// would be from the log's start); `from` when there is none. `bytes` holds
// the log's bytes from `first` on. Two neighbouring chunks find the same
// place from the same bytes.
std::optional<std::uint64_t> find_line_start(const char* bytes,
                                             std::uint64_t first,
                                             std::uint64_t from,
                                             std::uint64_t to, bool as_crlf) {
  for (std::uint64_t p = std::max<std::uint64_t>(from, first + 2); p <= to;
       ++p) {
    if (bytes[p - first - 1] == '\n' &&
        (as_crlf || bytes[p - first - 2] == '\r')) {
      return p;
    }
  }
  return std::nullopt;
}
std::uint64_t line_start_from(const char* bytes, std::uint64_t first,
                              std::uint64_t from, std::uint64_t to,
                              bool as_crlf) {
  return find_line_start(bytes, first, from, to, as_crlf).value_or(from);
}

// Reads bytes of a file from a place on, for the one pass that takes up a
// log in its middle.
class PlaceSource : public text::InputSource {
 public:
  PlaceSource(text::InputSource& file, std::uint64_t offset)
      : file_(file), offset_(offset) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    const std::size_t n = file_.read_at(offset_, buffer, capacity);
    offset_ += n;
    return n;
  }
  std::optional<text::FileIdentity> identity() const override {
    return file_.identity();
  }

 private:
  text::InputSource& file_;
  std::uint64_t offset_;
};

}  // namespace

// Thrown by the sink when a task's output would outgrow its share.
struct ShareOutgrown {};

// The rows of a task stay in its output file's block, which is as big as
// its share: a write that reaches the sink is one of rows that outgrow the
// share. What the block held then stays in it (the rows of the logs of a
// batch before the one that outgrew it).
class ChunkReporter::TaskSink : public text::OutputSink {
 public:
  explicit TaskSink(std::size_t share) : share_(share) {}
  void write(const char*, std::size_t size) override {
    if (!outgrown) {
      outgrown = true;
      held_when_outgrown = size;
    }
    throw ShareOutgrown{};
  }
  void close() override {}
  std::size_t block_size() const override { return share_; }

  bool outgrown = false;
  std::size_t held_when_outgrown = 0;

 private:
  std::size_t share_;
};

namespace {

// The room a worker keeps before the bytes it reads, to convert bytes with
// LF line ends to CR LF there: one line end in 32 bytes or fewer is
// converted in place; with more, the bytes are first moved up into what the
// buffer has left after them (a chunk reads its window and overlap past its
// own bytes, which the biggest task's buffer holds).
std::size_t conversion_room(std::size_t most_task_bytes) {
  return most_task_bytes / 32 + text::kInPlaceLead;
}

}  // namespace

ChunkReporter::ChunkReporter(std::size_t most_task_bytes)
    : reader_("chunk"), room_(conversion_room(most_task_bytes)) {
  make_room(most_task_bytes);
}

namespace {

// The most a task reads: a chunk of one and a half chunks' bytes (the last
// of a log) with its window, overlap and the two bytes before it; a small
// log and the one byte more that tells that it has grown.
std::size_t most_task_bytes(const ChunkPlan& plan) {
  return plan.chunk_bytes + plan.chunk_bytes / 2 + chunk_window(plan) +
         chunk_overlap(plan) + 2;
}

// The workers started for `plan`: as many as it asks for, as far as their
// buffers fit its budget, and at least one. A worker's buffers are counted
// as the bytes of its biggest task with the room to convert them, and a
// quarter more for the index.
unsigned worker_count(const ChunkPlan& plan) {
  const std::size_t buffer =
      most_task_bytes(plan) + conversion_room(most_task_bytes(plan));
  const std::size_t worker_bytes = buffer + buffer / 4;
  const std::size_t fit =
      std::max<std::size_t>(plan.most_worker_bytes / worker_bytes, 1);
  return static_cast<unsigned>(std::min<std::size_t>(plan.workers, fit));
}

}  // namespace

void ChunkReporter::make_room(std::size_t capacity) {
  if (capacity_ >= capacity) return;
  bytes_ = std::make_unique_for_overwrite<char[]>(room_ + capacity);
  capacity_ = capacity;
}

text::OutputFile& ChunkReporter::output_for(std::size_t share) {
  if (!out_ || out_->block_size() != share) {
    auto sink = std::make_unique<TaskSink>(share);
    TaskSink* const made = sink.get();
    out_ = std::make_unique<text::OutputFile>(std::move(sink), "chunk");
    sink_ = made;
  }
  return *out_;
}

void ChunkReporter::report(ReportTask& task) {
  task.converted_apart = false;
  task.output.size = 0;
  LogChunk* chunk = nullptr;
  if (task.kind == ReportTask::Kind::kChunk) {
    chunk = &static_cast<LogChunk&>(task);
    chunk->sound = false;
    chunk->starts.clear();
  }
  text::OutputFile* out = nullptr;
  // Nothing leaves a worker thread: a task that ran out of memory here is
  // unsound, and the one pass reads its bytes at their turn, with the
  // memory this worker lacked or failing there as it would without workers.
  try {
    out = &output_for(std::max<std::size_t>(task.output_share, 1));
    sink_->outgrown = false;
    if (!task.output.block) {
      task.output.block =
          std::make_unique_for_overwrite<char[]>(out->block_size());
    }
    if (chunk) {
      read_chunk(*chunk);
      if (!chunk->failure) report_chunk(*chunk);
    } else {
      report_batch(static_cast<LogBatch&>(task));
    }
  } catch (...) {
    if (chunk) {
      chunk->sound = false;
      chunk->failure = nullptr;
    } else {
      for (BatchLog& log : static_cast<LogBatch&>(task).logs) {
        log.sound = false;
      }
    }
  }
  if (out == nullptr || !task.output.block) return;
  // The rows go to the task in the block they were written to; output
  // beyond the share is written by the one pass.
  const std::size_t held = out->exchange_block(task.output.block);
  task.output.size = sink_->outgrown ? sink_->held_when_outgrown : held;
  if (chunk && sink_->outgrown) chunk->sound = false;
}

// A chunk reads from two bytes before its nominal place (to see a CR LF
// there) to its nominal end plus its window and its overlap: its data
// begins after the first line end within the window after its nominal
// place, and it owns the bytes up to the same place after its nominal end.
// Most chunks find that place a line or two after their nominal end, and
// their reader needs only the first part of the overlap: the bytes are read
// up to a little past the first part of the overlap from the nominal end
// on, those after when the end is not found there or the reader comes to
// them (read_on()).
void ChunkReporter::read_chunk(LogChunk& chunk) {
  chunk.failure = nullptr;
  chunk.length = 0;
  chunk.last = false;
  const std::uint64_t first =
      chunk.nominal_begin < 2 ? 0 : chunk.nominal_begin - 2;
  const bool last_nominal = chunk.nominal_end >= chunk.log_size;
  // One byte more than the file had tells that it has grown since.
  const std::uint64_t until =
      last_nominal ? chunk.log_size + 1
                   : std::min(chunk.log_size,
                              chunk.nominal_end + chunk.window + chunk.overlap);
  const std::uint64_t read_first =
      last_nominal
          ? until
          : std::min(until, chunk.nominal_end +
                                2 * chunk.overlap / kOverlapPartsReadFirst);
  make_room(static_cast<std::size_t>(until - first));
  reading_ = &chunk;
  chunk_source_ = chunk.source;
  read_from_ = first;
  read_until_ = until;
  read_ = raw_read_ = 0;
  data_ended_ = false;
  read_on(static_cast<std::size_t>(read_first - first));
  if (chunk.failure) return;
  if (last_nominal && first + raw_read_ > chunk.log_size) return;  // grown
  std::uint64_t data_end = first + read_;
  const std::uint64_t begin =
      chunk.nominal_begin == 0
          ? 0
          : line_start_from(
                read_buffer(), first, chunk.nominal_begin,
                std::min(chunk.nominal_begin + chunk.window, data_end),
                chunk.as_crlf);
  if (begin > data_end) return;  // the data ended before: unsound
  std::optional<std::uint64_t> end;
  for (;;) {
    if (last_nominal || data_ended_) {
      end = data_end;
      break;
    }
    end = find_line_start(read_buffer(), first, chunk.nominal_end,
                          std::min(chunk.nominal_end + chunk.window, data_end),
                          chunk.as_crlf);
    if (end || data_end == until) break;
    read_on(static_cast<std::size_t>(until - first));
    if (chunk.failure) return;
    data_end = first + read_;
  }
  chunk.begin = begin;
  chunk.lead = static_cast<std::size_t>(begin - first);
  chunk.length = static_cast<std::size_t>(data_end - begin);
  chunk.owned =
      static_cast<std::size_t>(end.value_or(chunk.nominal_end) - begin);
  chunk.last = last_nominal || data_ended_;
}

std::string_view ChunkReporter::read_on(std::size_t to, char* into) {
  const auto most = static_cast<std::size_t>(read_until_ - read_from_);
  to = std::min(to, most);
  if (data_ended_ || to <= read_) return {};
  const std::size_t wanted = to - read_;
  if (into == nullptr) into = read_buffer() + read_;
  std::size_t got = 0;
  try {
    got = read_fully(*chunk_source_, read_from_ + read_, into, wanted);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // The log's one pass would fail reading these bytes: the join fails
    // with it.
    reading_->failure = std::current_exception();
    data_ended_ = true;
    return {};
  }
  // Fewer bytes than the file had, or a byte 26: the data ends there.
  const std::size_t text = text::end_of_text(into, got);
  raw_read_ = read_ + got;
  read_ += text;
  data_ended_ = got < wanted || text < got;
  return {into, text};
}

char* ChunkReporter::place_for_crlf(std::string_view& bytes,
                                    std::size_t most_added,
                                    std::size_t bytes_to_come,
                                    ReportTask& task) {
  char* const buffer = bytes_.get();
  const std::size_t size = room_ + capacity_;
  text_room_end_ = buffer + size;
  const std::size_t lead = text::kInPlaceLead + most_added;
  if (lies_in_buffer(bytes) && lead + bytes.size() <= size) {
    const auto at = static_cast<std::size_t>(bytes.data() - buffer);
    if (at < lead) {
      std::memmove(buffer + lead, bytes.data(), bytes.size());
      bytes = {buffer + lead, bytes.size()};
    }
    return buffer;
  }
  const std::size_t wanted = 2 * (bytes.size() + bytes_to_come);
  if (converted_capacity_ < wanted) {
    converted_ = std::make_unique_for_overwrite<char[]>(wanted);
    converted_capacity_ = wanted;
  }
  task.converted_apart = true;
  text_room_end_ = converted_.get() + converted_capacity_;
  return converted_.get();
}

std::string_view ChunkReporter::with_crlf(std::string_view bytes,
                                          std::size_t& cut,
                                          std::size_t first_part,
                                          std::size_t bytes_to_come,
                                          ReportTask& task) {
  // The parts end after the LF of a CR LF: the LF written with the CR is
  // noted as added until its own byte is read.
  if (first_part > 0 && first_part < bytes.size() &&
      bytes[first_part - 1] == text::kCarriageReturn) {
    ++first_part;
  }
  converting_ = true;
  after_return_ = false;
  bytes_converted_ = 0;
  counted_to_ = 0;
  added_before_ = 0;
  task_ = &task;
  bytes_to_come_ = bytes_to_come;
  added_ = {added_places_.get(), 0};
  char* const buffer = bytes_.get();
  if (lies_in_buffer(bytes) &&
      static_cast<std::size_t>(bytes.data() - buffer) >= text::kLeadWhileRoom) {
    // Converted over themselves from the start of the buffer, while the
    // room before them lasts: the bytes of most logs add far less than
    // that, and are not counted first.
    text_start_ = buffer;
    text_room_end_ = buffer + room_ + capacity_;
    noting_places_ = false;
    room_known_ = false;
  } else {
    const text::LineEndBytes ends = text::count_line_ends(bytes);
    const std::size_t most_added = ends.returns + ends.feeds;
    text_start_ = place_for_crlf(bytes, most_added, bytes_to_come, task);
    noting_places_ = ends.returns > 0;
    room_known_ = true;
    if (noting_places_) keep_room_for_added_places(most_added);
  }
  text_ = {text_start_, 0};
  to_come_ = bytes;
  const std::size_t own = cut;
  cut = take_converted(own, true).size();
  take_converted(first_part - own, true);
  return text_;
}

bool ChunkReporter::lies_in_buffer(std::string_view bytes) const {
  const char* const buffer = bytes_.get();
  const std::less_equal<const char*> not_after;
  return not_after(buffer, bytes.data()) &&
         not_after(bytes.data() + bytes.size(), buffer + room_ + capacity_);
}

std::string_view ChunkReporter::take_converted(std::size_t size,
                                               bool may_move_text) {
  const std::size_t from = text_.size();
  // A chunk whose data ended before its own end has fewer bytes to come.
  size = std::min(size, to_come_.size());
  while (size > 0) {
    const std::string_view part = to_come_.substr(0, size);
    std::size_t taken = part.size();
    if (room_known_) {
      convert(part);
    } else {
      const text::WrittenWhileRoom done = text::write_with_crlf_while_room(
          part, text_start_ + text_.size(), after_return_,
          noting_places_ ? &added_ : nullptr, text_.size());
      text_ = {text_start_, text_.size() + done.written};
      bytes_converted_ += done.taken;
      taken = done.taken;
    }
    to_come_.remove_prefix(taken);
    size -= taken;
    if (size > 0 && !make_room_for_the_rest(may_move_text)) {
      // The reader is given no more, as when the room for the rest of a
      // chunk's bytes is short.
      to_come_ = {};
      data_ended_ = true;
      break;
    }
  }
  text_added_ = text_.size() - bytes_converted_;
  return {text_start_ + from, text_.size() - from};
}

bool ChunkReporter::make_room_for_the_rest(bool may_move_text) {
  room_known_ = true;
  const text::LineEndBytes ends = text::count_line_ends(to_come_);
  const std::size_t most_added = ends.returns + ends.feeds;
  if (ends.returns > 0 && !noting_places_) {
    note_added_places(most_added);
  } else if (noting_places_) {
    keep_room_for_added_places(most_added);
  }
  char* const end = text_start_ + text_.size();
  const std::size_t lead = text::kInPlaceLead + most_added;
  if (static_cast<std::size_t>(to_come_.data() - end) >= lead) return true;
  if (lead + to_come_.size() <=
      static_cast<std::size_t>(text_room_end_ - end)) {
    char* const moved = end + lead;
    std::memmove(moved, to_come_.data(), to_come_.size());
    to_come_ = {moved, to_come_.size()};
    return true;
  }
  if (!may_move_text) return false;
  const std::size_t wanted =
      text_.size() + 2 * (to_come_.size() + bytes_to_come_);
  if (converted_capacity_ < wanted) {
    converted_ = std::make_unique_for_overwrite<char[]>(wanted);
    converted_capacity_ = wanted;
  }
  std::memcpy(converted_.get(), text_start_, text_.size());
  text_start_ = converted_.get();
  text_ = {text_start_, text_.size()};
  text_room_end_ = converted_.get() + converted_capacity_;
  task_->converted_apart = true;
  return true;
}

void ChunkReporter::note_added_places(std::size_t most_added) {
  const std::size_t before = text::count_line_ends(text_).returns;
  if (added_capacity_ < before + most_added + 1) {
    added_places_ =
        std::make_unique_for_overwrite<std::size_t[]>(before + most_added + 1);
    added_capacity_ = before + most_added + 1;
  }
  std::size_t count = 0;
  for (std::size_t at = text_.find(text::kCarriageReturn);
       at != std::string_view::npos;
       at = text_.find(text::kCarriageReturn, at + 1)) {
    added_places_[count++] = at;
  }
  added_ = {added_places_.get(), count};
  noting_places_ = true;
}

void ChunkReporter::keep_room_for_added_places(std::size_t most_added) {
  if (added_capacity_ >= added_.count + most_added + 1) return;
  auto places = std::make_unique_for_overwrite<std::size_t[]>(added_.count +
                                                              most_added + 1);
  std::copy(added_places_.get(), added_places_.get() + added_.count,
            places.get());
  added_places_ = std::move(places);
  added_capacity_ = added_.count + most_added + 1;
  added_.places = added_places_.get();
}

std::string_view ChunkReporter::convert(std::string_view part) {
  char* const at = text_start_ + text_.size();
  const std::size_t written =
      text::write_with_crlf(part, at, after_return_,
                            noting_places_ ? &added_ : nullptr, text_.size());
  text_ = {text_start_, text_.size() + written};
  bytes_converted_ += part.size();
  text_added_ = text_.size() - bytes_converted_;
  return {at, written};
}

std::string_view ChunkReporter::next_part() {
  if (!to_come_.empty()) {
    if (chunk_) chunk_->overlap_read_on = true;
    if (!converting_) return std::exchange(to_come_, {});
    // The text_ the reader holds stays where it is.
    return take_converted(to_come_.size(), false);
  }
  if (!chunk_) return {};
  const std::string_view rest = read_rest();
  if (rest.empty()) return {};
  chunk_->overlap_read_on = true;
  return rest;
}

std::string_view ChunkReporter::read_rest() {
  if (!converting_) {
    // Read where they lie in the log, after the bytes read before.
    return read_on(text_end_in_buffer_);
  }
  // Bytes read as CR LF are read apart, then converted onto the end of
  // text_, where they and the bytes they add must fit.
  const std::size_t left =
      std::min(text_end_in_buffer_,
               static_cast<std::size_t>(read_until_ - read_from_)) -
      std::min(read_, text_end_in_buffer_);
  if (left == 0 || data_ended_) return {};
  if (rest_capacity_ < left) {
    rest_ = std::make_unique_for_overwrite<char[]>(left);
    rest_capacity_ = left;
  }
  const std::string_view raw = read_on(text_end_in_buffer_, rest_.get());
  const text::LineEndBytes ends = text::count_line_ends(raw);
  const std::size_t most_added = ends.returns + ends.feeds;
  const auto room =
      static_cast<std::size_t>(text_room_end_ - (text_start_ + text_.size()));
  // Where the text before holds no CR of the log, every CR of text_ is
  // one added (place_in_bytes()): a CR of the log in these bytes would
  // break that, and the reader is given no more, as when the room is short.
  if (raw.empty() || raw.size() + most_added > room ||
      (!noting_places_ && ends.returns > 0)) {
    data_ended_ = true;
    return {};
  }
  if (noting_places_) keep_room_for_added_places(most_added);
  return convert(raw);
}

std::uint64_t ChunkReporter::place_in_bytes(std::uint64_t place) {
  if (!converting_) return place;
  if (noting_places_) {
    const std::size_t* const places = added_.places;
    const auto added_before =
        std::lower_bound(places, places + added_.count, place) - places;
    return place - static_cast<std::uint64_t>(added_before);
  }
  // Each CR of the text was added before an LF. The CRs before a place in
  // the text's first half are counted on from the place asked for before
  // (the places of its first steps come in order); those before a place in
  // its second half (where the chunk's rows end) are all of them less those
  // after it.
  const auto to =
      static_cast<std::size_t>(std::min<std::uint64_t>(place, text_.size()));
  if (to > text_.size() / 2) {
    return place - text_added_ +
           text::count_line_ends(text_.substr(to)).returns;
  }
  if (to < counted_to_) {
    counted_to_ = 0;
    added_before_ = 0;
  }
  added_before_ +=
      text::count_line_ends(text_.substr(counted_to_, to - counted_to_))
          .returns;
  counted_to_ = to;
  return place - added_before_;
}

void ChunkReporter::report_chunk(LogChunk& chunk) {
  const char* const data = read_buffer() + chunk.lead;
  if (chunk.nominal_begin == 0 && chunk.length > 0) {
    // A log that begins with a byte-order mark is read without it, or
    // decoded, and the places in its data are no longer those in the file:
    // that is for its one pass. (No mark holds a byte 26.)
    if (text::mark_at_start(
            {data, std::min(chunk.length, text::kLongestMark)}) !=
        text::ByteOrderMark::kNone) {
      return;
    }
    // The log's first line end tells how its line ends are read; where it
    // is not as the chunks were told (the log changed since discovery, or
    // discovery did not see it), or not in this chunk, the one pass reads
    // the log.
    const char* line_end = text::find_line_end(data, data + chunk.length);
    if (line_end == data + chunk.length
            ? !chunk.last
            : (*line_end == '\n') != chunk.as_crlf) {
      return;
    }
  }
  // A chunk that lies inside one item (no comma, line end or byte 0 in its
  // own bytes) cannot be joined: the one pass reads that item. Looking
  // first keeps the worker from gathering the item's bytes for nothing.
  if (!chunk.last &&
      text::find_item_stop(data, data + chunk.owned) == data + chunk.owned) {
    return;
  }
  // The chunk is read with its line ends as the log's one pass reads them:
  // places in the bytes read are told as places in the log's bytes, and
  // lines are counted alike (each line end of the log is one CR LF).
  // The bytes past the overlap were read only to find where the chunk
  // ends: they are not indexed nor converted, and a last item that runs
  // past the overlap is the one pass's. Most chunks end their last item
  // early in the overlap: the reader is given the rest of it, converted
  // and indexed, only when it comes to it.
  const std::size_t text_size =
      chunk.last ? chunk.length
                 : std::min(static_cast<std::size_t>(read_until_ - read_from_) -
                                chunk.lead,
                            chunk.owned + chunk.overlap);
  std::size_t first_part =
      chunk.last || chunk.overlap < kLeastOverlapInParts
          ? text_size
          : std::min(text_size,
                     chunk.owned + chunk.overlap / kOverlapPartsReadFirst);
  // The first part and the byte after it (a part that ends with a CR takes
  // the LF after it) are read now, the rest when the reader comes to it.
  text_end_in_buffer_ = chunk.lead + text_size;
  read_on(chunk.lead + std::min(text_size, first_part + 1));
  const std::size_t in_hand = std::min(text_size, read_ - chunk.lead);
  first_part = std::min(first_part, in_hand);
  std::string_view text(data, in_hand);
  std::size_t owned = chunk.owned;
  converting_ = false;
  chunk_ = &chunk;
  chunk.overlap_read_on = false;
  if (chunk.as_crlf) {
    text = with_crlf(text, owned, first_part, text_size - in_hand, chunk);
  } else {
    to_come_ = text.substr(first_part);
    text = text.substr(0, first_part);
  }
  text::OutputFile& out = *out_;
  const std::uint64_t base = out.size();
  try {
    reader_.read_from(text, this);
    LogItems items(reader_, {});
    // Whole cells: the chunk's first cell goes on a cell it does not know.
    RowWriter rows(out, CsvWriter::Holding::kWholeCell);
    RowState& state = rows.state();
    if (chunk.known_parts) state.set_parts(*chunk.known_parts);
    for (;;) {
      const std::uint64_t position = reader_.position();
      if (!chunk.last && position >= owned) break;
      if (reader_.at_end()) break;
      std::uint64_t stop = chunk.last ? UINT64_MAX : owned;
      // Each of the first steps handles one item, so that every place
      // where one of them begins is noted.
      if (state.steps() < StepTrace::kStartsTold) {
        chunk.starts.push_back(
            {place_in_bytes(position), out.size() - base, reader_.line(),
             state.cells().open_cell().size(), state.cells().line_ends()});
        stop = position + 1;
      }
      rows.handle_item(items, chunk.server_name, stop);
    }
    chunk.line_ends = state.cells().line_ends();
    chunk.end_position = place_in_bytes(reader_.position());
    chunk.end_line = reader_.line();
    chunk.trace = state.trace();
    chunk.open_cell.assign(state.cells().open_cell());
    // The end of a chunk that is not the log's last is not the log's end.
    chunk.sound = chunk.last || !reader_.reached_end();
  } catch (...) {
    // The log's one pass meets the failure again, where it belongs; output
    // beyond the share is written there too.
  }
  chunk_ = nullptr;
}

// The logs of a batch one after the other, the row state going on from one
// to the next; the first that cannot be read or reported ends the batch.
void ChunkReporter::report_batch(LogBatch& batch) {
  text::OutputFile& out = *out_;
  const std::uint64_t base = out.size();
  // Whole cells: the batch's first cell goes on a cell it does not know.
  RowWriter rows(out, CsvWriter::Holding::kWholeCell);
  RowState& state = rows.state();
  if (batch.known_parts) state.set_parts(*batch.known_parts);
  bool going = true;
  for (BatchLog& log : batch.logs) {
    log.sound = false;
    log.failure = nullptr;
    log.open_failure = nullptr;
    log.is_report = false;
    log.at_turn = false;
    if (!going) continue;
    going = false;
    // A log this worker opens is closed when its turn here is over.
    std::unique_ptr<text::InputSource> opened;
    struct Forget {
      BatchLog& log;
      const std::unique_ptr<text::InputSource>& opened;
      ~Forget() {
        if (opened) log.source = nullptr;
      }
    } forget{log, opened};
    if (!log.source && !open_batch_log(batch, log, opened)) continue;
    const auto wanted = static_cast<std::size_t>(log.size + 1);
    make_room(wanted);
    std::size_t got = 0;
    try {
      got = read_fully(*log.source, 0, read_buffer(), wanted);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      log.failure = std::current_exception();
      continue;
    }
    if (got > log.size) continue;  // grown since it was opened
    // A byte-order mark goes first: the byte 26 that ends the data is one
    // of the decoded text.
    std::string_view data =
        text::without_mark(std::string_view(read_buffer(), got), decoded_);
    data = data.substr(0, text::end_of_text(data.data(), data.size()));
    const char* line_end =
        text::find_line_end(data.data(), data.data() + data.size());
    if (line_end != data.data() + data.size() && *line_end == '\n') {
      std::size_t whole = data.size();
      data = with_crlf(data, whole, whole, 0, batch);
    }
    try {
      reader_.read_from(data);
      LogItems items(reader_, {});
      while (!reader_.at_end()) rows.handle_item(items, log.server_name);
    } catch (...) {
      // Rows that outgrow the share end the batch: those of the logs before
      // stay in the block.
      continue;
    }
    log.sound = true;
    log.output_end = out.size() - base;
    log.line_ends = state.cells().line_ends();
    log.trace = state.trace();
    log.open_cell.assign(state.cells().open_cell());
    going = true;
  }
}

bool ChunkReporter::open_batch_log(const LogBatch& batch, BatchLog& log,
                                   std::unique_ptr<text::InputSource>& opened) {
  try {
    opened = batch.files->open_regular_source(log.log_name);
  } catch (const NoFreeDescriptor&) {
    log.at_turn = true;
    return false;
  } catch (const Failure&) {
    log.open_failure = std::current_exception();
    return false;
  }
  if (!opened || !opened->size() || *opened->size() > log.size) {
    // Changed since discovery saw it: the one pass reads it at its turn.
    log.at_turn = true;
    return false;
  }
  // Reading the report while it grows would never end.
  if (opened->identity() && opened->identity() == batch.report_identity) {
    log.is_report = true;
    return false;
  }
  log.size = *opened->size();
  log.source = opened.get();
  return true;
}

ChunkWorkers::ChunkWorkers(unsigned count, const ThreadStarter& start_thread,
                           std::size_t most_task_bytes,
                           bool waiting_thread_reports) {
  // The reporters and their buffers are made here, once: what a worker
  // thread allocated itself its allocator would keep apart. Where memory
  // for one more, or its thread, is lacking, fewer workers report the
  // same; with none the caller reports in one pass. The waiting thread
  // reports too only when its reporter could be made.
  reporters_.reserve(count);
  if (waiting_thread_reports) {
    try {
      waiting_reporter_ = std::make_unique<ChunkReporter>(most_task_bytes);
    } catch (const std::bad_alloc&) {
    }
  }
  threads_.start(
      count,
      [&](unsigned) -> std::function<void()> {
        reporters_.push_back(std::make_unique<ChunkReporter>(most_task_bytes));
        ChunkReporter* reporter = reporters_.back().get();
        return [this, reporter] { this->work(*reporter); };
      },
      start_thread);
}

ChunkWorkers::~ChunkWorkers() { stop(); }

void ChunkWorkers::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.join();
}

// The joining thread wakes a sleeping worker only when no wake-up is on
// its way already; a worker that wakes passes the wake-up on while tasks
// are waiting. Waking a thread costs the waker a system call: this way
// the joining thread seldom pays it (it was a quarter of its time).
void ChunkWorkers::submit(ReportTask& task) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&task);
    task.reported = false;
    wake = sleeping_ > 0 && !waking_;
    if (wake) waking_ = true;
  }
  if (wake) wake_.notify_one();
}

std::size_t ChunkWorkers::wait(ReportTask& awaited) {
  std::size_t reported_here = 0;
  std::unique_lock lock(mutex_);
  // No task is queued while this thread waits: once the queue is empty,
  // only the workers' tasks are left to wait for.
  while (waiting_reporter_ && !awaited.reported && !queue_.empty()) {
    ReportTask* task = queue_.front();
    queue_.pop_front();
    lock.unlock();
    waiting_reporter_->report(*task);
    ++reported_here;
    lock.lock();
    task->reported = true;
  }
  awaited_ = &awaited;
  done_.wait(lock, [&] { return awaited.reported; });
  awaited_ = nullptr;
  return reported_here;
}

void ChunkWorkers::wait_only(ReportTask& task) {
  std::unique_lock lock(mutex_);
  awaited_ = &task;
  done_.wait(lock, [&] { return task.reported; });
  awaited_ = nullptr;
}

void ChunkWorkers::work(ChunkReporter& reporter) {
  for (;;) {
    ReportTask* task;
    bool wake;
    {
      std::unique_lock lock(mutex_);
      ++sleeping_;
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --sleeping_;
      // Whoever takes a task takes the wake-up that was on its way.
      waking_ = false;
      if (queue_.empty()) return;
      task = queue_.front();
      queue_.pop_front();
      wake = !queue_.empty() && sleeping_ > 0;
      if (wake) waking_ = true;
    }
    if (wake) wake_.notify_one();
    reporter.report(*task);
    bool awaited;
    {
      std::lock_guard lock(mutex_);
      task->reported = true;
      awaited = awaited_ == task;
    }
    if (awaited) done_.notify_one();
  }
}

namespace {

// The place in `chunk` where its rows can be taken up at `at`, the real
// place in the log where the rows before stopped; nothing when there is
// none. `index` is then the handle that began there.
const LogChunk::Start* sound_start(const LogChunk& chunk, std::uint64_t at,
                                   std::size_t& index) {
  if (!chunk.sound || at < chunk.begin) return nullptr;
  const std::uint64_t position = at - chunk.begin;
  for (std::size_t i = 0; i < chunk.starts.size(); ++i) {
    if (chunk.starts[i].position != position) continue;
    index = i;
    if (i == 0 && chunk.known_parts) return &chunk.starts[0];
    if (!chunk.trace.sound_from(i)) return nullptr;
    return &chunk.starts[i];
  }
  return nullptr;
}

// The row state after a worker's rows were taken up at its step `index`,
// onto rows whose state there was `before`.
RowParts parts_after(const StepTrace& trace, bool known, std::size_t index,
                     RowParts before) {
  if (index == 0 && known) return trace.end;
  return trace.after(std::move(before), index);
}

}  // namespace

ChunkedReport::ChunkedReport(const ChunkPlan& plan, RowWriter& rows)
    : plan_(plan),
      rows_(rows),
      workers_(worker_count(plan), plan.start_thread, most_task_bytes(plan),
               plan.joining_thread_reports),
      most_open_logs_(std::max<std::size_t>(plan.most_open_logs, 1)) {
  // A task's rows are usually under half its bytes, those of the last chunk
  // of a log (up to one and a half chunks) too when each task may hold
  // three quarters of a chunk's bytes. Tasks in the queue and the one kept
  // spare share the output cap; the queue holds as many as that allows, so
  // that the joining thread seldom waits for a slow worker, and at least
  // one for each worker and one to join. (The bytes a worker reads stay
  // with the worker.)
  const std::size_t wanted_share =
      std::max<std::size_t>(plan.chunk_bytes / 4 * 3, 1);
  const std::size_t workers = workers_.count();
  most_in_flight_ =
      std::clamp<std::size_t>(
          plan.most_output_held / wanted_share, workers + 2,
          std::max<std::size_t>(2 * workers + 1, kMostTasksInFlight)) -
      1;
  output_share_ = plan.most_output_held / (most_in_flight_ + 1);
  // Every task the queue can hold, and the batch being filled, made before
  // the workers have anything to read: growing the heap takes the lock that
  // their page faults take, and this thread waited for it while the first
  // batches were read.
  // Either kind may fill the queue.
  for (std::size_t i = 0; i <= most_in_flight_; ++i) {
    spare_chunks_.push_back(new_task<LogChunk>());
    spare_batches_.push_back(new_task<LogBatch>());
  }
}

template <class Task>
std::unique_ptr<Task> ChunkedReport::new_task() const {
  auto task = std::make_unique<Task>();
  // Room for the whole share at once, taken here rather than grown by the
  // workers (whose allocator would keep what they free); pages it does not
  // fill are never touched.
  task->output.block = std::make_unique_for_overwrite<char[]>(output_share_);
  if constexpr (std::is_same_v<Task, LogChunk>) {
    task->starts.reserve(StepTrace::kStartsTold);
  }
  return task;
}

ChunkedReport::~ChunkedReport() {
  // The rows of the tasks left are not wanted: this thread reports none.
  for (std::unique_ptr<ReportTask>& task : queue_) workers_.wait_only(*task);
}

void ChunkedReport::report_logs(text::Files& files,
                                const discovery::LogTable& table,
                                ReportProgress& progress) {
  files_ = &files;
  report_identity_ = files.identity(text::kOutputFile);
  const std::size_t count = table.count();
  for (std::size_t number = 1; number <= count; ++number) {
    queue_tasks(files, table);
    OpenLog& log = open_logs_.front();
    if (log.way == Way::kBatch) {
      progress.small_log_started(log.entry);
    } else {
      progress.log_started(log.entry);
    }
    if (log.way == Way::kBatch && !log.source) take_batch_open(log);
    if (log.open_failure) std::rethrow_exception(log.open_failure);
    if (log.is_report) {
      throw Failure(std::string(log.entry.log_name),
                    std::string(kLogIsTheReportCause));
    }
    switch (log.way) {
      case Way::kOnePass:
        report_in_one_pass(files, log, 0, 1);
        break;
      case Way::kChunks:
        join_chunks(files, table, log);
        break;
      case Way::kBatch:
        join_batch_log(files, log);
        break;
    }
    pop_log();
  }
}

void ChunkedReport::push_log(OpenLog log) {
  log.holds_descriptor = log.source != nullptr;
  if (log.holds_descriptor) ++logs_holding_descriptors_;
  open_logs_.push_back(std::move(log));
}

void ChunkedReport::pop_log() {
  if (open_logs_.front().holds_descriptor) --logs_holding_descriptors_;
  open_logs_.pop_front();
}

void ChunkedReport::queue_tasks(text::Files& files,
                                const discovery::LogTable& table) {
  for (;;) {
    // Small logs that their workers open hold no descriptor here: the
    // queue goes as deep for them as the output cap allows.
    const bool room = queue_.size() < most_in_flight_ &&
                      logs_holding_descriptors_ < most_open_logs_ &&
                      open_logs_.size() < kMostLogsAhead;
    if (!room && !open_logs_.empty()) break;
    if (chunks_left_ > 0) {
      queue_next_chunk();
      continue;
    }
    if (next_number_ > table.count()) break;
    open_next_log(files, table);
  }
  // A batch being filled goes to the workers when it holds the next log to
  // join, or when they would have too little to do; else it is filled
  // further, so that there are fewer and bigger tasks to hand out.
  if (batch_ &&
      (open_logs_.empty() || open_logs_.front().number >= batch_->first_log ||
       queue_.size() < workers_.count())) {
    queue_batch();
  }
}

void ChunkedReport::open_next_log(text::Files& files,
                                  const discovery::LogTable& table) {
  OpenLog log;
  log.number = next_number_++;
  log.entry = table.entry(log.number);
  // A small log that discovery read as a regular file goes to a batch
  // unopened: its worker opens it, so that this thread, which joins every
  // log, spends nothing on its open and close.
  if (log.entry.size && *log.entry.size <= plan_.chunk_bytes) {
    add_to_batch(std::move(log), *log.entry.size);
    return;
  }
  try {
    log.source = files.open_source(log.entry.log_name);
  } catch (const NoFreeDescriptor&) {
    // The logs open now are as many as the limit allows: one fewer stay
    // open from now on, so that this one finds a descriptor at its turn.
    most_open_logs_ = std::max<std::size_t>(logs_holding_descriptors_, 2) - 1;
  } catch (const Failure&) {
    log.open_failure = std::current_exception();
  }
  // Reading the report while it grows would never end.
  log.is_report = log.source && log.source->identity() &&
                  log.source->identity() == files.identity(text::kOutputFile);
  if (log.is_report) log.source.reset();
  const std::optional<std::uint64_t> known_size =
      log.source ? log.source->size() : std::nullopt;
  const std::uint64_t size = known_size.value_or(0);
  if (!known_size) {
    log.way = Way::kOnePass;
  } else if (size > plan_.chunk_bytes) {
    log.way = Way::kChunks;
  } else {
    log.way = Way::kBatch;
  }
  if (log.way == Way::kBatch) {
    add_to_batch(std::move(log), size);
    return;
  }
  queue_batch();
  push_log(std::move(log));
  OpenLog& opened = open_logs_.back();
  if (opened.way == Way::kChunks) {
    opened.as_crlf = opened.entry.line_ends == text::LineEnds::kAsCrLf;
    chunk_log_ = &opened;
    // The last chunk takes what is left after the others: half a chunk's
    // bytes to one and a half.
    chunks_left_ = std::max<std::size_t>(
        1, static_cast<std::size_t>((size + plan_.chunk_bytes / 2) /
                                    plan_.chunk_bytes));
    next_chunk_begin_ = 0;
  }
}

void ChunkedReport::add_to_batch(OpenLog log, std::uint64_t size) {
  log.way = Way::kBatch;
  push_log(std::move(log));
  OpenLog& opened = open_logs_.back();
  // A batch holds about a chunk's bytes at most, so its rows fit its share
  // as a chunk's do.
  if (batch_ && batch_bytes_ + size > plan_.chunk_bytes) queue_batch();
  if (!batch_) {
    batch_ = spare_task(spare_batches_);
    batch_->logs.clear();
    batch_->first_log = opened.number;
    batch_->files = files_;
    batch_->report_identity = report_identity_;
  }
  BatchLog part;
  part.source = opened.source.get();
  part.log_name = opened.entry.log_name;
  part.size = size;
  part.server_name = opened.entry.server_name;
  batch_->logs.push_back(part);
  batch_bytes_ += size;
  if (batch_bytes_ >= plan_.chunk_bytes) queue_batch();
}

void ChunkedReport::take_batch_open(OpenLog& log) {
  LogBatch& batch = static_cast<LogBatch&>(*queue_.front());
  wait_for(batch);
  const BatchLog& done = batch.logs[log.number - batch.first_log];
  log.open_failure = done.open_failure;
  log.is_report = done.is_report;
}

void ChunkedReport::queue_next_chunk() {
  OpenLog& log = *chunk_log_;
  std::unique_ptr<LogChunk> chunk = spare_task(spare_chunks_);
  const std::uint64_t size = *log.source->size();
  chunk->first_log = log.number;
  chunk->source = log.source.get();
  chunk->log_size = size;
  chunk->nominal_begin = next_chunk_begin_;
  chunk->nominal_end =
      chunks_left_ == 1 ? size : next_chunk_begin_ + plan_.chunk_bytes;
  chunk->overlap = chunk_overlap(plan_);
  chunk->window = chunk_window(plan_);
  chunk->as_crlf = log.as_crlf;
  chunk->server_name = log.entry.server_name;
  next_chunk_begin_ = chunk->nominal_end;
  --chunks_left_;
  submit(std::move(chunk));
}

void ChunkedReport::queue_batch() {
  if (!batch_) return;
  batch_bytes_ = 0;
  submit(std::move(batch_));
}

template <class Task>
std::unique_ptr<Task> ChunkedReport::spare_task(
    std::vector<std::unique_ptr<Task>>& spare) {
  std::unique_ptr<Task> task;
  if (spare.empty()) {
    task = new_task<Task>();
  } else {
    task = std::move(spare.back());
    spare.pop_back();
  }
  task->output_share = output_share_;
  task->known_parts.reset();
  // The first task of the run begins with the state the run begins with.
  if (first_task_) task->known_parts = rows_.state().parts();
  first_task_ = false;
  return task;
}

void ChunkedReport::submit(std::unique_ptr<ReportTask> task) {
  // In the queue before it is handed out, so that it is waited for.
  queue_.push_back(std::move(task));
  workers_.submit(*queue_.back());
}

void ChunkedReport::wait_for(ReportTask& task) {
  const std::size_t reported_here = workers_.wait(task);
  if (plan_.counts) plan_.counts->reported_by_join += reported_here;
}

void ChunkedReport::recycle_front() {
  wait_for(*queue_.front());
  ReportTask* task = queue_.front().release();
  queue_.pop_front();
  if (plan_.counts && task->converted_apart) ++plan_.counts->converted_apart;
  if (plan_.counts && task->kind == ReportTask::Kind::kChunk &&
      static_cast<LogChunk*>(task)->overlap_read_on) {
    ++plan_.counts->overlaps_read_on;
  }
  if (task->kind == ReportTask::Kind::kBatch) {
    spare_batches_.emplace_back(static_cast<LogBatch*>(task));
  } else {
    spare_chunks_.emplace_back(static_cast<LogChunk*>(task));
  }
}

bool ChunkedReport::front_is_chunk_of(const OpenLog& log) const {
  return !queue_.empty() && queue_.front()->kind == ReportTask::Kind::kChunk &&
         queue_.front()->first_log == log.number;
}

void ChunkedReport::drop_chunks_of(const OpenLog& log) {
  while (front_is_chunk_of(log)) {
    // Its rows are not wanted: this thread does not report it.
    workers_.wait_only(*queue_.front());
    recycle_front();
  }
  if (chunk_log_ == &log) chunks_left_ = 0;
}

void ChunkedReport::join_chunks(text::Files& files,
                                const discovery::LogTable& table,
                                OpenLog& log) {
  std::uint64_t at = 0;    // where the rows stand in the log's data
  std::uint64_t line = 1;  // the line there
  for (;;) {
    queue_tasks(files, table);
    // None left: no chunk is left that says where the log ends.
    if (!front_is_chunk_of(log)) break;
    LogChunk& chunk = static_cast<LogChunk&>(*queue_.front());
    wait_for(chunk);
    files.check_interrupt();
    // The log's one pass would fail reading these bytes.
    if (chunk.failure) std::rethrow_exception(chunk.failure);
    std::size_t index = 0;
    const LogChunk::Start* start = sound_start(chunk, at, index);
    if (!start && chunk.sound && chunk.last &&
        at == chunk.begin + chunk.length) {
      // The rows before ended with the log's data.
      recycle_front();
      drop_chunks_of(log);
      return;
    }
    if (!start) break;
    RowState& state = rows_.state();
    if (!state.cells().take_up(chunk.output.view().substr(start->output),
                               start->open_cell, chunk.open_cell,
                               chunk.line_ends - start->line_ends)) {
      break;
    }
    line += chunk.end_line - start->line;
    at = chunk.begin + chunk.end_position;
    state.set_parts(parts_after(chunk.trace, chunk.known_parts.has_value(),
                                index, state.parts()));
    if (plan_.counts) ++plan_.counts->joined;
    const bool ends = chunk.last;
    recycle_front();
    if (ends) {
      drop_chunks_of(log);
      return;
    }
  }
  drop_chunks_of(log);
  if (plan_.counts) ++plan_.counts->rest_in_one_pass;
  report_in_one_pass(files, log, at, line);
}

void ChunkedReport::join_batch_log(text::Files& files, OpenLog& log) {
  LogBatch& batch = static_cast<LogBatch&>(*queue_.front());
  const std::size_t part = log.number - batch.first_log;
  if (part == 0) {
    wait_for(batch);
    batch_start_parts_ = rows_.state().parts();
    batch_taken_over_ = false;
  }
  files.check_interrupt();
  const BatchLog& done = batch.logs[part];
  // The log's one pass would fail reading its bytes.
  if (done.failure) std::rethrow_exception(done.failure);
  const bool known = batch.known_parts.has_value();
  RowState& state = rows_.state();
  if (!batch_taken_over_ && done.sound && (known || done.trace.sound_from(0))) {
    const BatchLog* before = part == 0 ? nullptr : &batch.logs[part - 1];
    const std::uint64_t from = before ? before->output_end : 0;
    const std::size_t open_before = before ? before->open_cell.size() : 0;
    const std::uint64_t line_ends_before = before ? before->line_ends : 0;
    batch_taken_over_ = !state.cells().take_up(
        batch.output.view().substr(from, done.output_end - from), open_before,
        done.open_cell, done.line_ends - line_ends_before);
  } else {
    batch_taken_over_ = true;
  }
  if (batch_taken_over_) {
    if (plan_.counts) ++plan_.counts->rest_in_one_pass;
    report_in_one_pass(files, log, 0, 1);
  } else {
    state.set_parts(parts_after(done.trace, known, 0, batch_start_parts_));
    if (plan_.counts) ++plan_.counts->batched_logs;
  }
  if (part + 1 == batch.logs.size()) recycle_front();
}

void ChunkedReport::report_in_one_pass(text::Files& files, OpenLog& log,
                                       std::uint64_t at, std::uint64_t line) {
  if (!log.source) {
    // Opened at its turn, as in the one pass of every log.
    files.open_input(log.entry.log_name, text::kLogFile);
    if (files.same_file(text::kLogFile, text::kOutputFile)) {
      throw Failure(std::string(log.entry.log_name),
                    std::string(kLogIsTheReportCause));
    }
    rows_.handle_rest_of_log(files, log.entry);
    files.close(text::kLogFile);
    return;
  }
  std::unique_ptr<text::InputSource> source;
  if (log.source->size()) {
    source = std::make_unique<PlaceSource>(*log.source, at);
    // Taken up after a line end or a comma, where the line ends that follow
    // are read as from the log's start.
    if (at > 0 && log.as_crlf) {
      source = std::make_unique<text::CrLfSource>("", std::move(source));
    }
  } else {
    source = std::move(log.source);  // read in order, from its start
  }
  files.open_input(log.entry.log_name, text::kLogFile, std::move(source));
  if (at > 0) files.input(text::kLogFile).take_up(line);
  rows_.handle_rest_of_log(files, log.entry);
  files.close(text::kLogFile);
}

}  // namespace dalven::report
