#include "host/threads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace dalven::host {
namespace {

// A header reader's thread reads the descriptors open when it started; on
// Linux the ones it opens are its own, and it takes no signal.
TEST(Threads, ThreadsWithTheirOwnDescriptorsSeeThoseOpenBefore) {
  int before[2];
  ASSERT_EQ(::pipe(before), 0);
  ASSERT_EQ(::write(before[1], "x", 1), 1);
  char read_there = 0;
  int opened_there = -1;
  bool signals_blocked = false;
  start_thread_with_own_descriptors([&] {
    EXPECT_EQ(::read(before[0], &read_there, 1), 1);
    opened_there = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    signals_blocked = sigismember(&mask, SIGINT) == 1;
  }).join();
  EXPECT_EQ(read_there, 'x');
  EXPECT_TRUE(signals_blocked);
  ASSERT_GE(opened_there, 0);
#if defined(__linux__)
  EXPECT_EQ(::fcntl(opened_there, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
#else
  ::close(opened_there);
#endif
  ::close(before[0]);
  ::close(before[1]);
}

}  // namespace
}  // namespace dalven::host
