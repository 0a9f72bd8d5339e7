// The selection layer of the mesh: the selected bit on vertices and lines, the cached
// answers to whether anything is selected, selecting and deselecting element sets, the
// selection filters, and the collection that turns the selection into arrays of faces,
// lines and vertices. It also backs up a set of elements with their neighbourhood before
// an edit.
//
// Selection changes are not part of any edit step. Visit marks are fresh values of the
// revision stamp written into element ids.
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMeshObjLists.h"

namespace {

// Keeps a selected bit on lines and vertices, while a face's state is worked out from its lines or
// corners. SelectElements and DeselectElements change bits and then run one repair chain: quad
// diagonals, line ends, coincident copies, and last the drop of the cached answers. The filters
// set bits and drop the cache without that chain. The collectors append to the caller's arrays and
// stop once an error is recorded. Several of them write marks into element ids, so an id stored
// before such a call may be overwritten by it.
constexpr const char* kSource = "CrMMeshObjWd";

// Indexes selectionCache_, whose slots hold -1 for unknown, 0 for no and 1 for yes.
enum Cache : int32_t { kVertexCache = 0, kLineCache = 1, kFaceCache = 2 };

// The first touch gives a value of its own, and the second moves the revision past it, so that ids
// stamped from the revision later are not taken for marked ones. FloodFaceMark also relies on a
// later mark being larger than an earlier one.
int32_t FreshMark(CrMMeshObj* mesh) {
  mesh->TouchRevision();
  const int32_t mark = mesh->GetRevision();
  mesh->TouchRevision();
  return mark;
}

bool IsSelected(const CrMVertex* v) { return (v->flags & CrMVertex::kSelected) != 0; }
bool IsSelected(const CrMLine* l) { return (l->flags & CrMLine::kSelected) != 0; }

void SelectLineAndEnds(CrMLine* l) {
  l->flags |= CrMLine::kSelected;
  l->endA->flags |= CrMVertex::kSelected;
  l->endB->flags |= CrMVertex::kSelected;
}

// Clears the ends even when another selected line still uses them. With A-B and B-C selected,
// deselecting A-B clears A and B, and B comes back only when SelectLineEnds runs afterwards and
// finds B-C.
void DeselectLineAndEnds(CrMLine* l) {
  l->flags &= ~CrMLine::kSelected;
  l->endA->flags &= ~CrMVertex::kSelected;
  l->endB->flags &= ~CrMVertex::kSelected;
}

// A quad diagonal's four wings are all selected.
bool WingsSelected(const CrMLine* l) {
  return IsSelected(l->wingBeforeA) && IsSelected(l->wingAfterA) && IsSelected(l->wingAfterB) &&
         IsSelected(l->wingBeforeB);
}

// Null counts as an empty array, so ToggleElements can test its optional arguments without a
// separate check.
template <class T>
int32_t CountOf(const CrMPtrArray<T>* a) {
  return a ? a->Count() : 0;
}

}  // namespace

// ---- filters ----

void CrMMeshObj::SelectTwinLines() {
  // Adds to the existing selection, as the other filters do. Just the bit of the line is set, so
  // its ends may stay unselected until SelectLineEnds runs.
  CrForEachElement(lines_, [](CrMLine* l) {
    if (l->HasTwinLine()) l->flags |= CrMLine::kSelected;
  });
  InvalidateSelectionCache();
}

void CrMMeshObj::SelectBorderLines() {
  CrForEachElement(lines_, [](CrMLine* l) {
    // Comparing the two null tests with != works as an exclusive or: one face passes, none or two
    // do not.
    if ((l->faceAB != nullptr) != (l->faceBA != nullptr)) l->flags |= CrMLine::kSelected;
  });
  InvalidateSelectionCache();
}

void CrMMeshObj::SelectLooseLines() {
  CrForEachElement(lines_, [](CrMLine* l) {
    if (!l->HasFace()) l->flags |= CrMLine::kSelected;
  });
  InvalidateSelectionCache();
}

void CrMMeshObj::SelectSharpElements() {
  CrForEachElement(lines_, [](CrMLine* l) {
    if (l->IsCrease()) l->flags |= CrMLine::kSelected;
  });
  CrForEachElement(vertices_, [](CrMVertex* v) {
    if (v->flags & CrMVertex::kSharp) v->flags |= CrMVertex::kSelected;
  });
  InvalidateSelectionCache();
}

