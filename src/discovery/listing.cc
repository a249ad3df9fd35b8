#include "discovery/listing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "discovery/scratch_files.h"
#include "discovery/server_names.h"
#include "text/file_numbers.h"
#include "text/text.h"
#include "text/worker_threads.h"

namespace dalven::discovery {

namespace {
using text::kListingFile;
using text::kLogFile;

constexpr std::size_t kNamePartWidth = 8;
constexpr std::string_view kFolderSeparators = "/\\";
}  // namespace

void list_logs(text::CommandInterpreter& interpreter, text::Files& files) {
  interpreter.run(std::string(kListingCommand));
  files.check_interrupt();
  if (std::unique_ptr<text::InputSource> listing =
          interpreter.read_back_output()) {
    files.open_input(kListingName, kListingFile, std::move(listing));
  } else {
    files.open_input(kListingName, kListingFile);
  }
}

bool names_a_log(std::string_view name) {
  return name.size() > kLogExtension.size() &&
         text::upper_case(name.substr(name.size() - kLogExtension.size())) ==
             text::upper_case(kLogExtension);
}

std::string as_log_name(std::string_view name) {
  if (!names_a_log(name)) return std::string(name);
  return text::join(name.substr(0, name.size() - kLogExtension.size()),
                    kLogExtension);
}

std::optional<std::string> log_name_of(std::string_view listing_line) {
  if (listing_line.empty() || listing_line.front() == ' ' ||
      text::trim_right(listing_line).empty()) {
    return std::nullopt;
  }
  return text::join(
      text::trim_right(text::left_part(listing_line, kNamePartWidth)),
      kLogExtension);
}

namespace {

// Headers read ahead of their turn at most (each job holds no descriptor,
// and a few dozen bytes); more are handed out, a quarter of that at a time,
// when no more than three quarters are left, so that the readers of many
// small logs do not run dry at each hand-out and leave the thread at the
// logs' turn waiting for them to wake.
constexpr std::size_t kMostHeadersAhead = 2048;
constexpr std::size_t kHeadersLeftForMore = kMostHeadersAhead / 4 * 3;
// How long the thread at the logs' turn waits for a header without
// sleeping.
constexpr auto kSpinTime = std::chrono::microseconds(50);
// Header readers at most: a header costs an open, a read and a close, all
// through the process's one table of descriptors, and many more threads
// only wait for one another in the kernel.
constexpr unsigned kMostHeaderReaders = 16;

// A log of the listing, and what a worker found in its header.
struct HeaderJob {
  std::string log_name;
  bool outside = false;  // names no file of this folder: not read
  std::atomic<bool> done = false;
  // No regular file, or no descriptor or memory for it: read at its turn.
  bool at_turn = false;
  std::string server;
  std::optional<std::uint64_t> size;  // of the regular file read
  text::LineEnds line_ends = text::LineEnds::kNotSeen;  // as the read saw
  std::exception_ptr open_failure;
  std::exception_ptr failure;  // of its reading
};

// Workers taking the jobs in turn.
class HeaderPrefetch {
 public:
  // Starts as many of the readers as the system lets start; throws
  // std::system_error (or std::bad_alloc) when not even one can be started.
  HeaderPrefetch(const text::Files& files, const HeaderReaders& readers)
      : files_(files) {
    threads_.start(
        std::min(readers.workers, kMostHeaderReaders),
        [this](unsigned) -> std::function<void()> {
          return [this] { this->work(); };
        },
        readers.start_thread);
  }
  ~HeaderPrefetch() { stop(); }
  HeaderPrefetch(const HeaderPrefetch&) = delete;
  HeaderPrefetch& operator=(const HeaderPrefetch&) = delete;

  // Stops the workers and lets them go, with the memory they hold; jobs
  // handed out after that are never done.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    threads_.join();
  }

