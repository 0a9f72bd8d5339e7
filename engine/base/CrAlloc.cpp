#include "engine/base/CrAlloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {
CrAllocFailure& FailurePredicate() {
  static CrAllocFailure fail;
  return fail;
}
}  // namespace

void* CrAlloc(std::size_t bytes) {
  const CrAllocFailure& fail = FailurePredicate();
  if (fail && fail(bytes)) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* CrAllocAligned(std::size_t bytes, std::size_t alignment) {
  const CrAllocFailure& fail = FailurePredicate();
  if (fail && fail(bytes)) return nullptr;
  void* block = nullptr;
  return posix_memalign(&block, alignment, bytes == 0 ? 1 : bytes) == 0 ? block : nullptr;
}

void CrFree(void* block) { std::free(block); }

CrAllocFailure CrSetAllocFailure(CrAllocFailure fail) { return std::exchange(FailurePredicate(), std::move(fail)); }

void CrAdviseHugePages(void* block, std::size_t bytes) {
  if (!block || bytes < kCrHugePageAdviceBytes) return;
  const std::uintptr_t page = 4096;
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
