#pragma once
// Fixed-size pools for the mesh elements that a model holds by the hundred thousand:
// vertices, lines, faces and the two per-face records. A small pool hands out cells from
// blocks of 1000, so that the heap is asked once per 1000 cells. A pool that has grown past
// kSmallPoolCells takes large blocks instead, whole huge pages of memory (at least 4 MiB,
// as much again as the pool holds, at most 32 MiB), aligned to a huge page and advised to
// use them: a large mesh walked cell after cell then misses the TLB once per 2 MiB rather
// than once per 4 KiB, and takes one page fault per 2 MiB when the memory is fresh. Blocks
// whose cells are all free are given back only when Release runs (when a document is
// destroyed, after undo and at teardown); large ones are kept for reuse, up to
// kMaxSpareBytes a pool, since memory given back to the system costs a page fault per page
// when it is taken again. Past that bound, a block a growing pool took (whole huge pages)
// goes back as a huge block (CrFreeHugeBlock), where the next large block of any pool, or
// a large array, finds its memory again.
//
// A cell is exactly the room for one element: a model holds these by the hundred thousand,
// so the pool keeps its own marks beside the cells instead of in them. Each block starts
// with one in-use bit per cell, which lets Free refuse a cell that is not in use (a
// double free) and lets Release see a block's state in a few words.
//
// The pool always hands out the free cell at the lowest address, found through the in-use
// bits and one bit per block that says whether it has a free cell. Whatever order elements
// are freed in over a long session, the cells in use stay packed at the low end of the
// pool and a mesh built after others were freed lies close together, as it would in a fresh
// process; a list of freed cells would hand them back in the order they were freed and
// scatter every later mesh over the whole pool.
//
// The five pools of the engine are process-wide and shared by every mesh. Each pooled
// class reaches its pool through CrPoolNew / CrPoolDelete from the class allocation
// operators of its base CrPooled (engine/model/CrMPooled.h), which check the requested
// size against the class's own.
// Single-threaded, like the rest of the engine.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"

// Whether AddressSanitizer watches the pools' cells: GCC says so with __SANITIZE_ADDRESS__,
// Clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define CR_POOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CR_POOL_SANITIZED 1
#endif
#endif
#ifndef CR_POOL_SANITIZED
#define CR_POOL_SANITIZED 0
#endif

class CrMPool {
 public:
  // The cells of a small block.
  static constexpr int32_t kCellsPerBlock = 1000;
  // A pool that holds fewer cells than this grows by small blocks, a larger one by large
  // blocks.
  static constexpr int64_t kSmallPoolCells = 16 * kCellsPerBlock;
  // The bounds of a large block's size.
  static constexpr std::size_t kLargeBlockMinBytes = 2 * kCrHugePageBytes;
  static constexpr std::size_t kLargeBlockMaxBytes = 16 * kCrHugePageBytes;
  // The most memory a pool keeps in freed blocks for reuse.
  static constexpr std::size_t kMaxSpareBytes = std::size_t{64} << 20;

  // A pool of cells for elements of elementSize bytes aligned to elementAlign (a power of
  // two, at most the alignment the heap gives).
  CrMPool(std::size_t elementSize, std::size_t elementAlign);
  // Gives every block back, whatever its cells hold.
  ~CrMPool();
  CrMPool(const CrMPool&) = delete;
  CrMPool& operator=(const CrMPool&) = delete;

  // Element memory of the free cell at the lowest address; a new block when no cell is
  // free; null when that block cannot be allocated. A cell of the lowest block with free
  // cells that does not fill it, the usual case, is handed out here without a call.
  void* Alloc() {
#if !CR_POOL_SANITIZED
    if (Block* block = current_; block && block->freeCells > 1) {
      uint64_t* word = BitsOf(block) + block->hint;
      const uint64_t bits = *word;
      if (bits != ~uint64_t{0}) {
        const int32_t index = block->hint * 64 + std::countr_one(bits);
        *word = bits | (bits + 1);  // the lowest clear bit
        --block->freeCells;
        --freeCount_;
        return block->first + static_cast<std::size_t>(index) * cellSize_;
      }
    }
#endif
    return AllocAny();
  }
  // Gives the cell back; null is ignored. A cell that is not in use is an internal error.
  void Free(void* element);
  // Makes sure that at least count cells are free, taking whatever is missing as one block
  // sized to it, so that a reader that knows how many elements follow touches the heap
  // once. False (and nothing changed) when that block cannot be allocated.
  bool Reserve(int32_t count);
  // Frees every block whose cells are all free. Blocks larger than kCellsPerBlock (made
  // by Reserve or large blocks) are kept aside instead while the blocks kept hold at most
  // kMaxSpareBytes (counted by no method here but SpareBytes), and a block larger than
  // that by itself is kept alone when it is larger than each of them: the next Reserve
  // that one of them covers takes the smallest that does, and a pool that grows takes the
  // largest, so that reading one document after another or repeating an operation reuses
  // memory instead of touching fresh pages. Discard frees them.
  void Release();
  // True when p is the start of a cell of this pool that is in use: the element's class
  // is the one the pool serves.
  bool Holds(const void* p) const;
  // True when the pool holds no block (spare blocks kept for reuse do not count).
  bool IsEmpty() const { return blocks_ == nullptr; }
  // The memory of the spare blocks.
  std::size_t SpareBytes() const { return spareBytes_; }

