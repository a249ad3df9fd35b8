// The report of many logs at once. One queue of tasks spans the whole run:
// a task is a byte range (a chunk) of a big log, or a batch of whole small
// logs. Worker threads read their own tasks' bytes and report them as if a
// log began there; one thread joins their rows in order and writes them
// out (with few workers, it reports tasks too while it waits for them). A
// worker cannot know where the real item before its chunk ended, nor the row
// state left by the tasks before, so it notes where each of its first items
// began and which part of the row state it used before setting it; joining then
// picks up a task where the rows before really stopped, and only when its rows
// from there on owe nothing to a guess. Where that cannot be told, the joining
// thread reads the rest of that log in one pass as usual, so the report is the
// same, byte for byte, as the one pass over every log gives, and so are the
// failures.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/log_table.h"
#include "report/report.h"
#include "report/row_writer.h"
#include "text/files.h"
#include "text/worker_threads.h"

namespace dalven::report {

using text::ThreadStarter;

// What became of the tasks of a run, for tests and measurements.
struct ChunkCounts {
  std::size_t joined = 0;            // chunks of big logs taken up
  std::size_t batched_logs = 0;      // small logs taken up from batches
  std::size_t rest_in_one_pass = 0;  // logs finished in one pass after all
  std::size_t reported_by_join = 0;  // tasks the joining thread reported
  // Tasks whose bytes were converted to CR LF in a buffer apart from their
  // worker's own (bytes of little but line ends, a decoded UTF-16 log).
  std::size_t converted_apart = 0;
  // Chunks whose reader came to the rest of their overlap.
  std::size_t overlaps_read_on = 0;
};

// How the logs are cut into tasks.
struct ChunkPlan {
  // Worker threads at most (fewer when their buffers would outgrow
  // most_worker_bytes); 0 reports every log in one pass on the calling
  // thread.
  unsigned workers = 0;
  // A log bigger than this is cut into chunks of about this many bytes;
  // smaller logs go in batches of about this many bytes.
  std::size_t chunk_bytes = 256 * 1024;
  // Bytes a chunk reads past its own end to finish its last item (at most
  // a quarter of a chunk is taken). Its ends are moved to the first line
  // end within half a chunk after their nominal places.
  std::size_t overlap = 32 * 1024;
  // The most bytes of rows that the tasks hold at once, in flight or kept
  // for the next one: each has an equal share, and a task whose rows
  // outgrow its share is handed back to the one-pass path (its rows would
  // repeat a long server name, say). Memory stays bounded whatever the
  // logs hold.
  std::size_t most_output_held = 4 * 1024 * 1024;
  // The most bytes that the workers' own buffers take in all: each holds
  // the bytes of the task in hand, the room to convert them to CR LF line
  // ends in place, and the reader's index over them (about 0.6 MiB with
  // chunks of 256 KiB). No more workers are started than fit, so that
  // the peak memory does not grow with the processors: beyond 8 workers
  // the joining thread is the bound anyway, and more were slower.
  std::size_t most_worker_bytes = 5 * 1024 * 1024;
  // Logs open at once at most, opened ahead of their turn for the tasks
  // (the one being joined included): the program lowers it to what its
  // limit of open files leaves. Where an open ahead finds no free
  // descriptor all the same, fewer are kept open from then on, and that log
  // is opened at its turn, as the one pass opens it.
  std::size_t most_open_logs = 256;
  // The joining thread reports tasks too while it waits for the next one to
  // join, as a worker does: with few workers it would otherwise sit idle on
  // a processor of its own (with one worker on two processors, half of
  // them).
  bool joining_thread_reports = false;
  ThreadStarter start_thread;
  ChunkCounts* counts = nullptr;  // counted when given
};

// One log of a batch, and what a worker made of it.
struct BatchLog {
  // Opened ahead of its turn; none: the worker opens `log_name` itself.
  text::InputSource* source = nullptr;
  std::string_view log_name;
  std::uint64_t size = 0;  // when opened, or as discovery saw it
  std::string_view server_name;
  // Made by the worker.
  bool sound = false;  // reported without a failure
  // Of the log the worker opened: it could not be opened, it is the report
  // being written, or it is to be opened at its turn (no regular file any
  // more, bigger than a batch's bytes now, no free descriptor).
  std::exception_ptr open_failure;
  bool is_report = false;
  bool at_turn = false;
  std::exception_ptr failure;    // its bytes could not be read
  std::uint64_t output_end = 0;  // bytes of the batch's output up to its end
  std::uint64_t line_ends = 0;   // in the batch's output up to its end
  StepTrace trace;               // of the batch's steps up to its end
  std::string open_cell;         // at its end, not in the output
};

// The rows a worker made of a task: the block of its output file, which
// they fill from its start, taken whole (they are not copied).
struct TaskRows {
  std::unique_ptr<char[]> block;  // of the task's output share
  std::size_t size = 0;
  std::string_view view() const { return {block.get(), size}; }
};

// A task of the queue: what every kind of task is given by the joining
// thread and makes for it.
struct ReportTask {
  enum class Kind { kChunk, kBatch };

