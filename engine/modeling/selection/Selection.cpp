// Selection marks and element collection: selecting and deselecting element sets, the
// selection filters, and the collection that turns the selection into arrays of faces,
// lines and vertices. It also backs up a set of elements with their neighbourhood before
// an edit.
//
// Selection changes are not part of any edit step. Visit marks are fresh values of the
// revision stamp written into element ids.
#include "engine/modeling/selection/Selection.h"

#include <algorithm>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/modeling/division/Collapse.h"

namespace {

constexpr const char* kSource = "CrMMeshObjWd";

bool IsSelected(const CrMVertex* v) { return (v->flags & CrMVertex::kSelected) != 0; }
bool IsSelected(const CrMLine* l) { return (l->flags & CrMLine::kSelected) != 0; }

void SelectLineAndEnds(CrMLine* l) {
  l->flags |= CrMLine::kSelected;
  l->endA->flags |= CrMVertex::kSelected;
  l->endB->flags |= CrMVertex::kSelected;
}

// The ends lose their bit even where another selected line still uses them; DeselectElements runs
// SelectLineEnds once its own bits are cleared.
void DeselectLineAndEnds(CrMLine* l) {
  l->flags &= ~CrMLine::kSelected;
  l->endA->flags &= ~CrMVertex::kSelected;
  l->endB->flags &= ~CrMVertex::kSelected;
}

template <class T>
int32_t CountOf(const CrMPtrArray<T>* a) {
  return a ? a->Count() : 0;
}

}  // namespace

// ---- filters ----

void SelectTwinLines(CrMMeshObj& mesh) {
  // As in the filters below, bits are only added: what was selected stays selected, and the ends
  // of a chosen line are not marked here.
  CrForEachElement(mesh.LineList(), [](CrMLine* l) {
    if (l->HasTwinLine()) l->flags |= CrMLine::kSelected;
  });
  mesh.InvalidateSelectionCache();
}

void SelectBorderLines(CrMMeshObj& mesh) {
  CrForEachElement(mesh.LineList(), [](CrMLine* l) {
    // True when exactly one side holds a face; a line with two faces or with none is passed over.
    if ((l->faceAB != nullptr) != (l->faceBA != nullptr)) l->flags |= CrMLine::kSelected;
  });
  mesh.InvalidateSelectionCache();
}

void SelectLooseLines(CrMMeshObj& mesh) {
  CrForEachElement(mesh.LineList(), [](CrMLine* l) {
    if (!l->HasFace()) l->flags |= CrMLine::kSelected;
  });
  mesh.InvalidateSelectionCache();
}

void SelectSharpElements(CrMMeshObj& mesh) {
  CrForEachElement(mesh.LineList(), [](CrMLine* l) {
    if (l->IsCrease()) l->flags |= CrMLine::kSelected;
  });
  // Vertices are judged by their own flag, apart from the lines: the ends of a crease are not
  // selected unless they are sharp themselves.
  CrForEachElement(mesh.VertexList(), [](CrMVertex* v) {
    if (v->flags & CrMVertex::kSharp) v->flags |= CrMVertex::kSelected;
  });
  mesh.InvalidateSelectionCache();
}

void SelectSharpAngleLines(CrMMeshObj& mesh, double threshold) {
  CrForEachElement(mesh.LineList(), [&](CrMLine* l) {
    // A line with a twin is taken whatever its angle, so the threshold decides only for lines
    // without one.
    if (l->IsSharpAngle(threshold, true) || l->HasTwinLine()) l->flags |= CrMLine::kSelected;
  });
  mesh.InvalidateSelectionCache();
}

void SelectPartialLevelElements(CrMMeshObj& mesh) {
  // 0 and 255 are the two levels that do not count as partial: 128 is taken, and so are 1 and 254.
  auto partial = [](int32_t level) { return level != 0 && level != 255; };
  CrForEachElement(mesh.LineList(), [&](CrMLine* l) {
    if (partial(l->GetLevel())) l->flags |= CrMLine::kSelected;
  });
  CrForEachElement(mesh.VertexList(), [&](CrMVertex* v) {
    if (partial(v->GetLevel())) v->flags |= CrMVertex::kSelected;
  });
  mesh.InvalidateSelectionCache();
}

