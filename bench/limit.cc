// The bound that reading the logs and writing the report put on a run:
// reads every log named in blocks of 1 MiB, then writes a file of the
// report's size in blocks of 1 MiB, and does nothing else. A run of the
// report that takes about as long is held back by its input and output
// alone.
//
//   limit REPORT_BYTES OUTPUT [LOG ...]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

int fail(const char* what, const char* name) {
  std::fprintf(stderr, "limit: %s %s: %s\n", what, name, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: limit REPORT_BYTES OUTPUT [LOG ...]\n");
    return 2;
  }
  unsigned long long left = std::strtoull(argv[1], nullptr, 10);
  std::vector<char> block(kBlockBytes, 'x');
  for (int i = 3; i < argc; ++i) {
    const int log = open(argv[i], O_RDONLY);
    if (log < 0) return fail("cannot open", argv[i]);
    ssize_t got;
    while ((got = read(log, block.data(), block.size())) > 0) {
    }
    if (got < 0) return fail("cannot read", argv[i]);
    close(log);
  }
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return fail("cannot open", argv[2]);
  while (left > 0) {
    const std::size_t size = static_cast<std::size_t>(
        std::min<unsigned long long>(left, kBlockBytes));
    std::size_t written = 0;
    while (written < size) {
      const ssize_t n = write(out, block.data() + written, size - written);
      if (n < 0) return fail("cannot write", argv[2]);
      written += static_cast<std::size_t>(n);
    }
    left -= size;
  }
  if (close(out) != 0) return fail("cannot close", argv[2]);
  return 0;
}