  explicit ReportTask(Kind kind) : kind(kind) {}
  virtual ~ReportTask() = default;

  const Kind kind;
  // Given by the joining thread.
  std::size_t first_log = 0;            // the table number of its (first) log
  std::optional<RowParts> known_parts;  // the row state at the task's start
  std::size_t output_share = SIZE_MAX;  // the most bytes `output` may hold
  // Made by the worker.
  TaskRows output;
  // Its bytes were converted to CR LF line ends in a buffer apart.
  bool converted_apart = false;
  bool reported = true;  // false while with the workers
};

// A chunk of a big log, and what a worker made of it.
struct LogChunk : ReportTask {
  // Where a step began, for the first StepTrace::kStartsTold steps.
  struct Start {
    std::uint64_t position;   // in the chunk
    std::uint64_t output;     // bytes of `output` written before it
    std::uint64_t line;       // counted from 1 at the chunk's start
    std::size_t open_cell;    // bytes of the open cell before it
    std::uint64_t line_ends;  // in `output` before it
  };

  LogChunk() : ReportTask(Kind::kChunk) {}

  // Given by the joining thread.
  text::InputSource* source = nullptr;  // of the log
  std::uint64_t log_size = 0;
  std::uint64_t nominal_begin = 0;  // the chunk's place before the line end
  std::uint64_t nominal_end = 0;
  std::size_t overlap = 0;  // read past the owned bytes
  std::size_t window = 0;   // after a nominal place, for a line end
  // The log's line ends are read as CR LF, its first being a lone LF (as
  // discovery saw it: the first chunk makes sure).
  bool as_crlf = false;
  std::string_view server_name;

  // Found by the worker in the bytes it read.
  std::size_t lead = 0;        // bytes read before the chunk's data
  std::size_t length = 0;      // of the data
  std::uint64_t begin = 0;     // of the chunk's data in the log's data
  std::size_t owned = 0;       // bytes of the chunk's own, before the overlap
  bool last = false;           // the chunk runs to the end of the log's data
  std::exception_ptr failure;  // the chunk's bytes could not be read

  // Made by the worker.
  // Reported without a failure, in the chunk's bytes and its output share.
  bool sound = false;
  bool overlap_read_on = false;  // its reader came to the rest of the overlap
  std::vector<Start> starts;
  std::uint64_t line_ends = 0;     // in `output`
  std::uint64_t end_position = 0;  // where the last handled item ended
  std::uint64_t end_line = 0;
  StepTrace trace;
  std::string open_cell;  // at the end, not in `output`
};

// A batch of whole small logs, and what a worker made of each.
struct LogBatch : ReportTask {
  LogBatch() : ReportTask(Kind::kBatch) {}

  // Given by the joining thread.
  std::vector<BatchLog> logs;
  // For the logs that the worker opens: where, and the report's identity.
  const text::Files* files = nullptr;
  std::optional<text::FileIdentity> report_identity;
};

// What a worker thread keeps from one task to the next.
class ChunkReporter : private text::DataToCome {
 public:
  // With room for tasks of up to `most_task_bytes`.
  explicit ChunkReporter(std::size_t most_task_bytes);
  // Reads the task's bytes and reports them.
  void report(ReportTask& task);

