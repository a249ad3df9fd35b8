// The part of the built-in "dir" that each system writes: which files the
// folder lists. write_directory_listing, the same on every system, makes
// the listing's file around it and reads it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/file_system.h"

namespace dalven::host {

class DiskFileSystem;

// The text of the listing of the regular files of `folder_files` whose real
// names match `pattern`, leaving out the listing's own file, just made as
// `upper_output_name` (its identity is `written` where it has one); empty
// when no file is listed.
std::string folder_listing_text(
    DiskFileSystem& folder_files, std::string_view pattern,
    const std::string& upper_output_name,
    const std::optional<text::FileIdentity>& written);

}  // namespace dalven::host
