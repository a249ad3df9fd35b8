// A big log reported in pieces at once: the log's bytes are cut into chunks
// at line ends, worker threads report each chunk as if the log began there,
// and the chunks' rows are joined in order. A worker cannot know where the
// real item before its chunk ended, nor the row state left by the chunks
// before, so it notes where each of its first items began and which part
// of the row state it used before setting it; joining then picks up a
// chunk where the rows before really stopped, and only when the chunk's
// rows from there on owe nothing to a guess. When no such place exists the
// rest of the log is read in one pass as usual, so the report is the same,
// byte for byte, as the one pass over the whole log gives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "discovery/log_table.h"
#include "report/row_writer.h"
#include "text/files.h"

namespace dalven::report {

// Starts a thread running the given work.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// What became of the chunks of a run, for tests and measurements.
struct ChunkCounts {
  std::size_t joined = 0;            // chunks whose rows were taken up
  std::size_t rest_in_one_pass = 0;  // logs finished in one pass after all
};

// How big logs are reported in chunks.
struct ChunkPlan {
  // Worker threads; 0 reports every log in one pass on the calling thread.
  unsigned workers = 0;
  // Bytes of a chunk as read, its first bytes being what the chunk before
  // left over; a chunk owns them up to the last line end before its final
  // `overlap` bytes, which it reads only to finish its last item.
  std::size_t chunk_bytes = 256 * 1024;
  std::size_t overlap = 32 * 1024;
  // The most bytes of output that the chunks of a log hold at once, in
  // flight or kept for the next one: each has an equal share, and a chunk
  // whose output outgrows its share is handed back to the one-pass path
  // (its rows would repeat a long server name, say). Memory stays bounded
  // whatever the logs hold.
  std::size_t most_output_held = 4 * 1024 * 1024;
  ThreadStarter start_thread;
  ChunkCounts* counts = nullptr;  // counted when given
};

// One chunk of a log, and what a worker made of it.
struct LogChunk {
  // Where a step began, for the first StepTrace::kStartsTold steps.
  struct Start {
    std::uint64_t position;  // in the chunk
    std::uint64_t output;    // bytes of `output` written before it
    std::uint64_t line;      // counted from 1 at the chunk's start
    std::size_t open_cell;   // bytes of the open cell before it
  };

  std::string_view data() const { return {bytes.get(), length}; }

  // Read from the log.
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t length = 0;
  std::uint64_t begin = 0;  // of the chunk in the log's data
  std::size_t owned = 0;    // bytes of the chunk's own, before the overlap
  bool last = false;        // the chunk runs to the end of the log's data
  std::string_view server_name;
  std::optional<RowParts> known_parts;  // the row state at the chunk's start
  std::size_t output_share = SIZE_MAX;  // the most bytes `output` may hold

  // Made by the worker.
  // Reported without a failure, in the chunk's bytes and its output share.
  bool sound = false;
  std::vector<Start> starts;
  std::string output;
  std::uint64_t end_position = 0;  // where the last handled item ended
  std::uint64_t end_line = 0;
  StepTrace trace;
  std::string open_cell;  // at the end, not in `output`
  bool reported = true;   // false while with the workers
};

// What a worker thread keeps from one chunk to the next.
class ChunkReporter {
 public:
  ChunkReporter();
  // Reports `chunk` as if its log began at its first byte. A chunk whose
  // output would outgrow its share stops there, unsound.
  void report(LogChunk& chunk);

 private:
  class StringSink;
  StringSink* sink_;
  text::OutputFile out_;
  text::TextReader reader_;
};

// Worker threads, each with its ChunkReporter, taking chunks in turn.
class ChunkWorkers {
 public:
  // Throws std::system_error when a thread cannot be started.
  ChunkWorkers(unsigned count, const ThreadStarter& start_thread);
  ~ChunkWorkers();
  ChunkWorkers(const ChunkWorkers&) = delete;
  ChunkWorkers& operator=(const ChunkWorkers&) = delete;

  unsigned count() const { return static_cast<unsigned>(threads_.size()); }
  // `chunk` must stay until wait() has returned for it.
  void submit(LogChunk& chunk);
  // Waits until `chunk` is reported. With `help`, the calling thread
  // reports chunks that no worker has taken yet in the meantime.
  void wait(LogChunk& chunk, bool help = true);

 private:
  void work();
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<LogChunk*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::unique_ptr<ChunkReporter> helper_;  // the waiting thread's
};

// Cuts the data of a log into chunks as the reader hands it out.
class ChunkSplitter {
 public:
  ChunkSplitter(text::TextReader& reader, const ChunkPlan& plan)
      : reader_(reader), plan_(plan) {}

  // Fills `chunk` with the next chunk; false when no byte is left.
  bool next(LogChunk& chunk);
  // The bytes read from the log and not yet in a chunk.
  std::string take_rest() { return std::move(carry_); }

 private:
  text::TextReader& reader_;
  const ChunkPlan& plan_;
  std::string carry_;
  std::uint64_t begin_ = 0;  // of carry_ in the log's data
  bool done_ = false;
};

// Big logs of one report in chunks: the workers, the chunks kept for the
// next log, and the rows the chunks continue.
class ChunkedReport {
 public:
  // Starts the plan's workers; throws std::system_error when they cannot
  // start. The chunks' rows go on those of `rows`.
  ChunkedReport(const ChunkPlan& plan, RowWriter& rows)
      : plan_(plan), rows_(rows), workers_(plan.workers, plan.start_thread) {}

  // Reports the log open as the log file of `files`.
  void report_log(text::Files& files, const discovery::LogEntry& entry);

 private:
  // Reports the rest of the log in one pass, from `at` in its data (on line
  // `line`), after the chunks in `flight` that were not joined: at least
  // the one that could not be.
  void report_rest(text::Files& files, const discovery::LogEntry& entry,
                   ChunkSplitter& splitter,
                   const std::deque<std::unique_ptr<LogChunk>>& flight,
                   std::uint64_t at, std::uint64_t line);

  const ChunkPlan& plan_;
  RowWriter& rows_;
  ChunkWorkers workers_;
  std::vector<std::unique_ptr<LogChunk>> spare_;
};

}  // namespace dalven::report
