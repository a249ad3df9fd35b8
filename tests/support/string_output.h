// A console output that keeps every byte written to it: what tests read
// back instead of a screen.
#pragma once

#include <string>
#include <string_view>

#include "driver/console.h"

namespace dalven::driver {

class StringOutput : public ConsoleOutput {
 public:
  void write(std::string_view bytes) override { bytes_.append(bytes); }
  const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  std::string bytes_;
};

}  // namespace dalven::driver
