// The built-in command interpreter, which understands "dir PATTERN > FILE"
// only, and what the interpreters of every system share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/disk_files.h"
#include "text/command_interpreter.h"
#include "text/file_system.h"

namespace dalven::host {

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

// The file that the command line's redirection names in the folder, for a
// program the interpreter starts: made empty by this run before the program
// starts, so that the program's redirection writes into it (under the name
// the command line writes, whatever case an old one had, which goes), and
// read back as the very file made.
class ProgramOutputFile {
 public:
  // Makes the file of "dir PATTERN > FILE" through `files`; nothing for any
  // other command, or for a FILE with a separator.
  void create(DiskFileSystem& files, const std::string& command_text);

  // Removes the file made, if any, for a program that did not start, so
  // that it leaves no file of the run behind.
  void remove(DiskFileSystem& files);

  // The file made, opened again for reading under the very name made (with
  // kListingReplacedCause when another file took its place); null when no
  // file was made.
  std::unique_ptr<text::InputSource> read_back(DiskFileSystem& files);

 private:
  // Held while the program runs.
  std::optional<DiskFileSystem::MadeFile> made_;
  // As the command line writes it.
  std::string output_name_;
};

// The interpreter that writes the listing of "dir PATTERN > FILE" itself
// (write_directory_listing), in `directory` or through `folder_files`.
std::unique_ptr<text::CommandInterpreter> make_built_in_interpreter(
    const std::string& directory, DiskFileSystem* folder_files);

}  // namespace dalven::host