  int32_t BlockCount() const;
  int32_t FreeCellCount() const;
  // Cells of every block, in use or free.
  int64_t CellCount() const;
  std::size_t ElementSize() const { return elementSize_; }
  std::size_t ElementAlign() const { return elementAlign_; }

  // Frees every block at once, cells in use included. Only for a fresh start of the
  // process-wide pools between test cases.
  void Discard();

 private:
  // Followed by the in-use bits (one per cell, in 64-bit words), then the cells.
  struct Block {
    Block* newer;           // null for the most recent block
    Block* older;           // null for the oldest block; the next spare block among spares
    char* first;            // the first cell
    char* end;              // just past the last cell
    int32_t cells;          // kCellsPerBlock, or more for a large block or one taken by Reserve
    int32_t freeCells;      // cells not in use
    int32_t hint;           // every word of in-use bits below this one is full
    int32_t slot;           // the block's place in table_
    std::size_t hugeBytes;  // the block's bytes when it is a huge block, else 0
  };

  void* AllocAny();
  uint64_t* BitsOf(Block* block) const {
    return reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(block) + bitsOffset_);
  }
  void* CellAt(Block* block, int32_t index) const;
  // The block whose cells hold p, null when none does; the last block found is tried first.
  Block* BlockOf(const void* p) const;
  // The block and index of the cell that starts at p; false when p lies in no block or
  // not at the start of a cell.
  bool FindCell(const void* p, Block** block, int32_t* index) const;
  bool InUse(Block* block, int32_t index) const;
  void SetInUse(Block* block, int32_t index, bool inUse) const;
  void FreeBlock(Block* block);
  // From the block to its first cell, for a block of the given number of cells.
  std::size_t CellsOffset(int32_t cells) const;
  // A new most recent block of at least the given number of cells (a spare block may have
  // more), all free; whole huge pages aligned to one when wholePages is set.
  bool AddBlock(int32_t cells, bool wholePages);
  // A new block for AllocAny: small or large by the cells the pool holds.
  bool Grow();
  // Takes a spare block out of the spares: the smallest of at least cells cells, or with
  // cells 0 the largest; null when none fits.
  Block* TakeSpare(int32_t cells);
  void KeepOrFree(Block* block);
  // The address-ordered table of the blocks in the block list, which finds a cell's block
  // by binary search; room for one more entry first (and for its bit in withFree_), so that
  // adding cannot fail half way. Release takes blocks out of it.
  bool MakeRoomForBlock();
  void AddToTable(Block* block);
  // Numbers the blocks by their place in the table and sets their bits in withFree_, and
  // current_, anew.
  void Renumber();
  // The same for the blocks from table slot on, leaving current_ as it is.
  void RenumberFrom(int32_t slot);
  // The first block from table slot on that has a free cell; null when none has.
  Block* FirstWithFree(int32_t slot) const;
  void MarkWithFree(int32_t slot, bool withFree);

  Block* blocks_ = nullptr;      // most recent block
  Block* spares_ = nullptr;      // large blocks Release kept for reuse, linked by older
  std::size_t spareBytes_ = 0;   // the memory of the spare blocks
  Block* current_ = nullptr;     // the block at the lowest address with a free cell
  int32_t freeCount_ = 0;        // cells not in use, over every block
  CrMArray<Block*> table_;       // the blocks by address
  CrMArray<uint64_t> withFree_;  // one bit per table slot: the block has a free cell
  mutable Block* lastFound_ = nullptr;
  std::size_t elementSize_;
  std::size_t elementAlign_;
  std::size_t cellSize_;
  std::size_t bitsOffset_;  // from the block to its in-use bits
};

