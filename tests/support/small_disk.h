// A small tmpfs mounted over a folder for the length of a test, so that the
// program meets a disk that is really full. Mounting needs the superuser;
// where it is refused, mounted() is false and the test is skipped.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace dalven::testing {

class SmallDisk {
 public:
  SmallDisk(const std::string& folder, std::size_t bytes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ =
        ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }

  // Fills every free block with the file `name`.
  void fill(const std::string& name) const {
    const std::string path = folder_ + '/' + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    static const std::string kBlock(4096, 'f');
    for (;;) {
      const ssize_t written = ::write(fd, kBlock.data(), kBlock.size());
      if (written <= 0 && errno != EINTR) break;
    }
    // A last partial block.
    while (::write(fd, kBlock.data(), 1) == 1) {
    }
    ::close(fd);
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace dalven::testing