void SelectOnly(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                const CrMPtrArray<CrMVertex>* vertices) {
  mesh.ClearSelection();
  SelectElements(mesh, faces, lines, vertices);
}

void SelectElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                    const CrMPtrArray<CrMVertex>* vertices) {
  if (faces) {
    // The face gets no bit of its own: it is selected through its three sides and their ends, and
    // CollectSelected later asks the face about its lines.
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
  // These passes work on the whole mesh, not just on the lists given, so they run once all the
  // bits are written; the cache is dropped last, after the final change.
  mesh.SyncQuadDiagonalSelection();
  mesh.SelectLineEnds();
  mesh.SelectCoincidentCopies();
  mesh.InvalidateSelectionCache();
}

void DeselectElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMVertex>* vertices) {
  if (faces) {
    // A side shared with a neighbouring face is deselected for both, so the neighbour no longer
    // has all its lines selected.
    for (CrMFace* f : *faces) {
      CrMLine* sides[3];
      f->GetLines(sides);
      for (CrMLine* s : sides)
        if (IsSelected(s)) DeselectLineAndEnds(s);
    }
  }
  // A line that is not selected is skipped whole, so its ends keep the bits they have from
  // elsewhere.
  if (lines)
    for (CrMLine* l : *lines)
      if (IsSelected(l)) DeselectLineAndEnds(l);
  if (vertices)
    for (CrMVertex* v : *vertices) v->flags &= ~CrMVertex::kSelected;
  mesh.SyncQuadDiagonalSelection();
  mesh.SelectLineEnds();
  mesh.SelectCoincidentCopies();
  mesh.InvalidateSelectionCache();
}

void ToggleElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                    const CrMPtrArray<CrMVertex>* vertices) {
  // The majority decides for the whole set, so that it ends up in one state instead of each
  // element flipping alone. Three selected and two unselected deselects all five; two against two
  // selects, since a tie goes to selecting. Faces and lines have one vote each.
  int32_t selected = 0;
  int32_t unselected = 0;
  if (faces)
    for (CrMFace* f : *faces) ++(f->AllLinesFlag80() ? selected : unselected);
  if (lines)
    for (CrMLine* l : *lines) ++(IsSelected(l) ? selected : unselected);
  // Vertices vote only when no face or line is given. Beside faces or lines they are not counted,
  // yet they are changed along with them.
  if (vertices && CountOf(faces) == 0 && CountOf(lines) == 0)
    for (CrMVertex* v : *vertices) ++(IsSelected(v) ? selected : unselected);
  if (selected > unselected)
    DeselectElements(mesh, faces, lines, vertices);
  else
    SelectElements(mesh, faces, lines, vertices);
}

void InvertSelection(CrMMeshObj& mesh) {
  // Vertices and lines flip separately, which can leave them at odds: a selected vertex between a
  // selected and an unselected line goes off while the second line comes on. SelectLineEnds
  // therefore runs after both flips.
  CrForEachElement(mesh.VertexList(), [](CrMVertex* v) { v->flags ^= CrMVertex::kSelected; });
  CrForEachElement(mesh.LineList(), [](CrMLine* l) { l->flags ^= CrMLine::kSelected; });
  mesh.SyncQuadDiagonalSelection();
  mesh.SelectLineEnds();
  mesh.InvalidateSelectionCache();
}

// Stored faces that are null leave the selection empty, since SelectOnly clears first and takes a
// null list as nothing to add.
void SelectStoredFaces(CrMMeshObj& mesh) { SelectOnly(mesh, mesh.StoredFaces(), nullptr, nullptr); }

// ---- face sets ----

