#include "host/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cstddef>

namespace dalven::host {

namespace {

// The stack of each thread the program starts: its workers keep their bytes
// on the heap and call no deep chains, and a stack as big as the main
// thread's (often 8 MiB) would take that much address space per worker,
// so that under a limit of address space the threads left the main thread
// too little to run.
constexpr std::size_t kThreadStackBytes = 1024 * 1024;

void make_thread_stacks_small() {
#if defined(__GLIBC__)
  static const bool made = [] {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    const bool done =
        pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0 &&
        pthread_setattr_default_np(&attributes) == 0;
    pthread_attr_destroy(&attributes);
    return done;
  }();
  (void)made;
#endif
}

}  // namespace

std::thread start_thread_without_signals(std::function<void()> work) {
  make_thread_stacks_small();
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  // The new thread takes the mask it was started under.
  struct Restore {
    sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  return std::thread(std::move(work));
}

unsigned report_workers() {
  // The processors this process may run on, as nproc counts them.
  unsigned processors = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    processors = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  return processors <= 1 ? 0 : processors - 1;
}

}  // namespace dalven::host
