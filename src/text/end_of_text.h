// The end of a file's text: its data ends before the first byte 26 (the
// end-of-file mark of old systems), which every block read is searched
// for. The search skips 512 bytes a step where the processor has AVX2;
// elsewhere the library's search does the work.
#pragma once

#include <cstddef>

namespace dalven::text {

inline constexpr char kEndOfText = 26;

// The place of the first byte 26 in the `size` bytes at `bytes`; `size`
// when there is none.
std::size_t end_of_text(const char* bytes, std::size_t size);

// The same by way number `way` of the ways this processor can take, the
// best first (end_of_text() takes way 0), for tests that compare them.
std::size_t end_of_text_by_way(std::size_t way, const char* bytes,
                               std::size_t size);
std::size_t end_of_text_ways();

}  // namespace dalven::text
