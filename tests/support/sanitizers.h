// Whether the tests were built with a sanitizer (address, or thread).
// Their runtimes need what the program is denied in some tests: the address
// sanitizer needs free descriptors of its own for its checks (it probes
// memory through a pipe), so that under it a program that runs out of
// descriptors is told of faults it does not have; both reserve terabytes of
// address space, so that no limit of it lets the program start.
#pragma once

namespace dalven::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace dalven::testing
