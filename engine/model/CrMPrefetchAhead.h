#pragma once
// Asking for the cells a walk over a mesh's elements will read some elements before it
// reads them. The walks over every element go from each through links to its neighbours,
// cells met one after the other: on meshes larger than the caches each is a wait. A walk
// keeps a cursor some places ahead and asks for what that element's turn will read, in
// stages (the farther element's first links, then what they lead to for a nearer one), so
// that every stage reads only cells an earlier stage asked for.
#include <cstdint>

#include "engine/base/CrPrefetch.h"
#include "engine/model/CrMElement.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"

// An element some places ahead of a walk over a list that does not change during it.
class CrMElementAhead {
 public:
  CrMElementAhead(const CrMElement* first, int32_t distance) : at_(first) {
    for (int32_t k = 0; k < distance && at_; ++k) at_ = at_->next;
  }
  // The element as many places ahead as the walk's current one, and one step on.
  template <class T>
  const T* Take() {
    const CrMElement* e = at_;
    if (e) at_ = e->next;
    return static_cast<const T*>(e);
  }

 private:
  const CrMElement* at_;
};

// A vertex's position, the only field of a corner that a geometric test reads.
[[gnu::always_inline]] inline void CrPrefetchPosition(const CrMVertex* v) {
  if (v) CrPrefetchCell(&v->position);
}

// The ring links of a line's ends, which the question whether it has twin lines reads
// first, once the line is in cache.
[[gnu::always_inline]] inline void CrPrefetchEndRings(const CrMLine* l) {
  __builtin_prefetch(&l->endA->ringNext);
  __builtin_prefetch(&l->endB->ringNext);
}

// A face's first side's ends and the side after it, once the first side is in cache.
[[gnu::always_inline]] inline void CrPrefetchFirstSideEnds(const CrMFace* f) {
  if (const CrMLine* e = f->firstLine) {
    CrPrefetchPosition(e->endA);
    CrPrefetchPosition(e->endB);
    CrPrefetchCell(e->faceAB == f ? e->wingAfterB : e->wingAfterA);
  }
}

// A triangle's third corner, once its first two sides are in cache.
[[gnu::always_inline]] inline void CrPrefetchThirdCorner(const CrMFace* f) {
  const CrMLine* e = f->firstLine;
  const CrMLine* second = !e ? nullptr : e->faceAB == f ? e->wingAfterB : e->wingAfterA;
  if (second) CrPrefetchPosition(second->faceAB == f ? second->endB : second->endA);
}

// A face's second and third sides, once its first side is in cache.
[[gnu::always_inline]] inline void CrPrefetchOtherSides(const CrMFace* f) {
  if (const CrMLine* e = f->firstLine) {
    CrPrefetchCell(e->faceAB == f ? e->wingAfterB : e->wingAfterA);
    CrPrefetchCell(e->faceAB == f ? e->wingBeforeA : e->wingBeforeB);
  }
}
