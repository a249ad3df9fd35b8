#include "report/log_chunks.h"

#include <algorithm>
#include <cstring>

#include "report/log_items.h"
#include "text/file_numbers.h"

namespace dalven::report {

namespace {

// The place after the last CR LF that ends at or before `limit` and after
// `floor`; 0 when there is none.
std::size_t last_line_start(std::string_view data, std::size_t limit,
                            std::size_t floor) {
  for (std::size_t end = limit; end > floor && end >= 2; --end) {
    if (data[end - 2] == '\r' && data[end - 1] == '\n') return end;
  }
  return 0;
}

void make_room(LogChunk& chunk, std::size_t capacity) {
  if (chunk.capacity >= capacity) return;
  chunk.bytes = std::make_unique_for_overwrite<char[]>(capacity);
  chunk.capacity = capacity;
}

}  // namespace

// Thrown by the sink when a chunk's output would outgrow its share.
struct ShareOutgrown {};

// The worker's output goes to the chunk it reports, up to its share.
class ChunkReporter::StringSink : public text::OutputSink {
 public:
  void write(const char* data, std::size_t size) override {
    if (!target) return;
    if (size > share - target->size()) throw ShareOutgrown{};
    target->append(data, size);
  }
  void close() override {}
  // The bytes go on to the chunk's string: a small block is enough.
  std::size_t block_size() const override { return 64 * 1024; }

  std::string* target = nullptr;
  std::size_t share = SIZE_MAX;  // target->size() never exceeds it
};

ChunkReporter::ChunkReporter()
    : sink_(new StringSink),
      out_(std::unique_ptr<text::OutputSink>(sink_), "chunk"),
      reader_("chunk") {}

void ChunkReporter::report(LogChunk& chunk) {
  chunk.sound = false;
  chunk.starts.clear();
  chunk.output.clear();
  // Room for the whole share at once: the string never grows by copying,
  // and pages it does not fill are never touched.
  if (chunk.output_share != SIZE_MAX) chunk.output.reserve(chunk.output_share);
  sink_->target = &chunk.output;
  sink_->share = chunk.output_share;
  const std::uint64_t base = out_.size();
  try {
    reader_.read_from(chunk.data());
    LogItems items(reader_, {});
    // Whole cells: the chunk's first cell goes on a cell it does not know.
    RowWriter rows(out_, CsvWriter::Holding::kWholeCell);
    RowState& state = rows.state();
    if (chunk.known_parts) state.set_parts(*chunk.known_parts);
    for (;;) {
      const std::uint64_t position = reader_.position();
      if (!chunk.last && position >= chunk.owned) break;
      if (reader_.at_end()) break;
      std::uint64_t stop = chunk.last ? UINT64_MAX : chunk.owned;
      // Each of the first steps handles one item, so that every place
      // where one of them begins is noted.
      if (state.steps() < StepTrace::kStartsTold) {
        chunk.starts.push_back({position, out_.size() - base, reader_.line(),
                                state.cells().open_cell().size()});
        stop = position + 1;
      }
      rows.handle_item(items, chunk.server_name, stop);
    }
    chunk.end_position = reader_.position();
    chunk.end_line = reader_.line();
    chunk.trace = state.trace();
    chunk.open_cell.assign(state.cells().open_cell());
    out_.flush();
    // The end of a chunk that is not the log's last is not the log's end.
    chunk.sound = chunk.last || !reader_.reached_end();
  } catch (...) {
    // The log's one pass meets the failure again, where it belongs; output
    // beyond the share is written there too.
    sink_->target = nullptr;
    try {
      out_.flush();
    } catch (...) {
    }
  }
  sink_->target = nullptr;
}

ChunkWorkers::ChunkWorkers(unsigned count, const ThreadStarter& start_thread) {
  try {
    for (unsigned i = 0; i < count; ++i) {
      std::function<void()> work = [this] { this->work(); };
      threads_.push_back(start_thread ? start_thread(std::move(work))
                                      : std::thread(std::move(work)));
    }
  } catch (...) {
    stop();
    throw;
  }
}

ChunkWorkers::~ChunkWorkers() { stop(); }

void ChunkWorkers::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void ChunkWorkers::submit(LogChunk& chunk) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&chunk);
    chunk.reported = false;
  }
  wake_.notify_one();
}

void ChunkWorkers::wait(LogChunk& chunk, bool help) {
  std::unique_lock lock(mutex_);
  while (!chunk.reported) {
    if (!help || queue_.empty()) {
      done_.wait(lock);
      continue;
    }
    LogChunk* waiting = queue_.front();
    queue_.pop_front();
    lock.unlock();
    try {
      if (!helper_) helper_ = std::make_unique<ChunkReporter>();
      helper_->report(*waiting);
    } catch (...) {
      waiting->sound = false;
    }
    lock.lock();
    waiting->reported = true;
    done_.notify_all();
  }
}

void ChunkWorkers::work() {
  std::unique_ptr<ChunkReporter> reporter;
  try {
    reporter = std::make_unique<ChunkReporter>();
  } catch (...) {
    // Without a reporter every chunk stays unsound: its log is read in one
    // pass.
  }
  for (;;) {
    LogChunk* chunk;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      chunk = queue_.front();
      queue_.pop_front();
    }
    if (reporter) {
      reporter->report(*chunk);
    } else {
      chunk->sound = false;
    }
    {
      std::lock_guard lock(mutex_);
      chunk->reported = true;
    }
    done_.notify_all();
  }
}

