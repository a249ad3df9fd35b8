/*
 * Fills closed descriptors among 0 to 2 with the null device, so that no file opened later takes
 * their numbers, and sets two signals to be ignored.
 */
#include "host/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace dalven::host {

namespace {
constexpr const char* kNullDevice = "/dev/null";
constexpr int kStandardDescriptors = 3;
}  // namespace

void open_closed_standard_descriptors() {
  for (int fd = 0; fd < kStandardDescriptors; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // open(2) takes the lowest free descriptor, which is `fd`.
    const int opened = ::open(kNullDevice, fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// A write to a pipe without a reader then returns EPIPE instead of ending the process.
void ignore_signals_of_failed_writes() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace dalven::host
