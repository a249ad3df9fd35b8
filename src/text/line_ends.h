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
#include <vector>

#include "text/file_system.h"

namespace dalven::text {

// How a file's line ends are read, as told by its first line end.
enum class LineEnds {
  kNotSeen,    // no line end was seen yet
  kAsWritten,  // the first is a CR: every byte is read as it is
  kAsCrLf,     // the first is a lone LF: every line end is read as CR LF
};

// The first CR or LF in [p, end); `end` when there is none.
const char* find_line_end(const char* p, const char* end);

// Appends `bytes` to `out` with each line end as CR LF. `after_return`
// tells whether the byte before `bytes` was a CR, and is left so for the
// next piece, so that a CR LF cut between two pieces stays one line end.
void append_with_crlf(std::string& out, std::string_view bytes,
                      bool& after_return);

// Where write_with_crlf() tells the bytes it added: `places` has room for
// one more place than all the bytes given to it.
struct AddedBytes {
  std::size_t* places = nullptr;
  std::size_t count = 0;
};

// Writes `bytes` to `out` as append_with_crlf() appends them, a block of
// bytes at a time between line ends; `out` has room for the bytes and
// those it adds (one at most for each CR and LF). Gives the number of
// bytes written. `out` may lie in the buffer of `bytes` itself, at least
// kInPlaceLead and the bytes it adds before them: every byte is read
// before it is written over. When `added` is given, the
// place in `out` of each byte that is not in `bytes` (the CR written before
// a lone LF, the LF written after a lone CR) is put in it, counted from the
// start of the first piece written there (`written_before` bytes before
// `out`): the place of a byte of `out` in the bytes is its own place less
// the added bytes before it.
std::size_t write_with_crlf(std::string_view bytes, char* out,
                            bool& after_return, AddedBytes* added = nullptr,
                            std::size_t written_before = 0);

// The lead, beyond the bytes it adds, that write_with_crlf() needs to write
// over the bytes it reads.
inline constexpr std::size_t kInPlaceLead = 128;

// The lead that write_with_crlf_while_room() keeps between the bytes it
// writes and those it has yet to read: kInPlaceLead, and what a block of 64
// bytes may add.
inline constexpr std::size_t kLeadWhileRoom = kInPlaceLead + 64;

// What write_with_crlf_while_room() wrote, and how many of the bytes given
// it took.
struct WrittenWhileRoom {
  std::size_t written = 0;
  std::size_t taken = 0;
};

// Writes `bytes` as write_with_crlf() does, over the bytes themselves, from
// `out` at least kLeadWhileRoom before them, without knowing beforehand
// what it adds: it stops before a block whose bytes would leave it less
// lead than that, and, without `added`, before the first CR (bytes that
// hold a CR are read only with their added bytes noted). The bytes from
// `taken` on are left as they were.
WrittenWhileRoom write_with_crlf_while_room(std::string_view bytes, char* out,
                                            bool& after_return,
                                            AddedBytes* added = nullptr,
                                            std::size_t written_before = 0);

// The CR and LF bytes in `bytes`.
struct LineEndBytes {
  std::size_t returns = 0;
  std::size_t feeds = 0;
};
LineEndBytes count_line_ends(std::string_view bytes);

// The bytes of a file whose line ends are read as CR LF: `head`, the bytes
// already taken from the file from its first line end on, then the rest of
// `rest` (none when the data ended in the head). Reads fill the buffer as
// far as the file allows (bytes are converted straight into it, as many at
// a time as surely fit); a read of `rest`
// that fails after some bytes were handed out fails at the next read, so no
// byte before it is lost.
class CrLfSource : public InputSource {
 public:
  CrLfSource(std::string_view head, std::unique_ptr<InputSource> rest);
  std::size_t read(char* buffer, std::size_t capacity) override;

 private:
  static constexpr std::size_t kRawSize = 128 * 1024;

  // Converts `bytes` into ready_, which held only bytes handed out.
  void make_ready(std::string_view bytes);

  // Bytes with CR LF line ends, not yet handed out from `taken_` on; the
  // buffer is not cleared first, as every byte is written before it is
  // handed out.
  std::unique_ptr<char[]> ready_;
  std::size_t ready_capacity_ = 0;
  std::size_t ready_size_ = 0;
  std::size_t taken_ = 0;
  bool after_return_ = false;
  std::unique_ptr<InputSource> rest_;
  std::unique_ptr<char[]> raw_;  // read from `rest`
  std::size_t raw_size_ = 0;
  std::size_t raw_taken_ = 0;  // of raw_, converted
  std::exception_ptr failure_;
};

}  // namespace dalven::text
