// The built-in "dir": a listing of the regular files of a folder whose names
// match a wildcard, laid out as a DOS directory listing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "text/file_system.h"

namespace dalven::host {

class DiskFileSystem;

// Why a listing is not read: its file is no longer the one made for it.
inline constexpr std::string_view kListingReplacedCause =
    "replaced while the listing was made";

// True when `name` matches `pattern`, where '*' stands for any run of
// characters and '?' for any one character; letters match in either case.
bool wildcard_matches(std::string_view pattern, std::string_view name);

// Writes the listing of the regular files (symbolic links to them included)
// of `directory` whose real names match `pattern` to the file `output_name`,
// which is opened as DiskFileSystem::open_output opens the upper-cased name
// and is itself never listed. Lines end with CR LF: heading lines and
// summary lines begin with a blank or are empty; each listed file has one
// line "NAME     EXT      SIZE MM-DD-YY HH:MMa" under its short name, in
// byte order of the short names. Nothing matching leaves the file empty.
// Returns the listing opened again for reading, as the very file written:
// it is opened before the file written is closed, so that no other file
// can have taken its place (DiskFileSystem::open_input_again, failing with
// kListingReplacedCause). Throws Failure when the folder cannot be read or
// the file not written.
std::unique_ptr<text::InputSource> write_directory_listing(
    const std::string& directory, std::string_view pattern,
    const std::string& output_name);

// The same through `folder_files`, the files of the folder listed: the
// folder is read afresh for the listing, and those names stay cached there
// for the look-ups after it.
std::unique_ptr<text::InputSource> write_directory_listing(
    DiskFileSystem& folder_files, std::string_view pattern,
    const std::string& output_name);

}  // namespace dalven::host