 private:
  class TaskSink;
  // The output file of tasks with an output share of `share`.
  text::OutputFile& output_for(std::size_t share);
  void read_chunk(LogChunk& chunk);
  void report_chunk(LogChunk& chunk);
  void report_batch(LogBatch& batch);
  // Opens a batch's log that was not opened ahead; false when it is not to
  // be read here.
  bool open_batch_log(const LogBatch& batch, BatchLog& log,
                      std::unique_ptr<text::InputSource>& opened);
  // Where a task's bytes are read: after the room to convert them.
  char* read_buffer() const { return bytes_.get() + room_; }
  void make_room(std::size_t capacity);
  // The first `first_part` bytes of `bytes` with every line end as CR LF,
  // cut in two at `cut` (the end of a chunk's own bytes, not after
  // `first_part`), which is moved to the same place in what it gives; the
  // rest of `bytes` is converted when the reader asks for it. Bytes that
  // lie in the read buffer are converted there when it has room for what
  // is added to all of them; else in a buffer apart, and `task` is told.
  // `bytes_to_come` may follow, read when the reader comes to them.
  std::string_view with_crlf(std::string_view bytes, std::size_t& cut,
                             std::size_t first_part, std::size_t bytes_to_come,
                             ReportTask& task);
  // Whether `bytes` lie in the buffer of the room and the bytes read.
  bool lies_in_buffer(std::string_view bytes) const;
  // Converts `part`, the bytes that follow those converted before, onto the
  // end of text_; what it wrote.
  std::string_view convert(std::string_view part);
  // Converts the first `size` bytes to come onto the end of text_, and
  // takes them; what it wrote. Bytes converted over themselves before the
  // room for what they add is known stop where the room does: the rest is
  // then given room (moved up in the buffer, or else, when
  // `may_move_text`, text_ moved to the buffer apart); where there is none,
  // the data ends there.
  std::string_view take_converted(std::size_t size, bool may_move_text);
  // Counts what the bytes to come add and gives them the room for it, as
  // take_converted() tells; false when there is none. From a CR among them
  // on, the added bytes are noted.
  bool make_room_for_the_rest(bool may_move_text);
  // Notes the places of the added bytes of text_, where every CR was added
  // (none of the log's was converted yet), with room for `most_added` more.
  void note_added_places(std::size_t most_added);
  void keep_room_for_added_places(std::size_t most_added);
  // The rest of the task's bytes, converted when they are read as CR LF.
  std::string_view next_part() override;
  // Reads the chunk's bytes on, up to `to` bytes of the read buffer (as far
  // as they may be read and its data goes), into the read buffer after
  // those read before or into `into`; the bytes it read of the data. A
  // failure to read ends the data there and is the chunk's failure.
  std::string_view read_on(std::size_t to, char* into = nullptr);
  // The rest of a chunk's bytes, read when its reader comes to them and
  // converted when they are read as CR LF; empty when there is none, or
  // none that can be given.
  std::string_view read_rest();
  // The chunk in hand, told when its reader comes to the rest of its bytes.
  LogChunk* chunk_ = nullptr;
  // Where with_crlf() writes `bytes`, which it may move for that within
  // the read buffer.
  char* place_for_crlf(std::string_view& bytes, std::size_t most_added,
                       std::size_t bytes_to_come, ReportTask& task);
  // The place in the bytes given to with_crlf() of `place` in what it gave
  // (of `place` itself for bytes read as they are).
  std::uint64_t place_in_bytes(std::uint64_t place);

