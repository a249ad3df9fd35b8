// libFuzzer target: the line and item readers over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "readers_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  dalven::fuzz::check_readers(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