void FloodFaceMark(CrMMeshObj& mesh, CrMFace* face, int32_t oldMark, int32_t newMark, CrMPtrArray<CrMFace>* out) {
  // The face must come in with oldMark, which stands for a member of the set not yet reached.
  // newMark stands for a face already in out, and has to be greater than the ids of the faces
  // outside the set, because the comparison below relies on it.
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
    // Spreading goes over the corners, not just the sides, so faces that touch f at a single
    // vertex are found too.
    for (CrMVertex* c : corners) {
      c->ForEachLine([&](CrMLine* e, CrMLine*) {
        CrMFace* g = e->FaceAt(c);
        if (!g) return true;
        // A member of the set is appended and also spread from later. With marks 10 and 11, a
        // neighbour holding 10 takes 11 and goes to both arrays.
        if (g->id == oldMark) {
          g->id = newMark;
          return out->AddOrFail(g) && pending.AddOrFail(g);
        }
        // A face outside the set is appended but not put on pending, which keeps the growth to one
        // layer. With marks 10 and 11, a neighbour holding 4 takes 11 and goes to out alone; one
        // already holding 11 is passed over.
        if (g->id < newMark) {
          g->id = newMark;
          return out->AddOrFail(g);
        }
        return true;
      });
      if (CrFailed()) return;
    }
  }
}

void GrowFaceSet(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* in, CrMPtrArray<CrMFace>* out) {
  // The order of these two matters: m1 is the older mark and m2 the newer one that FloodFaceMark
  // compares smaller ids against.
  const int32_t m1 = mesh.TakeFreshMark();
  const int32_t m2 = mesh.TakeFreshMark();
  // The whole set is marked before the first flood, since a member not yet marked would be taken
  // for an outside face and not spread from.
  for (CrMFace* f : *in) f->id = m1;
  for (CrMFace* f : *in) {
    // A face that an earlier flood reached, or one listed twice, already carries m2. Each flood
    // thus begins in a patch of the set not reached before.
    if (f->id != m1) continue;
    FloodFaceMark(mesh, f, m1, m2, out);
    if (CrFailed()) return;
  }
}

// ---- collection ----

void CollectSelected(CrMMeshObj& mesh, CollectMode mode, CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMLine>* lines,
                     CrMPtrArray<CrMVertex>* vertices) {
  // Without a selected vertex nothing is collected in any mode, even if a line has its bit set;
  // the arrays stay as they came and no error is raised.
  if (!mesh.AnyVertexSelected()) return;
  // Gives the selected faces, and of the selected lines just those that are no side of such a
  // face. A selected triangle with one separate selected line yields one face and one line, not
  // four lines. The vertices array is not filled in this mode.
  if (mode == CollectMode::kFacesAndLines) {
    CrMPtrArray<CrMFace> ownFaces;
    // The faces are needed to tell which lines to leave out, even when the caller does not want
    // them.
    if (!faces) faces = &ownFaces;
    const int32_t start = faces->Count();
    CollectSelected(mesh, CollectMode::kSelected, faces, nullptr, nullptr);
    if (CrFailed() || !lines) return;
    // The sides of the collected faces carry the mark, so that a selected line comes once.
    const int32_t mark = mesh.TakeFreshMark();
    // Entries the caller already had in faces lie before start and do not keep a selected line
    // out.
    for (int32_t i = start; i < faces->Count(); ++i) {
      CrMLine* sides[3];
      faces->GetAt(i)->GetLines(sides);
      for (CrMLine* side : sides) side->id = mark;
    }
    for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
      CrMLine* l = static_cast<CrMLine*>(e);
      if (IsSelected(l) && l->id != mark && !lines->AddOrFail(l)) return;
    }
    return;
  }
  if (mode == CollectMode::kGrown) {
    CrMPtrArray<CrMLine> selectedLines;
    CrMPtrArray<CrMVertex> selectedVertices;
    // The selection goes into arrays of its own, because GrowLinesAndVertices reads its input
    // while it appends to its output.
    CollectSelected(mesh, CollectMode::kSelected, nullptr, &selectedLines, &selectedVertices);
    if (CrFailed()) return;
    CrMPtrArray<CrMLine> ownLines;
    CrMPtrArray<CrMVertex> ownVertices;
    // CollectFacesOfLines below needs the grown lines even when the caller asks for faces alone.
    if (!lines) lines = &ownLines;
    if (!vertices) vertices = &ownVertices;
    GrowLinesAndVertices(mesh, &selectedLines, &selectedVertices, lines, vertices);
    if (CrFailed()) return;
    // The whole lines array is used, so lines the caller had put there beforehand count towards
    // the faces as well.
    if (faces) CollectFacesOfLines(mesh, lines, faces);
    return;
  }
  if (faces) {
    for (CrMElement* e = mesh.FaceList()->First(); e; e = CrNextAsking(e)) {
      CrMFace* f = static_cast<CrMFace*>(e);
      if (f->AllLinesFlag80() && !faces->AddOrFail(f)) return;
    }
  }
  if (lines) {
    for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
      CrMLine* l = static_cast<CrMLine*>(e);
      if (IsSelected(l) && !lines->AddOrFail(l)) return;
    }
  }
  if (vertices) {
    for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e)) {
      CrMVertex* v = static_cast<CrMVertex*>(e);
      if (IsSelected(v) && !vertices->AddOrFail(v)) return;
    }
  }
}

