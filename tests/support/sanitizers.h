// Whether the tests were built with the address sanitizer. Its runtime needs
// free descriptors of its own for its checks (it probes memory through a
// pipe): under it, a program that runs out of descriptors is told of faults
// it does not have.
#pragma once

namespace dalven::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace dalven::testing
