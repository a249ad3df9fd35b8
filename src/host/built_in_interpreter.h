// The built-in command interpreter, which understands "dir PATTERN > FILE"
// only, and what the interpreters of every system share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/command_interpreter.h"

namespace dalven::host {

class DiskFileSystem;

struct DirCommand {
  std::string pattern;
  std::string output_name;
};

// "dir PATTERN > FILE", with blanks around the words as they come; the
// pattern lists the directory itself, so it holds no separator.
std::optional<DirCommand> parse_dir_command(std::string_view text);

// The files of the interpreter's folder: the run's own, or else some of its
// own.
class FolderFiles {
 public:
  FolderFiles(const std::string& directory, DiskFileSystem* shared);

  DiskFileSystem& get() { return files_; }

 private:
  std::unique_ptr<DiskFileSystem> own_;
  DiskFileSystem& files_;
};

// The interpreter that writes the listing of "dir PATTERN > FILE" itself
// (write_directory_listing), in `directory` or through `folder_files`.
std::unique_ptr<text::CommandInterpreter> make_built_in_interpreter(
    const std::string& directory, DiskFileSystem* folder_files);

}  // namespace dalven::host
