// Files that editors save may begin with a byte-order mark: the UTF-8 mark
// (EF BB BF), or a UTF-16 mark (FF FE little-endian, FE FF big-endian)
// before text in UTF-16. Such a file is read without its mark, a UTF-16 one
// as its text in UTF-8, an unpaired surrogate (or a lone last byte) as
// U+FFFD. The end of the data at a byte 26 and the choice of line ends
// (text/line_ends.h) then apply to those bytes. A file without a mark is
// read as it is: only its first bytes are looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "text/file_system.h"

namespace dalven::text {

enum class ByteOrderMark { kNone, kUtf8, kUtf16LittleEndian, kUtf16BigEndian };

// The most bytes a mark takes.
inline constexpr std::size_t kLongestMark = 3;

// The mark at the start of `bytes`, the first bytes of a file (all of them
// when the file is shorter than kLongestMark).
ByteOrderMark mark_at_start(std::string_view bytes);
// True when `bytes`, fewer than kLongestMark, begin a mark that more bytes
// of the file may complete.
bool may_begin_mark(std::string_view bytes);
std::size_t mark_length(ByteOrderMark mark);

// UTF-16 text decoded to UTF-8, piece by piece.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}
  // Appends the UTF-8 of `bytes`, the next bytes of the text; a code unit
  // or a surrogate pair cut between two pieces is decoded whole.
  void append(std::string& out, std::string_view bytes);
  // Appends what the end of the text leaves waiting: U+FFFD for a high
  // surrogate, and another for a lone last byte.
  void finish(std::string& out);

 private:
  void append_unit(std::string& out, std::uint32_t unit);

  bool big_endian_;
  bool odd_ = false;  // a code unit's first byte is waiting
  unsigned char odd_byte_ = 0;
  std::uint32_t high_ = 0;  // a high surrogate waiting for a low one
};

// The text of a UTF-16 file in UTF-8: `head`, the bytes already taken from
// the file after its mark, then the rest of `rest`. Reads fill the buffer
// as far as the file allows; a read of `rest` that fails after some bytes
// were handed out fails at the next read, so no byte before it is lost.
class Utf16Source : public InputSource {
 public:
  Utf16Source(std::string_view head, bool big_endian,
              std::unique_ptr<InputSource> rest);
  std::size_t read(char* buffer, std::size_t capacity) override;

 private:
  static constexpr std::size_t kRawSize = 128 * 1024;

  Utf16Decoder decoder_;
  std::string ready_;  // decoded bytes not yet handed out
  std::size_t taken_ = 0;
  std::unique_ptr<InputSource> rest_;
  bool finished_ = false;  // the end of the text was decoded
  std::unique_ptr<char[]> raw_;
  std::exception_ptr failure_;
};

// The bytes of a whole file in memory as they are read: without its mark,
// or, for UTF-16, decoded into `decoded`. A view of `file` or of `decoded`.
std::string_view without_mark(std::string_view file, std::string& decoded);

}  // namespace dalven::text
