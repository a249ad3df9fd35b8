// Files written on Unix end their lines with a line feed alone. The first
// line end of a file's data tells how it was written: when it is a lone LF,
// each of the file's line ends (LF, CR LF, or a lone CR) is read as CR LF;
// any other file is read as it is, a stray LF inside a line included.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "text/file_system.h"

namespace dalven::text {

// The first CR or LF in [p, end); `end` when there is none.
const char* find_line_end(const char* p, const char* end);

// Appends `bytes` to `out` with each line end as CR LF. `after_return`
// tells whether the byte before `bytes` was a CR, and is left so for the
// next piece, so that a CR LF cut between two pieces stays one line end.
void append_with_crlf(std::string& out, std::string_view bytes,
                      bool& after_return);

// The bytes of a file whose line ends are read as CR LF: `head`, the bytes
// already taken from the file from its first line end on, then the rest of
// `rest` (none when the data ended in the head). Reads fill the buffer as
// far as the file allows; a read of `rest` that fails after some bytes were
// handed out fails at the next read, so no byte before it is lost.
class CrLfSource : public InputSource {
 public:
  CrLfSource(std::string_view head, std::unique_ptr<InputSource> rest);
  std::size_t read(char* buffer, std::size_t capacity) override;

 private:
  static constexpr std::size_t kRawSize = 128 * 1024;

  std::string ready_;  // bytes with CR LF line ends, not yet handed out
  std::size_t taken_ = 0;
  bool after_return_ = false;
  std::unique_ptr<InputSource> rest_;
  std::unique_ptr<char[]> raw_;
  std::exception_ptr failure_;
};

}  // namespace dalven::text