// Twin lines are taken whatever their angle, so the threshold decides just for lines without a
// twin.
void CrMMeshObj::SelectSharpAngleLines(double threshold) {
  CrForEachElement(lines_, [&](CrMLine* l) {
    if (l->IsSharpAngle(threshold, true) || l->HasTwinLine()) l->flags |= CrMLine::kSelected;
  });
  InvalidateSelectionCache();
}

void CrMMeshObj::SelectPartialLevelElements() {
  // The two end values do not count as partial: 1 and 254 pass, 0 and 255 do not.
  auto partial = [](int32_t level) { return level != 0 && level != 255; };
  CrForEachElement(lines_, [&](CrMLine* l) {
    if (partial(l->GetLevel())) l->flags |= CrMLine::kSelected;
  });
  CrForEachElement(vertices_, [&](CrMVertex* v) {
    if (partial(v->GetLevel())) v->flags |= CrMVertex::kSelected;
  });
  InvalidateSelectionCache();
}

// ---- the cached answers ----

void CrMMeshObj::RecomputeSelectionCache() {
  // Turns unknown into no before the scans; each scan then raises its slot to 1 at the first hit
  // and stops, so a list is walked to its end just when it holds no hit.
  for (int32_t& c : selectionCache_) c = 0;
  for (CrMElement* e = vertices_->First(); e; e = e->next) {
    if (IsSelected(static_cast<CrMVertex*>(e))) {
      selectionCache_[kVertexCache] = 1;
      break;
    }
  }
  for (CrMElement* e = lines_->First(); e; e = e->next) {
    if (IsSelected(static_cast<CrMLine*>(e))) {
      // A selected line also answers yes for vertices, because the line filters leave the ends
      // unselected. Without this, CollectSelected would return early although lines are selected.
      selectionCache_[kVertexCache] = 1;
      selectionCache_[kLineCache] = 1;
      break;
    }
  }
  // Works on the whole polygon of a face and goes by its corners alone: one unselected corner is
  // enough to reject it, and the bits of the lines are not asked.
  for (CrMElement* e = faces_->First(); e && selectionCache_[kFaceCache] == 0; e = e->next) {
    CrMFace* partner = nullptr;
    CrMLine* lines[5];
    CrMVertex* corners[4];
    const int32_t n = CrGetFacePolygon(static_cast<CrMFace*>(e), &partner, lines, corners, nullptr, nullptr, nullptr);
    bool all = true;
    for (int32_t i = 0; i < n; ++i) all = all && IsSelected(corners[i]);
    if (all) selectionCache_[kFaceCache] = 1;
  }
}

// Must follow a change of selected bits, or the Any... methods keep giving the old answer. The
// next question finds -1 and recomputes all three slots together.
int32_t CrMMeshObj::InvalidateSelectionCache() {
  for (int32_t& c : selectionCache_) c = -1;
  return -1;
}

bool CrMMeshObj::AnyVertexSelected() {
  if (selectionCache_[kVertexCache] < 0) RecomputeSelectionCache();
  return selectionCache_[kVertexCache] == 1;
}

bool CrMMeshObj::AnyFaceSelected() {
  if (selectionCache_[kFaceCache] < 0) RecomputeSelectionCache();
  return selectionCache_[kFaceCache] == 1;
}

bool CrMMeshObj::AnyLineSelected() {
  if (selectionCache_[kLineCache] < 0) RecomputeSelectionCache();
  return selectionCache_[kLineCache] == 1;
}

// ---- selecting ----

void CrMMeshObj::ClearSelection() { ClearElementSelection(); }

// Makes a quad diagonal follow its four wings: selected when all four are, otherwise not. It
// changes neither the ends nor the cache, so callers go on with SelectLineEnds and
// InvalidateSelectionCache.
void CrMMeshObj::SyncQuadDiagonalSelection() {
  CrForEachElement(lines_, [](CrMLine* l) {
    // The wings are read only once both faces are known to exist.
    if (!(l->flags & CrMLine::kQuadDiagonal) || !l->faceAB || !l->faceBA) return;
    const bool wings = WingsSelected(l);
    if (IsSelected(l) && !wings) l->flags &= ~CrMLine::kSelected;
    if (!IsSelected(l) && wings) l->flags |= CrMLine::kSelected;
  });
}

