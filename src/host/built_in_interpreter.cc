/*
 * Parses one redirected directory command, then either writes the listing in-process or makes the
 * file that a started program will fill. Both paths go through parse_dir_command, but the built-in
 * interpreter throws on text it rejects, while ProgramOutputFile makes no file and reports
 * nothing. Each path hands its output back once: the stored state is emptied on reading, so a
 * second read gives null until another run or create succeeds.
 */
#include "host/built_in_interpreter.h"

#include <vector>

#include "host/directory_listing.h"
#include "host/disk_files.h"
#include "text/failure.h"
#include "text/files.h"
#include "text/text.h"

namespace dalven::host {
namespace {

constexpr std::string_view kBuiltInSubject = "command interpreter";
constexpr std::string_view kCannotRunCause = "cannot run: ";
constexpr std::string_view kDirCommand = "DIR";
constexpr char kRedirection = '>';
constexpr std::string_view kBlanks = " \t";

// The words are views into `text`, so they are valid only as long as its characters are.
std::vector<std::string_view> blank_separated_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = text.find_first_not_of(kBlanks);
  while (start != std::string_view::npos) {
    const std::size_t end = text.find_first_of(kBlanks, start);
    // For the last word `end` may be npos: substr then stops at the end of the text, and the next
    // search from npos ends the loop.
    words.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(kBlanks, end);
  }
  return words;
}

}  // namespace

std::optional<DirCommand> parse_dir_command(std::string_view text) {
  const std::size_t redirection = text.find(kRedirection);
  if (redirection == std::string_view::npos ||
      text.find(kRedirection, redirection + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto command = blank_separated_words(text.substr(0, redirection));
  const auto target = blank_separated_words(text.substr(redirection + 1));
  // "dir *.obt > filelist.txt" splits into two words and one; "dir /b *.obt > filelist.txt" has
  // three before the sign and is refused. A separator in the output name passes here.
  if (command.size() != 2 || target.size() != 1 ||
      text::upper_case(command[0]) != kDirCommand ||
      command[1].find_first_of(text::kPathSeparators) !=
          std::string_view::npos) {
    return std::nullopt;
  }
  return DirCommand{std::string(command[1]), std::string(target[0])};
}

// `own_` is declared before `files_`, so it is already built when the reference binds to it. A
// shared object must outlive this one.
FolderFiles::FolderFiles(const std::string& directory, DiskFileSystem* shared)
    : own_(shared != nullptr ? nullptr
                             : std::make_unique<DiskFileSystem>(directory)),
      files_(shared != nullptr ? *shared : *own_) {}

namespace {

class BuiltInInterpreter : public text::CommandInterpreter {
 public:
  BuiltInInterpreter(const std::string& directory, DiskFileSystem* folder_files)
      : files_(directory, folder_files) {}

  void run(const std::string& command_text) override {
    // Dropped before parsing, so a run that throws can't leave an earlier listing to be read back.
    listing_.reset();
    const std::optional<DirCommand> command = parse_dir_command(command_text);
    if (!command) {
      throw Failure(std::string(kBuiltInSubject),
                    std::string(kCannotRunCause) + command_text);
    }
    listing_ = write_directory_listing(files_.get(), command->pattern,
                                       command->output_name);
  }

  // The listing as it was written, read through a descriptor opened before
  // the file written was closed.
  std::unique_ptr<text::InputSource> read_back_output() override {
    return std::move(listing_);
  }

 private:
  FolderFiles files_;
  std::unique_ptr<text::InputSource> listing_;
};

}  // namespace

void ProgramOutputFile::create(DiskFileSystem& files,
                               const std::string& command_text) {
  made_.reset();
  const std::optional<DirCommand> command = parse_dir_command(command_text);
  if (!command || command->output_name.find_first_of(text::kPathSeparators) !=
                      std::string::npos) {
    return;
  }
  output_name_ = command->output_name;
  made_.emplace(files.create_empty(output_name_));
}

void ProgramOutputFile::remove(DiskFileSystem& files) {
  if (!made_) return;
  // Cleared first, so read_back gives null even when the removal fails, which is ignored.
  made_.reset();
  try {
    files.remove(text::upper_case(output_name_));
  } catch (const Failure&) {
  }
}

std::unique_ptr<text::InputSource> ProgramOutputFile::read_back(
    DiskFileSystem& files) {
  if (!made_) return nullptr;
  // Moving out of the optional leaves it engaged, hence the reset. The local keeps what was made
  // until the reopening is over.
  const DiskFileSystem::MadeFile made = std::move(*made_);
  made_.reset();
  files.read_names_afresh();
  // Looked up under the very name made, before any other case of it.
  return files.open_input_again(output_name_, made.identity,
                                kListingReplacedCause);
}

std::unique_ptr<text::CommandInterpreter> make_built_in_interpreter(
    const std::string& directory, DiskFileSystem* folder_files) {
  return std::make_unique<BuiltInInterpreter>(directory, folder_files);
}

}  // namespace dalven::host