  // Rows are written into the block of out_, which is then given to the
  // task (exchanged for the block it brought).
  TaskSink* sink_ = nullptr;
  std::unique_ptr<text::OutputFile> out_;
  text::TextReader reader_;
  // The room before the bytes read, then the bytes read for the task in
  // hand: bytes with LF line ends are converted to CR LF from its start on,
  // their own place taking the bytes added when the room does not.
  std::unique_ptr<char[]> bytes_;
  std::size_t room_ = 0;
  std::size_t capacity_ = 0;  // after the room
  std::string decoded_;       // a small UTF-16 log's text in UTF-8
  // The task's bytes with CR LF line ends, when they could not be converted
  // in the read buffer.
  std::unique_ptr<char[]> converted_;
  std::size_t converted_capacity_ = 0;
  // Where the bytes that are not in the log were added, for bytes that hold
  // a CR; in bytes that hold none, every CR of the text was added.
  std::unique_ptr<std::size_t[]> added_places_;
  std::size_t added_capacity_ = 0;
  text::AddedBytes added_;
  bool converting_ = false;     // the task in hand is read through text_
  bool noting_places_ = false;  // added_ tells where the bytes were added
  // The room for what the bytes to come add is known (else they are
  // converted while the room lasts).
  bool room_known_ = true;
  ReportTask* task_ = nullptr;     // the task in hand
  std::size_t bytes_to_come_ = 0;  // of it, read after those given
  // The task's bytes with CR LF line ends, as far as they were converted.
  char* text_start_ = nullptr;
  std::string_view text_;
  std::size_t text_added_ = 0;       // bytes of text_ that are not in the log
  std::size_t bytes_converted_ = 0;  // the task's bytes that text_ holds
  bool after_return_ = false;        // the last of them is a CR
  // The task's bytes read that the reader has not been given yet (not yet
  // converted, when it is read through text_).
  std::string_view to_come_;
  // The end of the room that text_ may grow into.
  char* text_room_end_ = nullptr;
  // The bytes of the chunk in hand: read from `read_from_` of its log on,
  // at most up to `read_until_`; `read_` of them read (`raw_read_` with
  // those after a byte 26), and the data ended there when `data_ended_`.
  // Its reader is given them up to `text_end_in_buffer_` of the read
  // buffer.
  LogChunk* reading_ = nullptr;
  text::InputSource* chunk_source_ = nullptr;
  std::uint64_t read_from_ = 0;
  std::uint64_t read_until_ = 0;
  std::size_t read_ = 0;
  std::size_t raw_read_ = 0;
  bool data_ended_ = false;
  std::size_t text_end_in_buffer_ = 0;
  // The rest of a chunk's bytes read as CR LF, before they are converted.
  std::unique_ptr<char[]> rest_;
  std::size_t rest_capacity_ = 0;
  // How far text_ was looked at for its added CRs, and how many were seen.
  std::size_t counted_to_ = 0;
  std::uint64_t added_before_ = 0;
};

// Worker threads, each with its ChunkReporter, taking tasks in turn.
class ChunkWorkers {
 public:
  // Starts as many workers as memory and the system let start, up to
  // `count`; throws std::system_error (or std::bad_alloc) when not even one
  // can be started. Each worker reads tasks of up to `most_task_bytes`; so
  // does the thread that waits, when `waiting_thread_reports`.
  ChunkWorkers(unsigned count, const ThreadStarter& start_thread,
               std::size_t most_task_bytes, bool waiting_thread_reports);
  ~ChunkWorkers();
  ChunkWorkers(const ChunkWorkers&) = delete;
  ChunkWorkers& operator=(const ChunkWorkers&) = delete;

  unsigned count() const { return threads_.count(); }
  // `task` must stay until wait() has returned for it.
  void submit(ReportTask& task);
  // Waits until `chunk` is reported, reporting tasks that no worker has
  // taken in the meantime when the waiting thread reports too. The number
  // of tasks it reported.
  std::size_t wait(ReportTask& task);
  // Waits until `task` is reported, reporting none.
  void wait_only(ReportTask& task);

 private:
  void work(ChunkReporter& reporter);
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<ReportTask*> queue_;
  ReportTask* awaited_ = nullptr;  // the task the joining thread waits for
  unsigned sleeping_ = 0;          // workers waiting for a task
  bool waking_ = false;            // one of them is being woken
  bool stopping_ = false;
  std::vector<std::unique_ptr<ChunkReporter>> reporters_;
  std::unique_ptr<ChunkReporter> waiting_reporter_;  // when the waiter reports
  text::WorkerThreads threads_;
};

// The report of every log of a table through the workers: the queue of
// tasks, the logs open for them, and the rows the tasks continue.
class ChunkedReport {
 public:
  // Starts the plan's workers; throws std::system_error when they cannot
  // start. The tasks' rows go on those of `rows`.
  ChunkedReport(const ChunkPlan& plan, RowWriter& rows);
  // Waits for every task still with the workers.
  ~ChunkedReport();
  ChunkedReport(const ChunkedReport&) = delete;
  ChunkedReport& operator=(const ChunkedReport&) = delete;

