#pragma once
// Asking for memory ahead of a walk that chases links: the cache lines of a whole cell, so
// that a walk reading any of its fields later finds them there. A prefetch never faults, so
// an address read from a removed or stale cell does no harm.
//
// Inlined by force: the compiler takes a function that does nothing but prefetch for one
// without effects and drops the calls to it.
#include <cstddef>
#include <cstdint>

// The cache lines of bytes from address on, which may hold nothing (a guess): the address
// is never used as a pointer into an object.
[[gnu::always_inline]] inline void CrPrefetchAddressRange(std::uintptr_t address, std::size_t bytes) {
  constexpr std::size_t kCacheLine = 64;
  for (std::size_t at = 0; at < bytes; at += kCacheLine)
    __builtin_prefetch(reinterpret_cast<const void*>(address + at));
  if (bytes > 0) __builtin_prefetch(reinterpret_cast<const void*>(address + bytes - 1));
}

template <class T>
[[gnu::always_inline]] inline void CrPrefetchCell(const T* cell) {
  if (cell) CrPrefetchAddressRange(reinterpret_cast<std::uintptr_t>(cell), sizeof(T));
}