// Restores the rule that a selected line has selected ends. It must come after
// SyncQuadDiagonalSelection, which can select a diagonal without touching its ends.
void CrMMeshObj::SelectLineEnds() {
  CrForEachElement(lines_, [](CrMLine* l) {
    if (IsSelected(l)) SelectLineAndEnds(l);
  });
}

// Spreads the selection over vertices that share a ring, then over the lines joining their copies.
// The vertex pass reads the bits that SelectLineEnds has just set, so it comes after that step.
void CrMMeshObj::SelectCoincidentCopies() {
  CrForEachElement(vertices_, [](CrMVertex* v) {
    if (IsSelected(v)) v->SelectRing();
  });
  CrForEachElement(lines_, [](CrMLine* l) {
    if (!IsSelected(l)) return;
    CrMVertex* a = l->endA;
    CrMVertex* b = l->endB;
    // A vertex whose ringNext is itself has no copies; with two such ends there is no second line
    // to look for.
    if (a->ringNext == a && b->ringNext == b) return;
    a->ForEachInRing([&](CrMVertex* ma) {
      // The end itself is passed over when it has copies, but is used when it stands alone. With
      // rings {a, a2} and {b} the pair tried is a2-b; with {a, a2} and {b, b2} it is a2-b2.
      if (ma == a && a->ringNext != a) return true;
      b->ForEachInRing([&](CrMVertex* mb) {
        if (mb == b && b->ringNext != b) return true;
        if (CrMLine* joining = ma->FindLineTo(mb)) {
          joining->flags |= CrMLine::kSelected;
          // Without the diagonal flag the line is skipped by SyncQuadDiagonalSelection, which
          // could otherwise clear the bit again on a later call.
          joining->flags &= ~CrMLine::kQuadDiagonal;
        }
        return true;
      });
      return true;
    });
  });
}

void CrMMeshObj::SelectOnly(const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                            const CrMPtrArray<CrMVertex>* vertices) {
  ClearSelection();
  SelectElements(faces, lines, vertices);
}

// Null arrays are skipped. Lines that are already selected are passed over here, since
// SelectLineEnds sees to their ends below.
void CrMMeshObj::SelectElements(const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                                const CrMPtrArray<CrMVertex>* vertices) {
  if (faces) {
    for (CrMFace* f : *faces) {
      CrMLine* sides[3];
      f->GetLines(sides);
      for (CrMLine* s : sides)
        if (!IsSelected(s)) SelectLineAndEnds(s);
    }
  }
  if (lines)
    for (CrMLine* l : *lines)
      if (!IsSelected(l)) SelectLineAndEnds(l);
  if (vertices)
    for (CrMVertex* v : *vertices) v->flags |= CrMVertex::kSelected;
  // One triangle of a quad brings in two wings and the diagonal. If the other two wings are not
  // selected, the diagonal loses its bit here, while its ends stay selected.
  SyncQuadDiagonalSelection();
  SelectLineEnds();
  SelectCoincidentCopies();
  InvalidateSelectionCache();
}

// An element named here can still end up selected: a vertex comes back if a line ending at it, or
// another member of its ring, is still selected after the clearing.
void CrMMeshObj::DeselectElements(const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                                  const CrMPtrArray<CrMVertex>* vertices) {
  if (faces) {
    for (CrMFace* f : *faces) {
      CrMLine* sides[3];
      f->GetLines(sides);
      for (CrMLine* s : sides)
        if (IsSelected(s)) DeselectLineAndEnds(s);
    }
  }
  if (lines)
    for (CrMLine* l : *lines)
      if (IsSelected(l)) DeselectLineAndEnds(l);
  if (vertices)
    for (CrMVertex* v : *vertices) v->flags &= ~CrMVertex::kSelected;
  SyncQuadDiagonalSelection();
  SelectLineEnds();
  SelectCoincidentCopies();
  InvalidateSelectionCache();
}

