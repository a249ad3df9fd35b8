#include "discovery/listing.h"

#include "discovery/scratch_files.h"
#include "discovery/server_names.h"
#include "text/file_numbers.h"
#include "text/text.h"

namespace dalven::discovery {

namespace {
using text::kListingFile;
using text::kLogFile;

constexpr std::size_t kNamePartWidth = 8;
constexpr std::string_view kLogExtension = ".obt";
constexpr std::string_view kFolderSeparators = "/\\";
}  // namespace

void list_logs(text::CommandInterpreter& interpreter, text::Files& files) {
  interpreter.run(std::string(kListingCommand));
  files.open_input(kListingName, kListingFile);
}

std::optional<std::string> log_name_of(std::string_view listing_line) {
  if (listing_line.empty() || listing_line.front() == ' ' ||
      text::trim_right(listing_line).empty()) {
    return std::nullopt;
  }
  return text::join(
      text::trim_right(text::left_part(listing_line, kNamePartWidth)),
      kLogExtension);
}

DiscoveryOutcome discover_logs(text::Files& files, LogTable& table) {
  while (!files.at_end(kListingFile)) {
    std::optional<std::string> log_name =
        log_name_of(files.read_line(kListingFile));
    if (!log_name) continue;
    if (log_name->find_first_of(kFolderSeparators) != std::string::npos) {
      return {false, *log_name, std::string(kNotInThisFolderCause)};
    }
    try {
      files.open_input(*log_name, kLogFile);
    } catch (const Failure& failure) {
      return {false, *log_name, failure.cause()};
    }
    // The header is near the start: a big log is not read further.
    files.input(kLogFile).read_small_first();
    read_server_name(files, *log_name, table);
    files.close(kLogFile);
  }
  return {};
}

}  // namespace dalven::discovery
