// The program's one failure model: an operation that cannot complete throws
// a Failure that names what it worked on and why it stopped. An interrupt
// key press unwinds the run as an Interrupted, which is not a failure.
#pragma once

#include <csignal>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dalven {

class Failure : public std::runtime_error {
 public:
  // subject: the file (or other thing) the operation worked on, e.g. "FS1.obt".
  // cause: what went wrong, e.g. "input past end of file".
  Failure(std::string subject, std::string cause)
      : Failure(std::move(subject), std::move(cause), kAfterSubject) {}

  // Told as one phrase, the cause after a blank: `COMSPEC "cs.sh" is not
  // an absolute path`.
  struct OnePhrase {};
  Failure(std::string subject, std::string cause, OnePhrase)
      : Failure(std::move(subject), std::move(cause), " ") {}

  const std::string& subject() const { return subject_; }
  const std::string& cause() const { return cause_; }

  // The failure told with its subject named otherwise (a log by its name on
  // disk, say); with no subject, the cause alone.
  std::string told_with(std::string_view subject) const {
    if (subject.empty()) return cause_;
    std::string told(subject);
    told += separator_;
    told += cause_;
    return told;
  }

 private:
  static constexpr const char* kAfterSubject = ": ";

  Failure(std::string subject, std::string cause, const char* separator)
      : std::runtime_error(subject + separator + cause),
        subject_(std::move(subject)),
        cause_(std::move(cause)),
        separator_(separator) {}

  std::string subject_;
  std::string cause_;
  const char* separator_;
};

// The cause of a failure for want of memory.
inline constexpr std::string_view kOutOfMemoryCause = "out of memory";
// A failure for want of what the process or the whole system has to give
// (file descriptors, kernel memory), not of the file it was made on.
class OutOfResources : public Failure {
 public:
  using Failure::Failure;
};

// A failure for want of a free file descriptor, of this process or of the
// whole system: the same open may succeed once other files are closed.
class NoFreeDescriptor : public OutOfResources {
 public:
  using OutOfResources::OutOfResources;
};

// A failure to write to a pipe whose reader has closed it (EPIPE): nobody
// reads what would follow.
class ReaderGone : public Failure {
 public:
  using Failure::Failure;
};

// Thrown at the next check point after an interrupt signal arrived.
struct Interrupted {
  int signal_number;
};

// The flag an interrupt handler sets: 0, or the number of the signal.
using InterruptFlag = volatile std::sig_atomic_t;

}  // namespace dalven
