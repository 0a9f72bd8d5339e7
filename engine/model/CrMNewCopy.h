#pragma once
// Making a copy of a scene object, a mesh element or a morph record: the clone and backup
// operations all allocate on the engine heap (where a failed allocation yields null), fill
// the new object from the source, and free it again when anything failed on the way.
#include "engine/base/CrError.h"

// Fills a freshly allocated copy with fill(copy). Null, with the failure recorded, when the
// allocation failed, when a failure was already recorded (a constructor that builds parts of
// its own may have run out of memory), or when the fill failed; a copy that is not handed
// back is freed.
template <class T, class Fill>
T* CrFillNewCopy(T* copy, Fill&& fill) {
  if (!copy) {
    CrSetNoMemory();
    return nullptr;
  }
  if (!CrFailed()) fill(copy);
  if (CrFailed()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// A new T filled by source.CopyTo(copy), on the terms of CrFillNewCopy.
template <class T, class Source>
T* CrNewCopyOf(Source& source) {
  return CrFillNewCopy(new T, [&source](T* copy) { source.CopyTo(copy); });
}
