/*
 * Breaks a moment down in local time; the UTC offset, in seconds, comes from that breakdown.
 */
#include "host/local_time.h"

namespace dalven::host {

std::tm local_time(std::time_t moment) {
  std::tm local{};
  ::localtime_r(&moment, &local);
  return local;
}

long utc_offset_at(std::time_t moment) { return local_time(moment).tm_gmtoff; }

}  // namespace dalven::host
