#include "host/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace dalven::host {

std::thread start_thread_without_signals(std::function<void()> work) {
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
