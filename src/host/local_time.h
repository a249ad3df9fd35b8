// The local time of the system's time zone.
#pragma once

#include <ctime>

namespace dalven::host {

// `moment` in local time.
std::tm local_time(std::time_t moment);

// How many seconds local time is ahead of UTC at `moment`.
long utc_offset_at(std::time_t moment);

}  // namespace dalven::host
