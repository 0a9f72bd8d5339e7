#pragma once
// Plain heap allocation that reports failure by returning null, never by throwing, so
// that engine code can follow its error convention. Tests can make allocations fail.
#include <cstddef>
#include <functional>

void* CrAlloc(std::size_t bytes);
void CrFree(void* block);

// While a predicate is installed, every CrAlloc of `bytes` for which it answers true
// returns null. Returns the predicate it replaces; an empty function removes it.
using CrAllocFailure = std::function<bool(std::size_t bytes)>;
CrAllocFailure CrSetAllocFailure(CrAllocFailure fail);

// Installs a failure predicate for a scope.
class CrScopedAllocFailure {
 public:
  explicit CrScopedAllocFailure(CrAllocFailure fail) : previous_(CrSetAllocFailure(std::move(fail))) {}
  ~CrScopedAllocFailure() { CrSetAllocFailure(std::move(previous_)); }
  CrScopedAllocFailure(const CrScopedAllocFailure&) = delete;
  CrScopedAllocFailure& operator=(const CrScopedAllocFailure&) = delete;

 private:
  CrAllocFailure previous_;
};
