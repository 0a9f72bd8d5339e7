#pragma once
// Plain heap allocation that reports failure by returning null, never by throwing, so
// that engine code can follow its error convention. Tests can make allocations fail.
#include <cstddef>
#include <functional>

void* CrAlloc(std::size_t bytes);
void CrFree(void* block);
// A block whose address is a multiple of alignment (a power of two, at least
// sizeof(void*)), freed with CrFree like any other; null when it cannot be had, or when
// the failure predicate answers true for bytes.
void* CrAllocAligned(std::size_t bytes, std::size_t alignment);

// The size of a transparent huge page on the machines the engine runs on.
inline constexpr std::size_t kCrHugePageBytes = std::size_t{2} << 20;

// Blocks at least this large are worth backing with huge pages.
inline constexpr std::size_t kCrHugePageAdviceBytes = std::size_t{4} << 20;
// Asks the kernel to back a large block from CrAlloc with transparent huge pages, which it
// does where its setting is "madvise" or "always": a block that is filled once, such as an
// element pool read from a file or a smooth surface's arrays, then takes one page fault
// per 2 MiB instead of one per 4 KiB, and fewer TLB misses when it is walked. Only the
// whole pages inside the block are advised; a block below kCrHugePageAdviceBytes, or a
// kernel without the setting, is left alone. Nothing is reported: it is advice.
void CrAdviseHugePages(void* block, std::size_t bytes);

// Blocks of whole huge pages, aligned to one, for the element blocks and arrays that an
// operation on a large mesh takes and gives back by the hundred megabytes. Memory the
// system hands out fresh costs a page fault and the clearing of every page on its first
// touch, a third of such an operation's time; a block given back here is therefore kept
// for the next block asked for, its pages offered to the kernel (MADV_FREE), which takes
// them only when it runs short of memory, and otherwise leaves them in place to be
// written again without a fault. Neighbouring blocks kept join into one, and a block is
// cut from the smallest kept one that holds it. What is kept is bounded by a quarter of
// the machine's memory; past it a block goes straight back to the system.
//
// CrAllocHugeBlock rounds bytes up to whole huge pages and returns null when they cannot
// be had (or when the failure predicate answers true for bytes); its contents are
// unspecified. CrFreeHugeBlock takes a block from CrAllocHugeBlock with the same bytes
// (null is ignored). Safe to call from any thread.
void* CrAllocHugeBlock(std::size_t bytes);
void CrFreeHugeBlock(void* block, std::size_t bytes);
// A block of bytes from the heap, or a huge block from kCrHugePageBytes up, for arrays
// that may grow large; freed with CrFreeLarge and the same bytes, which tell which it is.
void* CrAllocLarge(std::size_t bytes);
void CrFreeLarge(void* block, std::size_t bytes);
// The bytes of huge blocks kept for reuse, and of those handed out and not given back:
// memory the heap's own figures do not show.
std::size_t CrKeptHugeBlockBytes();
std::size_t CrHugeBlockBytesInUse();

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
