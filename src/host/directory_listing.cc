// The built-in "dir" around each system's folder listing: the listing's own
// file made, the listing written into it and read back as the very file.
#include "host/directory_listing.h"

#include <memory>
#include <optional>
#include <string>

#include "host/directory_listing_parts.h"
#include "host/disk_files.h"
#include "text/failure.h"
#include "text/text.h"

namespace dalven::host {

std::unique_ptr<text::InputSource> write_directory_listing(
    const std::string& directory, std::string_view pattern,
    const std::string& output_name) {
  DiskFileSystem files(directory);
  return write_directory_listing(files, pattern, output_name);
}

std::unique_ptr<text::InputSource> write_directory_listing(
    DiskFileSystem& files, std::string_view pattern,
    const std::string& output_name) {
  files.read_names_afresh();
  const std::string upper_output_name = text::upper_case(output_name);
  const std::unique_ptr<text::OutputSink> output =
      files.open_output(upper_output_name);
  const std::optional<text::FileIdentity> written = output->identity();
  const std::string text =
      folder_listing_text(files, pattern, upper_output_name, written);
  if (!text.empty()) output->write(text.data(), text.size());
  // Opened while the file written is still open, which keeps its identity
  // from passing to another file.
  if (!written) {
    throw Failure(upper_output_name, std::string(kListingReplacedCause));
  }
  std::unique_ptr<text::InputSource> listing = files.open_input_again(
      upper_output_name, *written, kListingReplacedCause);
  output->close();
  return listing;
}

}  // namespace dalven::host
