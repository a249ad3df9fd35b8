/*
 * Upper-cases a copy through the char overload, so length never changes.
 */
#include "text/text.h"

namespace dalven::text {

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper_case(c);
  return result;
}

}  // namespace dalven::text
