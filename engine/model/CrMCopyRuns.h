#pragma once
// Where the copies of a mesh's vertices, lines and faces lie while the mesh is copied,
// found from a source element's address without reading the source element.
//
// The copy makes the copies of one kind in the order of the source list, one pool cell
// after the other. The source elements taken in that order are cut into runs of cells that
// follow each other in their pool, upwards or downwards, whose copies follow each other
// too (upwards or downwards): within a run the copy of a cell lies at a fixed distance,
// or mirrored about a fixed point. A pool hands out its free cells from the lowest
// address, so a mesh built or copied in one go lies in a few runs, and a long-edited one
// in more; every source element lies in exactly one run, whatever the layout.
//
// Compared with a forward link in each source element, the copy writes nothing into the
// source's cells and gives nothing back afterwards, and re-pointing a link reads a run
// (mostly the one used last) instead of the cell the link leads to.
#include <algorithm>
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMElement.h"

template <class T>
class CrMCopyRuns {
 public:
  CrMCopyRuns() = default;
  CrMCopyRuns(const CrMCopyRuns&) = delete;
  CrMCopyRuns& operator=(const CrMCopyRuns&) = delete;

  // Notes copy as the copy of source, the next source element in list order. False when
  // memory runs out (nothing recorded: the caller decides).
  bool Note(const T* source, const T* copy) {
    const uintptr_t s = reinterpret_cast<uintptr_t>(source);
    const uintptr_t c = reinterpret_cast<uintptr_t>(copy);
    constexpr uintptr_t kCell = sizeof(T);
    if (!runs_.IsEmpty()) {
      Run& run = runs_[runs_.Count() - 1];
      const uintptr_t sourceStep = s - lastSource_;
      const uintptr_t copyStep = c - lastCopy_;
      const bool sourceUp = sourceStep == kCell;
      const bool sourceDown = sourceStep == uintptr_t{0} - kCell;
      const bool copyUp = copyStep == kCell;
      const bool copyDown = copyStep == uintptr_t{0} - kCell;
      // A run of one cell goes either way; a longer one keeps the way it goes.
      if ((sourceUp || sourceDown) && (copyUp || copyDown) &&
          (run.span == 0 || (sourceUp == runSourceUp_ && copyUp == runCopyUp_))) {
        runSourceUp_ = sourceUp;
        runCopyUp_ = copyUp;
        if (sourceUp) {
          run.span += kCell;
        } else {
          run.lo = s;
          run.span += kCell;
        }
        // The copy of a source address a is add + a when both go the same way, add - a
        // when they go opposite ways.
        run.opposite = sourceUp != copyUp;
        run.add = run.opposite ? c + s : c - s;
        lastSource_ = s;
        lastCopy_ = c;
        return true;
      }
    }
    if (!runs_.Add(Run{s, 0, c - s, false})) return false;
    lastSource_ = s;
    lastCopy_ = c;
    return true;
  }

  // Sorts the runs by address, for CopyOf; after the last Note.
  void Seal() {
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.lo < b.lo; });
    last_ = runs_.IsEmpty() ? &kNoRun : runs_.ElementAt(0);
  }

  // The copy of a source element; null for null. An element that is not one of the
  // copied ones answers its own forward link.
  T* CopyOf(T* source) const {
    if (!source) return nullptr;
    const uintptr_t s = reinterpret_cast<uintptr_t>(source);
    const Run* run = last_;
    if (s - run->lo > run->span) {
      run = Find(s);
      if (!run) return static_cast<T*>(source->forward);
      last_ = run;
    }
    return reinterpret_cast<T*>(run->opposite ? run->add - s : run->add + s);
  }

  // Whether the element is one of the copied ones.
  bool Holds(const T* source) const { return source && Find(reinterpret_cast<uintptr_t>(source)); }

  int32_t RunCount() const { return runs_.Count(); }

 private:
  struct Run {
    uintptr_t lo;    // the lowest source cell
    uintptr_t span;  // from lo to the highest source cell
    uintptr_t add;
    bool opposite;  // the copies go the other way
  };
  static constexpr Run kNoRun = {~uintptr_t{0}, 0, 0, false};

  const Run* Find(uintptr_t s) const {
    const Run* end = runs_.end();
    const Run* after = std::upper_bound(runs_.begin(), end, s, [](uintptr_t a, const Run& r) { return a < r.lo; });
    if (after == runs_.begin()) return nullptr;
    const Run* run = after - 1;
    return s - run->lo <= run->span ? run : nullptr;
  }

  CrMArray<Run> runs_;
  mutable const Run* last_ = &kNoRun;
  uintptr_t lastSource_ = 0;
  uintptr_t lastCopy_ = 0;
  bool runSourceUp_ = true;
  bool runCopyUp_ = true;
};

class CrMVertex;
class CrMLine;
class CrMFace;

// The runs of the three kinds a mesh holds by the hundred thousand.
struct CrMCopyMaps {
  CrMCopyRuns<CrMVertex> vertices;
  CrMCopyRuns<CrMLine> lines;
  CrMCopyRuns<CrMFace> faces;
};
