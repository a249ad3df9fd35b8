/*
 * Fills and empties the pool; a start that gets at least one thread going counts as success.
 */
#include "text/worker_threads.h"

#include <exception>
#include <utility>

namespace dalven::text {

void WorkerThreads::start(unsigned count, const WorkFor& work_for,
                          const ThreadStarter& start_thread) {
  threads_.reserve(threads_.size() + count);  // a started thread is kept
  // Measured per call, so threads from an earlier start do not hide a total failure.
  const std::size_t before = threads_.size();
  try {
    for (unsigned i = 0; i < count; ++i) {
      std::function<void()> work = work_for(i);
      threads_.push_back(start_thread ? start_thread(std::move(work))
                                      : std::thread(std::move(work)));
    }
  } catch (const std::exception&) {
    // Fewer threads do the same work.
    if (threads_.size() == before) throw;
  }
}

void WorkerThreads::join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // Emptied, so the destructor's join() finds nothing to do.
  threads_.clear();
}

}  // namespace dalven::text
