// The whole text of an input, read in small pieces, and a text written to
// an output that is then closed: what the tests of the disk files of each
// system read and write with.
#pragma once

#include <cstddef>
#include <string>

#include "text/file_system.h"

namespace dalven::testing {

inline std::string read_all(text::InputSource& input) {
  std::string content;
  char buffer[7];  // small, so that reads take several calls
  while (std::size_t count = input.read(buffer, sizeof buffer)) {
    content.append(buffer, count);
  }
  return content;
}

inline void write_text(text::OutputSink& output, const std::string& content) {
  output.write(content.data(), content.size());
  output.close();
}

}  // namespace dalven::testing
