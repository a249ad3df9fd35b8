#include "text/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace dalven::text {
namespace {

std::system_error no_more_threads() {
  return std::system_error(
      std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Every thread started runs the work made for its own number, and join()
// returns once each has ended.
TEST(WorkerThreads, EachThreadRunsItsOwnWorkAndJoinWaitsForAll) {
  for (const bool own_starter : {false, true}) {
    SCOPED_TRACE(own_starter ? "through a starter" : "std::thread");
    std::vector<std::atomic<int>> runs(5);
    unsigned started = 0;
    WorkerThreads threads;
    threads.start(
        5,
        [&](unsigned index) -> std::function<void()> {
          return [&runs, index] { ++runs[index]; };
        },
        own_starter ? ThreadStarter([&](std::function<void()> work) {
          ++started;
          return std::thread(std::move(work));
        })
                    : ThreadStarter());
    EXPECT_EQ(threads.count(), 5u);
    threads.join();
    EXPECT_EQ(threads.count(), 0u);
    for (const std::atomic<int>& run : runs) EXPECT_EQ(run.load(), 1);
    EXPECT_EQ(started, own_starter ? 5u : 0u);
  }
}

// Where a thread cannot be started, or its work cannot be made, those
// started so far are kept and no more are tried; with none at all, that
// failure is thrown.
TEST(WorkerThreads, ThreadsThatCannotStartLeaveFewer) {
  struct Case {
    unsigned allowed;
    bool work_lacks_memory;  // else the starter refuses
  };
  for (const Case c :
       {Case{0, false}, Case{2, false}, Case{0, true}, Case{3, true}}) {
    const std::string what =
        std::to_string(c.allowed) +
        (c.work_lacks_memory ? " works made" : " threads start");
    std::atomic<unsigned> ran = 0;
    unsigned made = 0;
    unsigned started = 0;
    WorkerThreads threads;
    const auto start = [&] {
      threads.start(
          6,
          [&](unsigned) -> std::function<void()> {
            if (c.work_lacks_memory && made == c.allowed) {
              throw std::bad_alloc();
            }
            ++made;
            return [&ran] { ++ran; };
          },
          [&](std::function<void()> work) {
            if (!c.work_lacks_memory && started == c.allowed) {
              throw no_more_threads();
            }
            ++started;
            return std::thread(std::move(work));
          });
    };
    if (c.allowed == 0) {
      if (c.work_lacks_memory) {
        EXPECT_THROW(start(), std::bad_alloc) << what;
      } else {
        EXPECT_THROW(start(), std::system_error) << what;
      }
    } else {
      EXPECT_NO_THROW(start()) << what;
    }
    EXPECT_EQ(threads.count(), c.allowed) << what;
    threads.join();
    EXPECT_EQ(ran.load(), c.allowed) << what;
  }
}

TEST(WorkerThreads, NoneAskedStartsNoneAndThrowsNothing) {
  WorkerThreads threads;
  threads.start(0, [](unsigned) -> std::function<void()> {
    ADD_FAILURE() << "no work is made";
    return [] {};
  });
  EXPECT_EQ(threads.count(), 0u);
}

// The pool joins its threads when it goes: the owner's stop signal, given
// before, is all they wait for.
TEST(WorkerThreads, GoingJoinsThreadsThatWaitedForTheirStop) {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::atomic<unsigned> ended = 0;
  {
    WorkerThreads threads;
    threads.start(3, [&](unsigned) -> std::function<void()> {
      return [&] {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping; });
        ++ended;
      };
    });
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
  }
  EXPECT_EQ(ended.load(), 3u);
}

}  // namespace
}  // namespace dalven::text
