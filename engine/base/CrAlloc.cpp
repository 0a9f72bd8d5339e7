#include "engine/base/CrAlloc.h"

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

void CrFree(void* block) { std::free(block); }

CrAllocFailure CrSetAllocFailure(CrAllocFailure fail) { return std::exchange(FailurePredicate(), std::move(fail)); }