  // Hands out `jobs` from `first` on; each must stay until wait() has
  // returned for it or this object goes. Jobs are handed out many at a
  // time, so that the workers seldom need to be woken.
  void submit(std::deque<HeaderJob>& jobs, std::size_t first) {
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = first; i < jobs.size(); ++i) {
        if (!jobs[i].outside) queue_.push_back(&jobs[i]);
      }
    }
    wake_.notify_all();
  }
  // Waits until `job` is done: a while without sleeping first, as a header
  // takes a worker a few microseconds, and waking the thread that waits
  // would take longer.
  void wait(HeaderJob& job) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned i = 1;; ++i) {
      if (job.done.load(std::memory_order_acquire)) return;
      if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) break;
    }
    std::unique_lock lock(mutex_);
    awaited_ = &job;
    done_.wait(lock, [&] { return job.done.load(); });
    awaited_ = nullptr;
  }

 private:
  void work() {
    text::ReaderBuffers buffers;
    for (;;) {
      HeaderJob* job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = queue_.front();
        queue_.pop_front();
      }
      read_header(*job, buffers);
      bool awaited;
      {
        std::lock_guard lock(mutex_);
        job->done.store(true, std::memory_order_release);
        awaited = awaited_ == job;
      }
      if (awaited) done_.notify_one();
    }
  }

  // Nothing leaves a worker thread: a log whose reading here ran out of
  // memory is read again at its turn, which may have the memory this
  // worker lacked; any other failure is kept for its turn.
  void read_header(HeaderJob& job, text::ReaderBuffers& buffers) const {
    try {
      read_header_or_throw(job, buffers);
    } catch (const std::bad_alloc&) {
      job.open_failure = nullptr;
      job.failure = nullptr;
      job.at_turn = true;
    } catch (...) {
      job.failure = std::current_exception();
    }
  }

  void read_header_or_throw(HeaderJob& job,
                            text::ReaderBuffers& buffers) const {
    std::unique_ptr<text::InputSource> source;
    try {
      source = files_.open_regular_source(job.log_name);
    } catch (const OutOfResources&) {
      job.at_turn = true;
      return;
    } catch (const Failure&) {
      job.open_failure = std::current_exception();
      return;
    }
    if (!source) {
      job.at_turn = true;
      return;
    }
    job.size = source->size();
    text::TextReader reader(std::move(source), job.log_name,
                            std::move(buffers));
    // The header is near the start: a big log is not read further.
    reader.read_small_first();
    try {
      job.server = find_server_name(reader, job.log_name, nullptr);
      job.line_ends = reader.line_ends();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      job.failure = std::current_exception();
    }
    buffers = reader.take_buffers();
  }

  const text::Files& files_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<HeaderJob*> queue_;
  HeaderJob* awaited_ = nullptr;  // by the thread at the logs' turn
  bool stopping_ = false;
  text::WorkerThreads threads_;
};

bool outside_the_folder(std::string_view log_name) {
  return log_name.find_first_of(kFolderSeparators) != std::string_view::npos;
}

// Opens the log at its turn as the log file and records its server name;
// nothing when it opened, else why it could not be opened.
std::optional<DiscoveryOutcome> discover_at_turn(text::Files& files,
                                                 const std::string& log_name,
                                                 LogTable& table) {
  try {
    files.open_input(log_name, kLogFile);
  } catch (const OutOfResources& failure) {
    throw Failure(log_name, text::join(kCannotBeOpened, failure.cause()));
  } catch (const Failure& failure) {
    return DiscoveryOutcome{false, log_name, failure.cause()};
  }
  // The header is near the start: a big log is not read further.
  files.input(kLogFile).read_small_first();
  read_server_name(files, log_name, table);
  files.close(kLogFile);
  return std::nullopt;
}

// The same, where memory that runs out is a failure of the run naming the
// log (the top of the run tells the line of a log it was reading), not one
// of its name.
std::optional<DiscoveryOutcome> discover_at_turn_or_fail(
    text::Files& files, const std::string& log_name, LogTable& table) {
  try {
    return discover_at_turn(files, log_name, table);
  } catch (const std::bad_alloc&) {
    if (files.is_input_open(kLogFile)) throw;
    throw Failure(log_name, std::string(kOutOfMemoryCause));
  }
}

