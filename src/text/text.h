// Text values and the text operations the program applies to log content.
// A text value is a byte string; positions count from 1; every operation is
// byte-exact and case-sensitive. The cutting operations return views into
// their argument, so the argument must outlive the result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dalven::text {

// The line end of every line the program writes: on the console, in the
// report and in the scratch files.
inline constexpr std::string_view kLineEnd = "\r\n";

// The two bytes of a line end, for the readers that look for them.
inline constexpr char kCarriageReturn = '\r';
inline constexpr char kLineFeed = '\n';

// 1-based position of the leftmost occurrence of `pattern` in `text`, or 0.
// An empty text gives 0 (even for an empty pattern); an empty pattern in a
// non-empty text gives 1.
inline std::size_t find(std::string_view text, std::string_view pattern) {
  if (text.empty()) return 0;
  std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : at + 1;
}

// True when find(text, marker) is not 0.
inline bool holds(std::string_view text, std::string_view marker) {
  return find(text, marker) != 0;
}

// The first `n` bytes, or the whole text when it is not longer.
inline std::string_view left_part(std::string_view text, std::size_t n) {
  return text.substr(0, n);
}

// The last `n` bytes, or the whole text when it is not longer.
inline std::string_view right_part(std::string_view text, std::size_t n) {
  return n >= text.size() ? text : text.substr(text.size() - n);
}

// At most `count` bytes from position `start` (at least 1) on; "" when
// `start` lies beyond the end.
inline std::string_view middle_part(std::string_view text, std::size_t start,
                                    std::size_t count) {
  if (start == 0 || start > text.size()) return {};
  return text.substr(start - 1, count);
}

// Without leading blanks (byte 32 only).
inline std::string_view trim_left(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  return text.substr(first);
}
// Without trailing blanks (byte 32 only).
inline std::string_view trim_right(std::string_view text) {
  std::size_t size = text.size();
  while (size > 0 && text[size - 1] == ' ') --size;
  return text.substr(0, size);
}
// `c` changed to A to Z when it is one of the letters a to z.
inline char upper_case(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// With the letters a to z changed to A to Z; every other byte unchanged.
std::string upper_case(std::string_view text);

// The texts one after the other.
template <typename... Parts>
std::string join(const Parts&... parts) {
  std::string result;
  result.reserve((std::string_view(parts).size() + ... + 0));
  (result.append(std::string_view(parts)), ...);
  return result;
}

}  // namespace dalven::text
