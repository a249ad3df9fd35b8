// libFuzzer target: the whole run over one to four logs in memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  dalven::fuzz::check_report(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
