// Worker threads started together and joined together. What they work on,
// and how they are told to stop, stays with their owner: the owner's own
// queue and condition variables.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace dalven::text {

// Starts a thread running the given work.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// The threads of one pool; they are joined when it goes, so the owner tells
// them to stop first.
class WorkerThreads {
 public:
  // The work of the thread numbered `index` (from 0), made on the starting
  // thread.
  using WorkFor = std::function<std::function<void()>(unsigned index)>;

  WorkerThreads() = default;
  ~WorkerThreads() { join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts up to `count` threads through `start_thread` (std::thread when
  // empty), each running what `work_for` gives. Where one cannot be made or
  // started (std::system_error, std::bad_alloc), no more are tried, and
  // those started do the work; that throws only when `count` asked for some
  // and not even one started.
  void start(unsigned count, const WorkFor& work_for,
             const ThreadStarter& start_thread = {});
  // Waits for every thread to end.
  void join();

  unsigned count() const { return static_cast<unsigned>(threads_.size()); }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace dalven::text