// Treats the whole set alike by majority instead of flipping elements one by one. With two of
// three lines selected it deselects all three; with one of two, a tie, it selects both.
void CrMMeshObj::ToggleElements(const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                                const CrMPtrArray<CrMVertex>* vertices) {
  int32_t selected = 0;
  int32_t unselected = 0;
  if (faces)
    for (CrMFace* f : *faces) ++(f->AllLinesFlag80() ? selected : unselected);
  if (lines)
    for (CrMLine* l : *lines) ++(IsSelected(l) ? selected : unselected);
  // Vertices vote only when no faces or lines are given, although they are still passed on to the
  // change itself.
  if (vertices && CountOf(faces) == 0 && CountOf(lines) == 0)
    for (CrMVertex* v : *vertices) ++(IsSelected(v) ? selected : unselected);
  if (selected > unselected)
    DeselectElements(faces, lines, vertices);
  else
    SelectElements(faces, lines, vertices);
}

// Inverting twice need not give back the start. In a triangle with A-B and its ends selected, the
// flip leaves B-C, C-A and C on, and SelectLineEnds then turns A and B on again.
void CrMMeshObj::InvertSelection() {
  CrForEachElement(vertices_, [](CrMVertex* v) { v->flags ^= CrMVertex::kSelected; });
  CrForEachElement(lines_, [](CrMLine* l) { l->flags ^= CrMLine::kSelected; });
  SyncQuadDiagonalSelection();
  SelectLineEnds();
  InvalidateSelectionCache();
}

void CrMMeshObj::SelectStoredFaces() { SelectOnly(&storedFaces_, nullptr, nullptr); }

// ---- face sets ----

void CrMMeshObj::FloodFaceMark(CrMFace* face, int32_t oldMark, int32_t newMark, CrMPtrArray<CrMFace>* out) {
  // The start face must carry oldMark. Faces with that mark are the set to spread through; other
  // faces touching a corner of it are added to out as a border but not spread from.
  if (face->id != oldMark) CrInternalErrorAt(kSource, 656);
  // Faces still to spread from; each takes the new mark as it is found, so that none is
  // found twice.
  CrMPtrArray<CrMFace> pending;
  face->id = newMark;
  if (!out->AddOrFail(face) || !pending.AddOrFail(face)) return;
  while (!pending.IsEmpty()) {
    CrMFace* f = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    CrMVertex* corners[3];
    f->GetVertices(corners);
    // Spreading goes through corners, not sides, so a face that meets the set at a single vertex
    // is reached too.
    for (CrMVertex* c : corners) {
      c->ForEachLine([&](CrMLine* e, CrMLine*) {
        CrMFace* g = e->FaceAt(c);
        if (!g) return true;
        // Has to be tested before the comparison below, because oldMark is itself smaller than
        // newMark and the face would be taken for border.
        if (g->id == oldMark) {
          g->id = newMark;
          return out->AddOrFail(g) && pending.AddOrFail(g);
        }
        // Relies on ids of untouched faces being below newMark. Taking the new mark at once keeps
        // the face from being added again from another corner.
        if (g->id < newMark) {
          g->id = newMark;
          return out->AddOrFail(g);
        }
        return true;
      });
      // A false result from the callback ends just the walk around this corner, so the failure is
      // checked again here.
      if (CrFailed()) return;
    }
  }
}

// Appends the input faces and those touching them at a corner. m1 must be drawn before m2, since
// FloodFaceMark compares marks by size.
void CrMMeshObj::GrowFaceSet(const CrMPtrArray<CrMFace>* in, CrMPtrArray<CrMFace>* out) {
  const int32_t m1 = FreshMark(this);
  const int32_t m2 = FreshMark(this);
  for (CrMFace* f : *in) f->id = m1;
  for (CrMFace* f : *in) {
    // Skips duplicates and faces an earlier flood has reached. Two separate patches take two
    // floods, and a border face touching both is added once.
    if (f->id != m1) continue;
    FloodFaceMark(f, m1, m2, out);
    if (CrFailed()) return;
  }
}

// ---- collection ----

