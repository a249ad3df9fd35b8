// Runs one command line of the system's command interpreter, as the listing
// stage needs: "dir *.obt > filelist.txt" in the current directory.
#pragma once

#include <memory>
#include <string>

namespace dalven::host {

class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  // Runs `command_text` and waits for it to finish. Its exit status is not
  // looked at. Throws Failure when the command cannot be run at all.
  virtual void run(const std::string& command_text) = 0;
};

// The interpreter named by the first environment entry that begins with
// "COMSPEC=" (started without a shell, with the arguments "/C" and the
// command text, in `directory`), or, without such an entry, the built-in
// one, which understands "dir PATTERN > FILE" only.
std::unique_ptr<CommandInterpreter> make_command_interpreter(
    const char* const* environment, const std::string& directory);

}  // namespace dalven::host
