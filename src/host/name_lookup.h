// What the folder names' look-up is on every system: a name cut into the
// components between its separators.
#pragma once

#include <string_view>
#include <vector>

namespace dalven::host {

// The parts of `name` between its separators ('/' or '\\'), in order: an
// empty first part where it begins with one, an empty last part where it
// ends with one, and `name` itself where it holds none.
std::vector<std::string_view> split_components(std::string_view name);

}  // namespace dalven::host
