#include "engine/base/CrAlloc.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif
// The leak checker looks for pointers in the heap, not in memory mapped by hand: a huge
// block in use is named to it as a place to look.
#if defined(__SANITIZE_ADDRESS__)
#define CR_HUGE_BLOCKS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CR_HUGE_BLOCKS_SANITIZED 1
#endif
#endif
#ifdef CR_HUGE_BLOCKS_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

namespace {
CrAllocFailure& FailurePredicate() {
  static CrAllocFailure fail;
  return fail;
}

// Huge blocks given back and kept: address-ordered runs, no two of them adjacent.
struct KeptRun {
  std::uintptr_t start;
  std::size_t bytes;
};

struct KeptHugeBlocks {
  std::mutex mutex;
  std::vector<KeptRun> runs;
  std::size_t bytes = 0;
  std::size_t inUse = 0;  // bytes of huge blocks handed out and not given back
  std::size_t limit = 0;
};

KeptHugeBlocks& Kept() {
  // Never destroyed: blocks may be given back while other statics are destroyed.
  static KeptHugeBlocks* kept = [] {
    auto* made = new KeptHugeBlocks;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGESIZE);
    made->limit =
        pages > 0 && pageBytes > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageBytes) / 4 : 0;
    return made;
  }();
  return *kept;
}

// The heap's own rule raises the size from which it maps a block by itself, and the free
// memory it keeps at its top, each time it gives back a large mapped block: a process that
// works with large arrays then has its arrays of a few megabytes taken from the heap again
// and again instead of from fresh pages. Huge blocks no longer pass through the heap, so
// the heap would never learn it; the sizes it reaches are set once, before main. An
// application with needs of its own (the viewer's GL) sets its own after this.
const bool gHeapKeepsArrays = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return true;
}();

std::size_t WholeHugePages(std::size_t bytes) {
  return (std::max<std::size_t>(bytes, 1) + kCrHugePageBytes - 1) & ~(kCrHugePageBytes - 1);
}

// Fresh memory from the system, aligned to a huge page: mapped a huge page longer than
// asked, the parts before the first boundary and after the block given back.
void* MapHugeBlock(std::size_t bytes) {
  if (bytes > SIZE_MAX - kCrHugePageBytes) return nullptr;
  const std::size_t mapped = bytes + kCrHugePageBytes;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (at + kCrHugePageBytes - 1) & ~(std::uintptr_t{kCrHugePageBytes} - 1);
  if (start > at) munmap(p, start - at);
  const std::uintptr_t end = start + bytes;
  if (at + mapped > end) munmap(reinterpret_cast<void*>(end), at + mapped - end);
  madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

// A block cut from the front of the smallest kept run that holds bytes, or null.
void* TakeKept(KeptHugeBlocks& kept, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(kept.mutex);
  auto best = kept.runs.end();
  for (auto run = kept.runs.begin(); run != kept.runs.end(); ++run) {
    if (run->bytes >= bytes && (best == kept.runs.end() || run->bytes < best->bytes)) best = run;
  }
  if (best == kept.runs.end()) return nullptr;
  const std::uintptr_t start = best->start;
  if (best->bytes == bytes) {
    kept.runs.erase(best);
  } else {
    best->start += bytes;
    best->bytes -= bytes;
  }
  kept.bytes -= bytes;
  return reinterpret_cast<void*>(start);
}

// Keeps a block given back, joined with the runs it touches; false when the bound leaves
// no room for it.
bool Keep(KeptHugeBlocks& kept, std::uintptr_t start, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(kept.mutex);
  if (kept.bytes + bytes > kept.limit) return false;
  auto next = std::lower_bound(kept.runs.begin(), kept.runs.end(), start,
                               [](const KeptRun& run, std::uintptr_t at) { return run.start < at; });
  const bool joinsPrevious = next != kept.runs.begin() && std::prev(next)->start + std::prev(next)->bytes == start;
  const bool joinsNext = next != kept.runs.end() && start + bytes == next->start;
  if (!joinsPrevious && !joinsNext) {
    kept.runs.insert(next, KeptRun{start, bytes});
  } else if (joinsPrevious && joinsNext) {
    std::prev(next)->bytes += bytes + next->bytes;
    kept.runs.erase(next);
  } else if (joinsPrevious) {
    std::prev(next)->bytes += bytes;
  } else {
    next->start = start;
    next->bytes += bytes;
  }
  kept.bytes += bytes;
  return true;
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

void* CrAllocHugeBlock(std::size_t bytes) {
  const CrAllocFailure& fail = FailurePredicate();
  if (fail && fail(bytes)) return nullptr;
  const std::size_t whole = WholeHugePages(bytes);
  if (whole < bytes) return nullptr;
  KeptHugeBlocks& kept = Kept();
  void* block = TakeKept(kept, whole);
  if (!block) block = MapHugeBlock(whole);
  if (!block) return nullptr;
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.inUse += whole;
  }
  ASAN_UNPOISON_MEMORY_REGION(block, whole);
#ifdef CR_HUGE_BLOCKS_SANITIZED
  __lsan_register_root_region(block, whole);
#endif
  return block;
}

void CrFreeHugeBlock(void* block, std::size_t bytes) {
  if (!block) return;
  const std::size_t whole = WholeHugePages(bytes);
#ifdef CR_HUGE_BLOCKS_SANITIZED
  __lsan_unregister_root_region(block, whole);
#endif
  KeptHugeBlocks& kept = Kept();
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.inUse -= whole;
  }
  // The pages are offered to the kernel, which takes them only when it runs short of
  // memory; where it cannot take them lazily, or the bound is reached, the block goes back
  // to the system whole. A kept block is poisoned before another caller can take it, and
  // unpoisoned before it goes back, since the system's next mapping there owes nothing to
  // this one.
  ASAN_POISON_MEMORY_REGION(block, whole);
  if (madvise(block, whole, MADV_FREE) == 0 && Keep(kept, reinterpret_cast<std::uintptr_t>(block), whole)) return;
  ASAN_UNPOISON_MEMORY_REGION(block, whole);
  munmap(block, whole);
}

void* CrAllocLarge(std::size_t bytes) { return bytes >= kCrHugePageBytes ? CrAllocHugeBlock(bytes) : CrAlloc(bytes); }

void CrFreeLarge(void* block, std::size_t bytes) {
  if (bytes >= kCrHugePageBytes)
    CrFreeHugeBlock(block, bytes);
  else
    CrFree(block);
}

std::size_t CrKeptHugeBlockBytes() {
  KeptHugeBlocks& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  return kept.bytes;
}

std::size_t CrHugeBlockBytesInUse() {
  KeptHugeBlocks& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  return kept.inUse;
}