// The five process-wide pools.
enum CrMPoolKind : int32_t {
  kCrPoolVertices = 0,
  kCrPoolLines,
  kCrPoolFaces,
  kCrPoolFaceTexCoords,
  kCrPoolFaceCornerVectors,
  kCrPoolKindCount,
};

// The pools by kind, null until made. CrPoolNew reads it for the pool it has used before;
// everything else goes through the functions below, which make and check the pools.
extern CrMPool* gCrElementPools[kCrPoolKindCount];

// The pool of a kind, made on first use for elements of the given size and alignment;
// null when memory for the pool object runs out. Asking with another size than the one
// the pool was made for is an internal error: each kind serves exactly one class.
CrMPool* CrElementPool(CrMPoolKind kind, std::size_t elementSize, std::size_t elementAlign);
// The pool of a kind when it has been made, else null.
CrMPool* CrExistingElementPool(CrMPoolKind kind);

// Reserve on the pool of a kind, made on first use as by CrElementPool. False when memory
// runs out (nothing recorded: the caller decides).
template <class T>
bool CrReserveElementPool(CrMPoolKind kind, int32_t count) {
  CrMPool* pool = CrElementPool(kind, sizeof(T), alignof(T));
  return pool && pool->Reserve(count);
}

// Release on the vertex, line and face pools, in that order.
void CrCompactElementPools();
// At teardown: a vertex, line or face pool that still holds a block means some element
// was never freed, an internal error.
void CrCheckElementPoolsEmpty();
// The removed lists of the meshes, named by number. Vertices, lines and faces, which a model
// holds by the hundred thousand, name the removed list of their mesh by its number in this
// table (24 bits beside their edit state, CrMElement::removedNumber) instead of a pointer
// of their own. A mesh registers its removed lists of vertices, lines and faces when it
// makes them and forgets them before it deletes them. Number 0 stands for no list.
//
// Register answers false when memory runs out or every number up to
// kCrMaxRemovedListNumber is taken (nothing recorded: the caller decides, as for memory);
// a list registered already keeps its number.
constexpr uint32_t kCrMaxRemovedListNumber = (1u << 24) - 1;
bool CrRegisterRemovedList(const void* list);
void CrForgetRemovedList(const void* list);
// The number of a registered list, 0 for null. A list that was never registered is an
// internal error. The list asked for last is answered without a search.
uint32_t CrFindRemovedListNumber(const void* list);
extern const void* gCrLastRemovedList;
extern uint32_t gCrLastRemovedListNumber;
inline uint32_t CrRemovedListNumber(const void* list) {
  if (!list) return 0;
  if (list == gCrLastRemovedList) return gCrLastRemovedListNumber;
  return CrFindRemovedListNumber(list);
}
// The list of a number; null for 0 and for a number whose list has been forgotten.
void* CrRemovedListAt(uint32_t number);

// Discards the five pools, blocks and element sizes alike, and the ids waiting for lone
// element records, so that a test case starts from nothing. Elements still in use become
// invalid.
void CrResetElementPools();

// The class allocation of a pooled class T, which its base CrPooled
// (engine/model/CrMPooled.h) gives it. A size other than sizeof(T) (a derived class
// allocated through T's operator) is an internal error reported with source and report
// code. Null when no cell can be had; the operator is noexcept, so the new-expression then
// yields null without constructing.
template <class T>
void* CrPoolNew(CrMPoolKind kind, std::size_t size, const char* source, int report) noexcept {
  if (size != sizeof(T)) CrInternalErrorAt(source, report);
  CrMPool* pool = gCrElementPools[kind];
  if (!pool || pool->ElementSize() != sizeof(T) || pool->ElementAlign() != alignof(T))
    pool = CrElementPool(kind, sizeof(T), alignof(T));
  return pool ? pool->Alloc() : nullptr;
}
void CrPoolDelete(CrMPoolKind kind, void* element) noexcept;
// True when element is in use in the pool of the kind, which tells which class an element
// met through a CrMElement pointer belongs to (elements carry no type information of their
// own). False for null and for elements that come from no pool, such as list sentinels.
bool CrPoolHolds(CrMPoolKind kind, const void* element);
