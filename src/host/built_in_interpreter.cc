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

std::vector<std::string_view> blank_separated_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = text.find_first_not_of(kBlanks);
  while (start != std::string_view::npos) {
    const std::size_t end = text.find_first_of(kBlanks, start);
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
  if (command.size() != 2 || target.size() != 1 ||
      text::upper_case(command[0]) != kDirCommand ||
      command[1].find_first_of(text::kPathSeparators) !=
          std::string_view::npos) {
    return std::nullopt;
  }
  return DirCommand{std::string(command[1]), std::string(target[0])};
}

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

std::unique_ptr<text::CommandInterpreter> make_built_in_interpreter(
    const std::string& directory, DiskFileSystem* folder_files) {
  return std::make_unique<BuiltInInterpreter>(directory, folder_files);
}

}  // namespace dalven::host