// Gives one vertex for each coincident ring with a selected member: the first one in mesh order.
// Its whole ring then takes the mark, so the other selected members are skipped.
void CollectSelectedVertexRings(CrMMeshObj& mesh, CrMPtrArray<CrMVertex>* out) {
  CrMPtrArray<CrMVertex> selected;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, nullptr, &selected);
  if (CrFailed()) return;
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMVertex* v : selected) {
    if (v->id == mark) continue;
    if (!out->AddOrFail(v)) return;
    v->SetRingIds(mark);
    if (CrFailed()) return;
  }
}

// A face is taken only when all three of its sides are in lines; two of three are not enough.
// Going through the mesh's faces rather than those beside each line brings each face once, at the
// cost of a pass over the whole mesh.
void CollectFacesOfLines(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>* lines, CrMPtrArray<CrMFace>* out) {
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMLine* l : *lines) l->id = mark;
  for (CrMElement* e = mesh.FaceList()->First(); e; e = CrNextAsking(e)) {
    CrMFace* f = static_cast<CrMFace*>(e);
    CrMLine* sides[3];
    f->GetLines(sides);
    if (sides[0]->id == mark && sides[1]->id == mark && sides[2]->id == mark && !out->AddOrFail(f)) return;
  }
}

// Appends what lies one step from v, seen from every member of its coincident ring: the lines
// there with their twins, and the vertices at their far ends with their rings. The caller supplies
// the mark and puts it on what it already has, so that successive calls with one mark do not bring
// an element again.
int32_t CollectAroundVertex(CrMMeshObj& mesh, int32_t mark, CrMVertex* v, CrMPtrArray<CrMLine>* lines,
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

// Lines grow by the lines at their ends, vertices by the vertices across their lines,
// independently. In a chain A-B-C-D with line BC and vertices B and C given, the lines become BC,
// AB, CD and the vertices B, C, A, D. An output must not be the same array as its input, which is
// still being read while the output grows.
void GrowLinesAndVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>* lines, const CrMPtrArray<CrMVertex>* vertices,
                          CrMPtrArray<CrMLine>* linesOut, CrMPtrArray<CrMVertex>* verticesOut) {
  const int32_t mark = mesh.TakeFreshMark();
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
  // Growing starts after all the input is marked, and runs over the input rather than the output,
  // so that it stops after one step.
  if (lines) {
    for (CrMLine* l : *lines) {
      if (CollectAroundVertex(mesh, mark, l->endA, linesOut, nullptr) == kCrStateFailed) return;
      if (CollectAroundVertex(mesh, mark, l->endB, linesOut, nullptr) == kCrStateFailed) return;
    }
  }
  if (vertices) {
    for (CrMVertex* v : *vertices)
      if (CollectAroundVertex(mesh, mark, v, nullptr, verticesOut) == kCrStateFailed) return;
  }
}

