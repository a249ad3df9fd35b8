// The system's command interpreter, which runs one command line as the
// listing stage needs: "dir *.obt > filelist.txt" in the current directory.
#pragma once

#include <memory>
#include <string>

#include "text/command_interpreter.h"
#include "text/failure.h"

namespace dalven::host {

class DiskFileSystem;

// The interpreter named by the first environment entry that begins with
// "COMSPEC=" (which must be an absolute path; started without a shell, with
// the arguments "/C" and the command text, in `directory`, in a process
// group of its own, its standard input on /dev/null), or, without such an
// entry, the built-in one, which understands "dir PATTERN > FILE" only.
// When `interrupt` is given and a stop signal sets it while the program
// named by COMSPEC runs, that signal is passed on to the program's process
// group, and SIGKILL 2 seconds later if any of the group is left; the
// program is reaped before the run goes on to stop. With `folder_files`
// (the files of `directory`, which must outlive the interpreter), the
// built-in one lists through it, so that the names it reads for the
// listing serve the run's later look-ups and the folder is read once.
// Either one reads back the file its command's output went to as the very
// file the run made for it (DiskFileSystem::open_input_again): the
// built-in one the listing it wrote; for the program named by COMSPEC, the
// run creates that file empty, under the name the command line writes,
// before the program starts. Anything else found there then fails with
// "replaced while the listing was made".
std::unique_ptr<text::CommandInterpreter> make_command_interpreter(
    const char* const* environment, const std::string& directory,
    const InterruptFlag* interrupt = nullptr,
    DiskFileSystem* folder_files = nullptr);

}  // namespace dalven::host
