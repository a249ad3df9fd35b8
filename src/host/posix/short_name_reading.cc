// The names of a folder read from disk (opendir, readdir), with the short
// names assign_short_names gives them.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/posix_io.h"
#include "host/short_names.h"
#include "text/failure.h"

namespace dalven::host {

std::vector<ShortNameEntry> read_short_names(const std::string& folder) {
  return read_short_names_at(AT_FDCWD, folder);
}

std::vector<ShortNameEntry> read_short_names_at(int base,
                                                const std::string& folder) {
  // An empty name stands for the base folder itself.
  const int fd = ::openat(base, folder.empty() ? "." : folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail_with_error(folder, errno);
  // On success the stream owns the descriptor and closes it; on failure it is still open here and
  // must be closed by hand, after errno is saved.
  DirectoryStream stream(::fdopendir(fd));
  if (!stream.is_open()) {
    const int error = errno;
    ::close(fd);
    throw Failure(folder, error_text(error));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, so errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    // Copied, since the next readdir may overwrite the entry.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) throw Failure(folder, error_text(errno));
  return assign_short_names(std::move(names));
}

}  // namespace dalven::host