void CrMMeshObj::CollectSelected(CollectMode mode, CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMLine>* lines,
                                 CrMPtrArray<CrMVertex>* vertices) {
  // In grown mode the plain selection is collected first, widened by one step, and then faces are
  // picked from the widened lines. The nested call uses kSelected, so it does not recurse further.
  if (!AnyVertexSelected()) return;
  if (mode == CollectMode::kGrown) {
    CrMPtrArray<CrMLine> selectedLines;
    CrMPtrArray<CrMVertex> selectedVertices;
    CollectSelected(CollectMode::kSelected, nullptr, &selectedLines, &selectedVertices);
    if (CrFailed()) return;
    // Stand in for arrays the caller left out, because the faces are derived from the grown lines
    // even when just faces are wanted.
    CrMPtrArray<CrMLine> ownLines;
    CrMPtrArray<CrMVertex> ownVertices;
    if (!lines) lines = &ownLines;
    if (!vertices) vertices = &ownVertices;
    GrowLinesAndVertices(&selectedLines, &selectedVertices, lines, vertices);
    if (CrFailed()) return;
    if (faces) CollectFacesOfLines(lines, faces);
    return;
  }
  if (faces) {
    for (CrMElement* e = faces_->First(); e; e = e->next) {
      CrMFace* f = static_cast<CrMFace*>(e);
      if (f->AllLinesFlag80() && !faces->AddOrFail(f)) return;
    }
  }
  if (lines) {
    for (CrMElement* e = lines_->First(); e; e = e->next) {
      CrMLine* l = static_cast<CrMLine*>(e);
      if (IsSelected(l) && !lines->AddOrFail(l)) return;
    }
  }
  if (vertices) {
    for (CrMElement* e = vertices_->First(); e; e = e->next) {
      CrMVertex* v = static_cast<CrMVertex*>(e);
      if (IsSelected(v) && !vertices->AddOrFail(v)) return;
    }
  }
}

// Gives one vertex for each ring with a selected member: the first one found is added and the
// whole ring is marked. Three selected copies in one ring give one entry.
void CrMMeshObj::CollectSelectedVertexRings(CrMPtrArray<CrMVertex>* out) {
  CrMPtrArray<CrMVertex> selected;
  CollectSelected(CollectMode::kSelected, nullptr, nullptr, &selected);
  if (CrFailed()) return;
  const int32_t mark = FreshMark(this);
  for (CrMVertex* v : selected) {
    if (v->id == mark) continue;
    if (!out->AddOrFail(v)) return;
    v->SetRingIds(mark);
    if (CrFailed()) return;
  }
}

// Picks faces whose three sides are all in lines. It scans the whole face list and overwrites the
// ids of the given lines, so marks set there earlier are lost.
void CrMMeshObj::CollectFacesOfLines(const CrMPtrArray<CrMLine>* lines, CrMPtrArray<CrMFace>* out) {
  const int32_t mark = FreshMark(this);
  for (CrMLine* l : *lines) l->id = mark;
  for (CrMElement* e = faces_->First(); e; e = e->next) {
    CrMFace* f = static_cast<CrMFace*>(e);
    CrMLine* sides[3];
    f->GetLines(sides);
    if (sides[0]->id == mark && sides[1]->id == mark && sides[2]->id == mark && !out->AddOrFail(f)) return;
  }
}

// Visits the lines at each member of v's ring, so the neighbourhood continues across coincident
// copies. The caller must have put mark on elements it already holds; either output may be null.
int32_t CrMMeshObj::CollectAroundVertex(int32_t mark, CrMVertex* v, CrMPtrArray<CrMLine>* lines,
                                        CrMPtrArray<CrMVertex>* vertices) {
  v->ForEachInRing([&](CrMVertex* member) {
    member->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (lines) e->MarkTwinsWithId(mark, lines);
      if (vertices && !CrFailed()) e->OtherEnd(member)->CollectRingOnce(mark, vertices);
      return !CrFailed();
    });
    return !CrFailed();
  });
  return CrErrorState();
}