bool ChunkSplitter::next(LogChunk& chunk) {
  if (done_ && carry_.empty()) return false;
  const std::size_t target = std::max(plan_.chunk_bytes, carry_.size() + 1);
  make_room(chunk, target);
  std::memcpy(chunk.bytes.get(), carry_.data(), carry_.size());
  chunk.length = carry_.size();
  carry_.clear();
  chunk.begin = begin_;
  while (!done_ && chunk.length < target) {
    std::size_t got = reader_.read_raw(chunk.bytes.get() + chunk.length,
                                       target - chunk.length);
    if (got == 0) {
      done_ = true;
    } else {
      chunk.length += got;
    }
  }
  if (done_) {
    chunk.owned = chunk.length;
    chunk.last = true;
  } else {
    // The chunk owns its bytes up to a line end before the overlap; a line
    // too long for that is cut anywhere, and the log is then mostly read
    // in one pass.
    const std::size_t overlap = std::min(plan_.overlap, chunk.length / 4);
    std::size_t cut =
        last_line_start(chunk.data(), chunk.length - overlap, chunk.length / 2);
    if (cut == 0) cut = chunk.length - overlap;
    chunk.owned = cut;
    chunk.last = false;
    carry_.assign(chunk.bytes.get() + cut, chunk.length - cut);
  }
  begin_ += chunk.owned;
  return true;
}

namespace {

// Waits for every chunk still with the workers, however the log ends.
struct InFlight {
  ChunkWorkers& workers;
  std::deque<std::unique_ptr<LogChunk>> chunks;

  ~InFlight() {
    for (std::unique_ptr<LogChunk>& chunk : chunks) workers.wait(*chunk, false);
  }
};

// The place in `chunk` where its rows can be taken up at `at`, the real
// place in the log where the rows before stopped; nothing when there is
// none. `index` is then the step that began there.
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

// The row state after `chunk` was taken up at its step `index` onto rows
// whose state there was `before`.
RowParts parts_after(const LogChunk& chunk, std::size_t index,
                     RowParts before) {
  if (index == 0 && chunk.known_parts) return chunk.trace.end;
  return chunk.trace.after(std::move(before), index);
}

}  // namespace

void ChunkedReport::report_log(text::Files& files,
                               const discovery::LogEntry& entry) {
  text::TextReader& reader = files.input(text::kLogFile);
  ChunkSplitter splitter(reader, plan_);
  InFlight flight{workers_, {}};
  const std::size_t most_in_flight = workers_.count() + 1;
  // Chunks in flight and the one kept spare share the output cap.
  const std::size_t output_share =
      plan_.most_output_held / (most_in_flight + 1);
  std::uint64_t at = 0;    // where the rows stand in the log's data
  std::uint64_t line = 1;  // the line there
  bool more = true;
  bool first = true;
  for (;;) {
    while (more && flight.chunks.size() < most_in_flight) {
      files.check_interrupt();
      std::unique_ptr<LogChunk> chunk;
      if (spare_.empty()) {
        chunk = std::make_unique<LogChunk>();
      } else {
        chunk = std::move(spare_.back());
        spare_.pop_back();
      }
      if (!splitter.next(*chunk)) {
        more = false;
        spare_.push_back(std::move(chunk));
        break;
      }
      chunk->server_name = entry.server_name;
      chunk->output_share = output_share;
      chunk->known_parts.reset();
      if (first) chunk->known_parts = rows_.state().parts();
      first = false;
      // In flight before it is handed out, so that it is waited for.
      flight.chunks.push_back(std::move(chunk));
      workers_.submit(*flight.chunks.back());
    }
    if (flight.chunks.empty()) return;

    LogChunk& chunk = *flight.chunks.front();
    workers_.wait(chunk);
    files.check_interrupt();
    std::size_t index = 0;
    const LogChunk::Start* start = sound_start(chunk, at, index);
    if (!start) {
      report_rest(files, entry, splitter, flight.chunks, at, line);
      return;
    }
    RowState& state = rows_.state();
    if (!state.cells().take_up(
            std::string_view(chunk.output).substr(start->output),
            start->open_cell, chunk.open_cell)) {
      report_rest(files, entry, splitter, flight.chunks, at, line);
      return;
    }
    line += chunk.end_line - start->line;
    at = chunk.begin + chunk.end_position;
    state.set_parts(parts_after(chunk, index, state.parts()));
    if (plan_.counts) ++plan_.counts->joined;
    spare_.push_back(std::move(flight.chunks.front()));
    flight.chunks.pop_front();
  }
}

void ChunkedReport::report_rest(
    text::Files& files, const discovery::LogEntry& entry,
    ChunkSplitter& splitter,
    const std::deque<std::unique_ptr<LogChunk>>& flight, std::uint64_t at,
    std::uint64_t line) {
  if (plan_.counts) ++plan_.counts->rest_in_one_pass;
  // The bytes from `at` on that were read: the chunks' own, then those the
  // splitter holds.
  std::string rest;
  std::uint64_t taken_to = at;
  for (const std::unique_ptr<LogChunk>& chunk : flight) {
    const std::uint64_t end = chunk->begin + chunk->owned;
    if (end <= taken_to) continue;
    const std::uint64_t from = std::max(taken_to, chunk->begin) - chunk->begin;
    rest.append(chunk->data().substr(from, chunk->owned - from));
    taken_to = end;
  }
  // The chunk that could not be joined is in flight still: the splitter's
  // bytes begin where the last chunk's own end.
  const std::uint64_t carry_begin = flight.back()->begin + flight.back()->owned;
  std::string carry = splitter.take_rest();
  if (taken_to >= carry_begin && taken_to - carry_begin < carry.size()) {
    rest.append(carry, taken_to - carry_begin);
  }
  files.input(text::kLogFile).resume(std::move(rest), line);
  rows_.handle_rest_of_log(files, entry);
}

}  // namespace dalven::report