DiscoveryOutcome discover_in_turn(text::Files& files, LogTable& table) {
  while (!files.at_end(kListingFile)) {
    std::optional<std::string> log_name =
        log_name_of(files.read_line(kListingFile));
    if (!log_name) continue;
    if (outside_the_folder(*log_name)) {
      return {false, *log_name, std::string(kNotInThisFolderCause)};
    }
    if (auto problem = discover_at_turn_or_fail(files, *log_name, table)) {
      return *problem;
    }
  }
  return {};
}

// Reads listing lines ahead into `jobs` (and hands them to the workers)
// while there is room; a failure to read the listing is kept in
// `listing_failure` for the turn of the line it stopped at.
void read_listing_ahead(text::Files& files, HeaderPrefetch& ahead,
                        std::deque<HeaderJob>& jobs, bool& listing_done,
                        std::exception_ptr& listing_failure) {
  if (listing_done || jobs.size() > kHeadersLeftForMore) return;
  const std::size_t first = jobs.size();
  struct HandOut {
    HeaderPrefetch& ahead;
    std::deque<HeaderJob>& jobs;
    std::size_t first;
    ~HandOut() { ahead.submit(jobs, first); }
  } hand_out{ahead, jobs, first};
  while (!listing_done && jobs.size() < kMostHeadersAhead) {
    try {
      if (files.at_end(kListingFile)) {
        listing_done = true;
        return;
      }
      std::optional<std::string> log_name =
          log_name_of(files.read_line(kListingFile));
      if (!log_name) continue;
      HeaderJob& job = jobs.emplace_back();
      job.log_name = std::move(*log_name);
      if (outside_the_folder(job.log_name)) {
        // Discovery stops there: the listing is not read further.
        job.outside = true;
        listing_done = true;
        return;
      }
    } catch (const Failure&) {
      listing_failure = std::current_exception();
      listing_done = true;
    }
  }
}

}  // namespace

DiscoveryOutcome discover_logs(text::Files& files, LogTable& table,
                               const HeaderReaders& readers) {
  if (readers.workers == 0) return discover_in_turn(files, table);
  // The jobs outlive the workers, which may still hold some.
  std::deque<HeaderJob> jobs;
  std::optional<HeaderPrefetch> ahead;
  try {
    ahead.emplace(files, readers);
  } catch (const std::system_error&) {
    return discover_in_turn(files, table);
  } catch (const std::bad_alloc&) {
    return discover_in_turn(files, table);
  }
  bool listing_done = false;
  std::exception_ptr listing_failure;
  // Once memory ran out at a log's turn, the readers ahead are stopped (they
  // hold memory of their own) and every log not read yet is read at its
  // turn; the jobs handed to them after that stay undone.
  bool readers_stopped = false;
  for (;;) {
    read_listing_ahead(files, *ahead, jobs, listing_done, listing_failure);
    if (jobs.empty()) {
      if (listing_failure) std::rethrow_exception(listing_failure);
      return {};
    }
    HeaderJob& job = jobs.front();
    if (job.outside) {
      return {false, job.log_name, std::string(kNotInThisFolderCause)};
    }
    if (!readers_stopped) ahead->wait(job);
    const bool read_ahead = job.done.load(std::memory_order_acquire);
    // As the open at its turn would.
    files.check_interrupt();
    if (read_ahead && job.open_failure) {
      try {
        std::rethrow_exception(job.open_failure);
      } catch (const Failure& failure) {
        return {false, job.log_name, failure.cause()};
      }
    }
    if (!read_ahead || job.at_turn) {
      if (readers_stopped) {
        if (auto problem =
                discover_at_turn_or_fail(files, job.log_name, table)) {
          return *problem;
        }
      } else {
        try {
          if (auto problem = discover_at_turn(files, job.log_name, table)) {
            return *problem;
          }
        } catch (const std::bad_alloc&) {
          ahead->stop();
          readers_stopped = true;
          files.close(kLogFile);
          continue;  // this log again
        }
      }
    } else {
      if (job.failure) std::rethrow_exception(job.failure);
      files.write(text::kOutputFile, text::join(job.server, ",", job.log_name),
                  true);
      table.add(job.server, job.log_name, job.size, job.line_ends);
    }
    jobs.pop_front();
  }
}

}  // namespace dalven::discovery