// Grows by one step: lines bring in lines at their ends, vertices bring in the vertices across
// their lines. The inputs must not be the output arrays, because they are walked while the outputs
// are appended to.
void CrMMeshObj::GrowLinesAndVertices(const CrMPtrArray<CrMLine>* lines, const CrMPtrArray<CrMVertex>* vertices,
                                      CrMPtrArray<CrMLine>* linesOut, CrMPtrArray<CrMVertex>* verticesOut) {
  const int32_t mark = FreshMark(this);
  if (lines) {
    for (CrMLine* l : *lines) {
      l->id = mark;
      if (linesOut && !linesOut->AddOrFail(l)) return;
    }
  }
  if (vertices) {
    for (CrMVertex* v : *vertices) {
      v->id = mark;
      if (verticesOut && !verticesOut->AddOrFail(v)) return;
    }
  }
  // Starts only after the inputs have been marked, so that a neighbour which is itself an input is
  // not added a second time. Walking the input instead of the output keeps the growth to one step.
  if (lines) {
    for (CrMLine* l : *lines) {
      if (CollectAroundVertex(mark, l->endA, linesOut, nullptr) == kCrStateFailed) return;
      if (CollectAroundVertex(mark, l->endB, linesOut, nullptr) == kCrStateFailed) return;
    }
  }
  if (vertices) {
    for (CrMVertex* v : *vertices)
      if (CollectAroundVertex(mark, v, nullptr, verticesOut) == kCrStateFailed) return;
  }
}

void CrMMeshObj::CollectAll(CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMLine>* lines,
                            CrMPtrArray<CrMVertex>* vertices) {
  if (faces)
    for (CrMElement* e = faces_->First(); e; e = e->next)
      if (!faces->AddOrFail(static_cast<CrMFace*>(e))) return;
  if (lines)
    for (CrMElement* e = lines_->First(); e; e = e->next)
      if (!lines->AddOrFail(static_cast<CrMLine*>(e))) return;
  if (vertices)
    for (CrMElement* e = vertices_->First(); e; e = e->next)
      if (!vertices->AddOrFail(static_cast<CrMVertex*>(e))) return;
}

// ---- backing up before an edit ----

void CrMMeshObj::BackUpNeighbourhoods(const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                                      const CrMPtrArray<CrMVertex>* vertices) {
  // Opens no edit step of its own; the callers here run BeginEdit first. Faces are backed up
  // directly, while lines and vertices are covered through the ring stars of their vertices.
  if (faces) {
    for (CrMFace* f : *faces) {
      if (!f) CrInternalErrorAt(kSource, 956);
      f->BackUp();
      if (CrFailed()) return;
      CrMVertex* corners[3];
      f->GetVertices(corners);
      for (CrMVertex* c : corners)
        if (TouchRingStars(c) == kCrStateFailed) return;
    }
  }
  if (lines) {
    for (CrMLine* l : *lines) {
      if (TouchRingStars(l->endA) == kCrStateFailed) return;
      if (TouchRingStars(l->endB) == kCrStateFailed) return;
    }
  }
  if (vertices)
    for (CrMVertex* v : *vertices)
      if (TouchRingStars(v) == kCrStateFailed) return;
}

// Takes the grown selection, so the backup reaches past the selected elements. With nothing
// selected the edit step is still begun and the arrays stay empty.
void CrMMeshObj::BackUpSelectionNeighbourhood() {
  BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(CollectMode::kGrown, nullptr, &lines, &vertices);
  if (CrFailed()) return;
  BackUpNeighbourhoods(nullptr, &lines, &vertices);
}

// Backs up just the given elements, without their neighbours. The comma in each test runs the
// backup first and then asks for failure, which ends the call at the first error.
int32_t CrMMeshObj::BackUpElements(const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                                   const CrMPtrArray<CrMVertex>* vertices) {
  BeginEdit();
  if (CrFailed()) return CrErrorState();
  if (faces)
    for (CrMFace* f : *faces)
      if (f->BackUp(), CrFailed()) return CrErrorState();
  if (lines)
    for (CrMLine* l : *lines)
      if (l->BackUp(), CrFailed()) return CrErrorState();
  if (vertices)
    for (CrMVertex* v : *vertices)
      if (v->Backup(), CrFailed()) return CrErrorState();
  return CrErrorState();
}

// BeginEdit comes first, and the three lists are copied into arrays before the backups start.
void CrMMeshObj::BackUpAllNeighbourhoods() {
  BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(&faces, &lines, &vertices);
  if (CrFailed()) return;
  BackUpNeighbourhoods(&faces, &lines, &vertices);
}
