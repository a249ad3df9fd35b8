// The narrow interface to the system's command interpreter, which the
// listing stage asks to run "dir *.obt > filelist.txt" in the current
// directory: the real one (src/host) or a stand-in (tests, fuzzing).
#pragma once

#include <memory>
#include <string>

#include "text/file_system.h"

namespace dalven::text {

class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  // Runs `command_text` and waits for it to finish. Its exit status is not
  // looked at. Throws Failure when the command cannot be run at all, and
  // Interrupted when a stop signal ended the wait.
  virtual void run(const std::string& command_text) = 0;
  // Throws Failure when no command could ever be run, so that the run can
  // end before it does anything; run() fails the same way.
  virtual void check_usable() const {}
  // After run(): the file the command's output went to, opened for reading
  // and checked to be the very file that was made for it; nothing when the
  // caller opens it by its name. Throws Failure when it is not that file.
  virtual std::unique_ptr<InputSource> read_back_output() { return nullptr; }
};

}  // namespace dalven::text
