#pragma once
// Test helper: the heap memory the process holds now, every thread together, as the allocator in
// use counts it (the sanitizers' own under ASan and TSan, glibc's otherwise). It shows memory
// really freed, which a budget given back does not.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' count of the bytes allocated and not freed (g++ ships no header that
// declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace kestrom::api::testing {

inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace kestrom::api::testing