void CollectAll(CrMMeshObj& mesh, CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMLine>* lines,
                CrMPtrArray<CrMVertex>* vertices) {
  if (faces)
    for (CrMElement* e = mesh.FaceList()->First(); e; e = CrNextAsking(e))
      if (!faces->AddOrFail(static_cast<CrMFace*>(e))) return;
  if (lines)
    for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e))
      if (!lines->AddOrFail(static_cast<CrMLine*>(e))) return;
  if (vertices)
    for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e))
      if (!vertices->AddOrFail(static_cast<CrMVertex*>(e))) return;
}

// ---- backing up before an edit ----

void BackUpNeighbourhoods(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                          const CrMPtrArray<CrMVertex>* vertices) {
  // No edit step is opened here: both callers in this file call BeginEdit first. Faces are backed
  // up themselves and then the stars round their corners; a null face is an internal error.
  if (faces) {
    for (CrMFace* f : *faces) {
      if (!f) CrInternalErrorAt(kSource, 956);
      f->BackUp();
      if (CrFailed()) return;
      CrMVertex* corners[3];
      f->GetVertices(corners);
      for (CrMVertex* c : corners)
        if (TouchRingStars(mesh, c) == kCrStateFailed) return;
    }
  }
  if (lines) {
    // Nothing is backed up on the line directly; it is left to the stars of its two ends.
    for (CrMLine* l : *lines) {
      if (TouchRingStars(mesh, l->endA) == kCrStateFailed) return;
      if (TouchRingStars(mesh, l->endB) == kCrStateFailed) return;
    }
  }
  if (vertices)
    for (CrMVertex* v : *vertices)
      if (TouchRingStars(mesh, v) == kCrStateFailed) return;
}

void BackUpSelectionNeighbourhood(CrMMeshObj& mesh) {
  // The step is opened before the selection is looked at, so it is open even when nothing is
  // selected. The grown selection is used, and the stars are then taken round that wider set.
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(mesh, CollectMode::kGrown, nullptr, &lines, &vertices);
  if (CrFailed()) return;
  BackUpNeighbourhoods(mesh, nullptr, &lines, &vertices);
}

// Backs up the listed elements alone, without their neighbours, so an edit that also changes what
// lies round them needs BackUpNeighbourhoods instead. It stops at the first failure and returns
// the error state.
int32_t BackUpElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                       const CrMPtrArray<CrMVertex>* vertices) {
  mesh.BeginEdit();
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

void BackUpAllNeighbourhoods(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(mesh, &faces, &lines, &vertices);
  if (CrFailed()) return;
  BackUpNeighbourhoods(mesh, &faces, &lines, &vertices);
}

// The middle of the bounding box, not the average of the points: x values 0, 1 and 10 give 5. With
// nothing selected the result is the origin, which the caller cannot tell from a real centre
// there.
CrVec3 SelectedVertexBoxCentre(const CrMMeshObj& mesh) {
  bool any = false;
  CrVec3 low = {0, 0, 0};
  CrVec3 high = {0, 0, 0};
  for (const CrMVertex* v : *mesh.VertexList()) {
    if (!IsSelected(v)) continue;
    const CrVec3& p = v->position;
    // The first selected vertex sets both corners, so the zeros they start with do not enter the
    // box: a single vertex at x = 7 gives 7, not 3.5.
    if (!any) {
      low = high = p;
      any = true;
      continue;
    }
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  return {(low.x + high.x) * 0.5, (low.y + high.y) * 0.5, (low.z + high.z) * 0.5};
}