  // Reports every log of `table`, telling `progress` of each as its rows
  // are joined.
  void report_logs(text::Files& files, const discovery::LogTable& table,
                   ReportProgress& progress);

 private:
  enum class Way { kOnePass, kChunks, kBatch };
  // A log opened ahead of its turn.
  struct OpenLog {
    std::size_t number = 0;  // in the table
    discovery::LogEntry entry;
    // None when no descriptor was free for it: opened at its turn.
    std::unique_ptr<text::InputSource> source;
    std::exception_ptr open_failure;
    bool is_report = false;  // the report being written
    Way way = Way::kOnePass;
    // Its line ends are read as CR LF (its first is a lone LF), as the
    // chunks were told.
    bool as_crlf = false;
    bool holds_descriptor = false;  // opened here: counts against the limit
  };

  // Puts a log at the back of those ahead, and takes the front one off.
  void push_log(OpenLog log);
  void pop_log();
  // Opens logs and queues their tasks while there is room.
  void queue_tasks(text::Files& files, const discovery::LogTable& table);
  void open_next_log(text::Files& files, const discovery::LogTable& table);
  // Puts the log, of `size` bytes, in the batch being filled.
  void add_to_batch(OpenLog log, std::uint64_t size);
  void queue_next_chunk();
  void queue_batch();
  template <class Task>
  std::unique_ptr<Task> new_task() const;
  // A task from those kept spare (a new one when there is none), ready to
  // be given its work.
  template <class Task>
  std::unique_ptr<Task> spare_task(std::vector<std::unique_ptr<Task>>& spare);
  void submit(std::unique_ptr<ReportTask> task);
  // Takes the front task off the queue, once no worker has it.
  void recycle_front();
  // True when the front task of the queue is a chunk of `log`.
  bool front_is_chunk_of(const OpenLog& log) const;
  // Waits for the task to be reported (reporting others meanwhile, when the
  // plan says so).
  void wait_for(ReportTask& task);

  void join_chunks(text::Files& files, const discovery::LogTable& table,
                   OpenLog& log);
  void join_batch_log(text::Files& files, OpenLog& log);
  // Waits for the batch of a log that its worker opens, and takes what the
  // worker found opening it.
  void take_batch_open(OpenLog& log);
  // Takes the log's chunks off the queue, and queues no more of them.
  void drop_chunks_of(const OpenLog& log);
  // Reports the log in one pass, from `at` in its data on (on line `line`).
  void report_in_one_pass(text::Files& files, OpenLog& log, std::uint64_t at,
                          std::uint64_t line);

  const ChunkPlan& plan_;
  RowWriter& rows_;
  ChunkWorkers workers_;
  std::size_t most_in_flight_;
  std::size_t output_share_;  // of each task
  std::size_t most_open_logs_;
  const text::Files* files_ = nullptr;
  std::optional<text::FileIdentity> report_identity_;
  std::deque<std::unique_ptr<ReportTask>> queue_;  // in log order
  std::deque<OpenLog> open_logs_;                  // from the one being joined
  std::size_t logs_holding_descriptors_ = 0;       // of open_logs_
  std::size_t next_number_ = 1;                    // of the next log to open
  OpenLog* chunk_log_ = nullptr;  // the last log opened in chunks
  std::size_t chunks_left_ = 0;   // of its chunks, not yet queued
  std::uint64_t next_chunk_begin_ = 0;
  std::unique_ptr<LogBatch> batch_;  // being filled
  std::uint64_t batch_bytes_ = 0;
  bool first_task_ = true;
  // The batch being joined: the row state at its start, and whether the
  // joining thread reports the rest of its logs itself.
  RowParts batch_start_parts_;
  bool batch_taken_over_ = false;
  std::vector<std::unique_ptr<LogChunk>> spare_chunks_;
  std::vector<std::unique_ptr<LogBatch>> spare_batches_;
};

}  // namespace dalven::report
