// Sharpness, visibility, statistics and flattening (see MirrorPlaneAndVisibility.h).
#include "engine/modeling/mirror/MirrorPlaneAndVisibility.h"

#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/attributes/FaceMaterials.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/construction/CurveBuilders.h"
#include "engine/modeling/construction/Extrusion.h"
#include "engine/modeling/construction/PolygonFill.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/division/DegenerateQuads.h"
#include "engine/modeling/selection/ElementGroups.h"
#include "engine/modeling/selection/Selection.h"

namespace {

// Past these the two faces of a line count as one plane, or as folded onto each other.
constexpr double kCoplanarDot = 0.9998;

// The vertex's crease bits: the sharp bit and the upper level bits 16 to 19.
constexpr uint32_t kVertexCreaseBits = CrMVertex::kSharp | 0x000f0000u;

template <class T, class Visit>
bool ForEachIn(const CrMElemList<T>* list, Visit&& visit) {
  for (CrMElement* e = list->First(); e; e = CrNextAsking(e))
    if (!visit(static_cast<T*>(e))) return false;
  return true;
}

// The lines a switch works on: every line, or the selected ones. False with the failure
// recorded.
bool CollectLines(CrMMeshObj& mesh, bool selectedOnly, CrMPtrArray<CrMLine>* out) {
  if (selectedOnly) {
    CollectSelected(mesh, CollectMode::kSelected, nullptr, out, nullptr);
    return !CrFailed();
  }
  return ForEachIn(mesh.LineList(), [&](CrMLine* l) { return out->AddOrFail(l); });
}

void ClearVertexCrease(CrMVertex* v) {
  v->Backup();
  if (CrFailed()) return;
  v->SetLevel(0);
  v->flags &= ~kVertexCreaseBits;
}

void ClearSharpness(CrMMeshObj& mesh, bool selectedOnly) {
  mesh.BeginEdit();
  CrMPtrArray<CrMLine> lines;
  if (CrFailed() || !CollectLines(mesh, selectedOnly, &lines)) return;
  for (CrMLine* line : lines) {
    line->BackUp();
    if (CrFailed()) return;
    if (line->IsCrease()) line->ClearCrease();
    line->SetLevel(0);
    ClearVertexCrease(line->endA);
    if (CrFailed()) return;
    ClearVertexCrease(line->endB);
    if (CrFailed()) return;
  }
}

void Sharpen(CrMMeshObj& mesh, bool selectedOnly) {
  mesh.BeginEdit();
  CrMPtrArray<CrMLine> lines;
  if (CrFailed() || !CollectLines(mesh, selectedOnly, &lines)) return;
  for (CrMLine* line : lines) {
    if (line->IsCrease() || (line->flags & CrMLine::kQuadDiagonal)) continue;
    line->BackUp();
    if (CrFailed()) return;
    line->flags |= CrMLine::kSharp;
  }
}

// Sets (hide) or clears the hidden bits of the given elements; each is backed up only
// when its bit changes.
bool SetFaceHidden(CrMFace* f, bool hide) {
  if (((f->flagByte & CrMFace::kHidden) != 0) == hide) return true;
  f->BackUp();
  if (CrFailed()) return false;
  if (hide)
    f->flagByte |= CrMFace::kHidden;
  else
    f->flagByte &= static_cast<uint8_t>(~CrMFace::kHidden);
  return true;
}

template <class T>
bool SetFlagHidden(T* element, uint32_t bit, bool hide) {
  if (((element->flags & bit) != 0) == hide) return true;
  if constexpr (std::is_same_v<T, CrMVertex>)
    element->Backup();
  else
    element->BackUp();
  if (CrFailed()) return false;
  if (hide)
    element->flags |= bit;
  else
    element->flags &= ~bit;
  return true;
}

void SetAllHidden(CrMMeshObj& mesh, bool hide, bool withFaces) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  if (withFaces && !ForEachIn(mesh.FaceList(), [&](CrMFace* f) { return SetFaceHidden(f, hide); })) return;
  if (!ForEachIn(mesh.LineList(), [&](CrMLine* l) { return SetFlagHidden(l, kHiddenLine, hide); })) return;
  ForEachIn(mesh.VertexList(), [&](CrMVertex* v) { return SetFlagHidden(v, kHiddenVertex, hide); });
}

}  // namespace

void ClearAllSharpness(CrMMeshObj& mesh) { ClearSharpness(mesh, false); }
void ClearSelectedSharpness(CrMMeshObj& mesh) { ClearSharpness(mesh, true); }
void SharpenAllLines(CrMMeshObj& mesh) { Sharpen(mesh, false); }
void SharpenSelectedLines(CrMMeshObj& mesh) { Sharpen(mesh, true); }

void ShowAll(CrMMeshObj& mesh) { SetAllHidden(mesh, false, true); }
void HideAll(CrMMeshObj& mesh, bool linesAndVerticesOnly) { SetAllHidden(mesh, true, !linesAndVerticesOnly); }

void HideSelection(CrMMeshObj& mesh, bool linesAndVerticesOnly) {
  mesh.BeginEdit();
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  CollectSelected(mesh, CollectMode::kSelected, linesAndVerticesOnly ? nullptr : &faces, &lines, nullptr);
  if (CrFailed()) return;
  for (CrMLine* line : lines) {
    if (!SetFlagHidden(line, kHiddenLine, true) || !SetFlagHidden(line->endA, kHiddenVertex, true) ||
        !SetFlagHidden(line->endB, kHiddenVertex, true))
      return;
  }
  for (CrMFace* f : faces)
    if (!SetFaceHidden(f, true)) return;
}

CrElementStats CountElementStats(CrMMeshObj& mesh, bool selectedOnly) {
  CrElementStats stats;
  const int32_t mark = mesh.TakeFreshMark();
  auto markGroup = [mark](CrMGroup* g) {
    if (g) g->id = mark;
  };
  ForEachIn(mesh.VertexList(), [&](CrMVertex* v) {
    if (selectedOnly && !(v->flags & CrMVertex::kSelected)) return true;
    ++stats.vertices;
    if (v->flags & CrMVertex::kOnMirrorPlane) ++stats.planeVertices;
    markGroup(v->group);
    return true;
  });
  ForEachIn(mesh.LineList(), [&](CrMLine* l) {
    if (l->flags & CrMLine::kQuadDiagonal) return true;
    if (selectedOnly && !(l->flags & CrMLine::kSelected)) return true;
    ++stats.visibleLines;
    markGroup(l->group);
    return true;
  });
  ForEachIn(mesh.FaceList(), [&](CrMFace* f) {
    if (selectedOnly && !f->AllLinesFlag80()) return true;
    ++stats.faces;
    if (f->CountHiddenLines() == 0) ++stats.plainTriangles;
    return true;
  });
  ForEachIn(mesh.GroupList(), [&](CrMGroup* g) {
    if (g->id == mark) ++stats.groupsInUse;
    return true;
  });
  return stats;
}

uint32_t FlattenedLineFlags(uint32_t flags, double normalDot) {
  const bool crease = (flags & CrMLine::kSharp) && !(flags & CrMLine::kNotCrease);
  if (normalDot > kCoplanarDot) return crease ? flags & 0xf0fffffeu : flags;
  if (normalDot < -kCoplanarDot && !crease && !(flags & CrMLine::kQuadDiagonal)) return flags | CrMLine::kSharp;
  return flags;
}

void FlattenToPlane(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>* vertices, const CrVec3& n) {
  if (!CrVecIsFinite(n)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMPtrArray<CrMVertex> all;
  if (!vertices) {
    if (!ForEachIn(mesh.VertexList(), [&](CrMVertex* v) { return all.AddOrFail(v); })) return;
    vertices = &all;
  }
  if (vertices->Count() == 0) return;
  double sum = 0.0;
  for (CrMVertex* v : *vertices) sum += CrVecDot(n, v->position);
  const double d = sum / vertices->Count();
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMVertex* v : *vertices) {
    v->BackupRing();
    if (CrFailed()) return;
    const CrVec3 p = v->position;
    v->SetRingPosition(CrVecSub(p, CrVecScale(n, CrVecDot(n, p) - d)));
  }
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMVertex* v : *vertices) {
    const bool walked = v->ForEachLine([&](CrMLine* line, CrMLine*) {
      if (line->id == mark || !line->faceAB || !line->faceBA) return true;
      line->id = mark;
      CrVec3 a, b;
      line->faceAB->GetNormal(&a);
      line->faceBA->GetNormal(&b);
      const uint32_t flags = FlattenedLineFlags(line->flags, CrVecDot(a, b));
      if (flags == line->flags) return true;
      line->BackUp();
      if (CrFailed()) return false;
      line->flags = flags;
      return true;
    });
    if (!walked || CrFailed()) return;
  }
  mesh.MarkShapeChanged();
}

namespace {

// The unit normal of the best plane: the faces' mean normal, or without faces the plane
// fitted to the vertices.
CrVec3 BestPlaneNormal(const CrMPtrArray<CrMFace>& faces, const CrMPtrArray<CrMVertex>& vertices) {
  return CrVecUnit(faces.IsEmpty() ? FitPlaneNormal(vertices) : MeanFaceNormalOffset(faces));
}

}  // namespace

void FlattenAllToPlane(CrMMeshObj& mesh, bool fit, const CrVec3& normal) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(mesh, &faces, nullptr, &vertices);
  if (CrFailed()) return;
  // The projection along the normal needs it of unit length.
  FlattenToPlane(mesh, &vertices, fit ? BestPlaneNormal(faces, vertices) : CrVecUnit(normal));
}

void FlattenSelectionToBestPlane(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(mesh, CollectMode::kSelected, &faces, &lines, &vertices);
  if (CrFailed()) return;
  if (vertices.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const CrVec3 n = BestPlaneNormal(faces, vertices);
  BackUpElements(mesh, &faces, &lines, &vertices);
  if (CrFailed()) return;
  FlattenToPlane(mesh, &vertices, n);
}

namespace {

// The twins of one build, reached through the elements' ids: a line's id is its index in
// lines, a group's id is minus one minus its index in groups (its twin made on first
// need), or the shared mark when both halves use it.
struct MirrorTwins {
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMLine> lineTwins;
  CrMPtrArray<CrMGroup> groups;
  CrMPtrArray<CrMGroup> groupTwins;
  int32_t shared = 0;
};

// The group the twin of an element of group g takes; null with the failure recorded.
CrMGroup* TwinGroup(CrMMeshObj& mesh, MirrorTwins& t, CrMGroup* g) {
  if (!g || g->id == t.shared) return g;
  const int32_t index = -1 - g->id;
  if (index < 0 || index >= t.groups.Count()) CrInternalErrorAt("MirrorPlaneAndVisibility", 1051);
  if (!t.groupTwins[index]) {
    CrMGroup* twin = mesh.NewGroup();
    if (!twin) {
      CrSetNoMemory();
      return nullptr;
    }
    twin->SetParent(g->GetParent());
    t.groupTwins[index] = twin;
  }
  return t.groupTwins[index];
}

CrMLine* TwinLine(const MirrorTwins& t, const CrMLine* l) { return t.lineTwins[l->id]; }

}  // namespace

void BuildMirroredHalf(CrMMeshObj& mesh, CrMShader* material) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  mesh.UpdateMirroredFlag();
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMFace> faces;
  MirrorTwins t;
  CollectAll(mesh, &faces, &t.lines, &vertices);
  if (CrFailed()) return;
  for (CrMVertex* v : vertices) {
    if (!(v->flags & CrMVertex::kOnMirrorPlane) && v->ringNext == v) continue;
    mesh.TouchVertexNeighbourhood(v);
    if (CrFailed()) return;
  }
  mesh.SpreadMirrorFlags();
  mesh.SetMirrored(0);
  // Groups: every one is backed up and numbered; the trees of the plane's groups are
  // shared.
  if (!ForEachIn(mesh.GroupList(), [&](CrMGroup* g) {
        g->BackUp();
        if (CrFailed() || !t.groups.AddOrFail(g) || !t.groupTwins.AddOrFail(nullptr)) return false;
        g->id = -t.groups.Count();
        return true;
      }))
    return;
  mesh.TouchRevision();
  t.shared = mesh.GetRevision();
  for (CrMVertex* v : vertices)
    if ((v->flags & CrMVertex::kOnMirrorPlane) && v->group) CollectGroupTree(mesh, v->group, nullptr);
  for (CrMLine* l : t.lines)
    if (l->BothEndsOnMirrorPlane() && l->group) CollectGroupTree(mesh, l->group, nullptr);
  mesh.TouchRevision();
  if (CrFailed()) return;
  // Vertices, each twin reached through the scratch link.
  for (CrMVertex* v : vertices) {
    CrMVertex* twin = mesh.NewVertexAt({-v->position.x, v->position.y, v->position.z});
    if (!twin) {
      CrSetNoMemory();
      return;
    }
    v->CopyAttributesTo(twin);
    twin->group = TwinGroup(mesh, t, v->group);
    if (CrFailed()) return;
    v->EditWork().scratchLink = twin;
    if (v->flags & CrMVertex::kOnMirrorPlane) v->JoinRing(twin);
  }
  // Lines: made alone at their ends first, then given the mirrored wings.
  for (int32_t i = 0; i < t.lines.Count(); ++i) {
    CrMLine* l = t.lines[i];
    l->id = i;
    CrMLine* twin = mesh.NewLineBetween(l->endA->Work().scratchLink, l->endB->Work().scratchLink, nullptr, nullptr,
                                        nullptr, nullptr);
    if (!twin || !t.lineTwins.AddOrFail(twin)) {
      if (!twin) CrSetNoMemory();
      return;
    }
    l->CopyAttributesTo(twin);
    twin->group = TwinGroup(mesh, t, l->group);
    if (CrFailed()) return;
  }
  for (CrMLine* l : t.lines) {
    CrMLine* twin = TwinLine(t, l);
    twin->wingBeforeA = TwinLine(t, l->wingAfterA);
    twin->wingAfterA = TwinLine(t, l->wingBeforeA);
    twin->wingAfterB = TwinLine(t, l->wingBeforeB);
    twin->wingBeforeB = TwinLine(t, l->wingAfterB);
  }
  // The groups nothing made a twin for yet get theirs; the twins hang under the twins of
  // their parents.
  for (CrMGroup* g : t.groups) {
    TwinGroup(mesh, t, g);
    if (CrFailed()) return;
  }
  for (int32_t i = 0; i < t.groups.Count(); ++i) {
    CrMGroup* twin = t.groupTwins[i];
    if (!twin || !twin->GetParent()) continue;
    twin->SetParent(TwinGroup(mesh, t, twin->GetParent()));
  }
  // Faces off the plane, each twin running the other way.
  for (CrMFace* f : faces) {
    if (f->IsOnMirrorPlane()) continue;
    CrMLine* sides[3];
    f->GetLines(sides);
    CrMLine* t0 = TwinLine(t, sides[0]);
    CrMLine* t1 = TwinLine(t, sides[1]);
    CrMLine* t2 = TwinLine(t, sides[2]);
    if (!CrMFace::CanCloseFace(t0, t2, t1)) CrInternalErrorAt("MirrorPlaneAndVisibility", 1161);
    CrMFace* twin = mesh.NewFaceFromLines(t0, t2, t1, material ? material : f->GetShader());
    if (!twin) {
      CrSetNoMemory();
      return;
    }
    twin->flagByte = f->flagByte;
    if (f->texCoords && twin->texCoords) {
      const double* uv = f->texCoords->uv;
      const double swapped[6] = {uv[2], uv[3], uv[0], uv[1], uv[4], uv[5]};
      twin->SetTexCoords(swapped);
    }
  }
  // The coincident rings off the plane are mirrored too.
  for (CrMVertex* v : vertices)
    if (!(v->flags & CrMVertex::kOnMirrorPlane) && v->ringNext != v)
      v->Work().scratchLink->JoinRing(v->ringNext->Work().scratchLink);
  // The plane's marks go; with a material they stay behind as the marks of a former plane.
  CrMPtrArray<CrMVertex> allVertices;
  CrMPtrArray<CrMLine> allLines;
  CollectAll(mesh, nullptr, &allLines, &allVertices);
  if (CrFailed()) return;
  if (material)
    for (CrMLine* l : allLines)
      if (l->BothEndsOnMirrorPlane()) l->flags |= kFormerPlaneLine;
  for (CrMVertex* v : allVertices) {
    v->ClearScratchLink();
    if (!(v->flags & CrMVertex::kOnMirrorPlane)) continue;
    v->flags &= ~CrMVertex::kOnMirrorPlane;
    if (material) v->flags |= kFormerPlaneVertex;
  }
  // The line indices leave the ids; the stamp goes above them.
  if (mesh.GetRevision() <= t.lines.Count()) mesh.SetRevision(t.lines.Count() + 1);
  TidyVerticesAndLines(mesh, &allVertices, &allLines);
  mesh.MarkShapeChanged();
}

void RemoveShaderFacesAtPlane(CrMMeshObj& mesh, CrMShader* material) {
  if (!material) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  CrMPtrArray<CrMFace> faces;
  if (CrFailed() ||
      !ForEachIn(mesh.FaceList(), [&](CrMFace* f) { return f->GetShader() != material || faces.AddOrFail(f); }))
    return;
  BackUpNeighbourhoods(mesh, &faces, nullptr, nullptr);
  if (CrFailed()) return;
  for (CrMFace* f : faces) f->Remove(CrLoneLine::kRemoveWithEnds);
  if (!ForEachIn(mesh.VertexList(), [&](CrMVertex* v) {
        if (!(v->flags & kFormerPlaneVertex)) return true;
        v->Backup();
        if (CrFailed()) return false;
        v->flags = (v->flags & ~kFormerPlaneVertex) | CrMVertex::kOnMirrorPlane;
        v->SetPosition(v->position);
        return true;
      }))
    return;
  if (!ForEachIn(mesh.LineList(), [&](CrMLine* l) {
        if (!(l->flags & kFormerPlaneLine)) return true;
        l->BackUp();
        if (CrFailed()) return false;
        l->flags &= ~kFormerPlaneLine;
        return true;
      }))
    return;
  mesh.UpdateMirroredFlag();
  mesh.MarkShapeChanged();
}

namespace {

bool HasFacesOnBothSides(const CrMLine* l) { return l->faceAB && l->faceBA; }
bool IsBorderLine(const CrMLine* l) { return (l->faceAB != nullptr) != (l->faceBA != nullptr); }

// A loop of three round a lone triangle is that triangle's own outline: filling it would
// lay a second face on the same corners.
bool IsOutlineOfAFace(int32_t n, CrMVertex* const* corners) {
  if (n != 3) return false;
  CrMPtrArray<CrMFace> faces;
  corners[0]->CollectFaces(&faces);
  for (CrMFace* f : faces) {
    CrMVertex* c[3];
    f->GetVertices(c);
    const bool has1 = c[0] == corners[1] || c[1] == corners[1] || c[2] == corners[1];
    const bool has2 = c[0] == corners[2] || c[1] == corners[2] || c[2] == corners[2];
    if (has1 && has2) return true;
  }
  return false;
}

// A line between two selected faces that nothing else runs beside.
bool IsInnerSelectedLine(CrMLine* l) {
  return (l->flags & CrMLine::kSelected) && HasFacesOnBothSides(l) && l->faceAB->AllLinesFlag80() &&
         l->faceBA->AllLinesFlag80() && !l->HasTwinLine();
}

}  // namespace

void DeleteSelectedFacesAndInnerLines(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> selected;
  CollectSelected(mesh, CollectMode::kSelected, &faces, &selected, nullptr);
  if (CrFailed()) return;
  if (faces.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMPtrArray<CrMLine> inner;
  CrMPtrArray<CrMLine> outline;
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMLine* l : selected)
    if (IsInnerSelectedLine(l) && !inner.AddOrFail(l)) return;
  for (CrMLine* l : inner) l->id = mark;
  for (CrMFace* f : faces) {
    CrMLine* sides[3];
    f->GetLines(sides);
    for (CrMLine* s : sides) {
      if (s->id == mark) continue;
      s->id = mark;
      if (!outline.AddOrFail(s)) return;
    }
  }
  BackUpNeighbourhoods(mesh, &faces, &inner, nullptr);
  if (CrFailed()) return;
  for (CrMFace* f : faces) f->Remove(CrLoneLine::kKeep);
  for (CrMLine* l : inner)
    if (CrIsLiveElement(l)) l->Remove(CrLoneVertex::kRemoveWithPartner);
  // What the removal left: a faceless line beside faces at an end would leave that end's
  // fan half open and half loose, and half a quad is a triangle.
  for (CrMLine* l : outline) {
    if (!CrIsLiveElement(l)) continue;
    if (!l->HasFace()) {
      if (l->endA->FaceMix() == 2 || l->endB->FaceMix() == 2) l->Remove(CrLoneVertex::kRemoveWithPartner);
    } else if ((l->flags & CrMLine::kQuadDiagonal) && !HasFacesOnBothSides(l)) {
      l->flags &= ~CrMLine::kQuadDiagonal;
    }
  }
  // A loose line may have been kept at a vertex whose faced lines all went afterwards.
  for (CrMLine* l : outline) {
    if (!CrIsLiveElement(l) || l->HasFace()) continue;
    if (l->endA->FaceMix() == 2 || l->endB->FaceMix() == 2) l->Remove(CrLoneVertex::kRemoveWithPartner);
  }
  mesh.MarkShapeChanged();
}

void FillSelectedBorderLoops(CrMMeshObj& mesh) {
  if (!mesh.HasSelectedVertex()) return;
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMLine> selected;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &selected, nullptr);
  if (CrFailed()) return;
  // The loops found, one after the other, and their lengths.
  CrMPtrArray<CrMVertex> corners;
  CrMArray<int32_t> lengths;
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMLine* first : selected) {
    if (first->id == mark || !IsBorderLine(first)) continue;
    first->id = mark;
    // Against the face along the first line: a face AB runs A to B, so the fill runs B to A.
    CrMVertex* start = first->faceAB ? first->endB : first->endA;
    CrMVertex* at = first->OtherEnd(start);
    const int32_t begin = corners.Count();
    if (!corners.AddOrFail(start)) return;
    bool closed = false;
    bool onPlane = (start->flags & CrMVertex::kOnMirrorPlane) != 0;
    for (int32_t budget = selected.Count(); budget > 0; --budget) {
      if (at == start) {
        closed = true;
        break;
      }
      if (!corners.AddOrFail(at)) return;
      onPlane = onPlane || (at->flags & CrMVertex::kOnMirrorPlane);
      CrMLine* next = nullptr;
      at->ForEachLine([&](CrMLine* e, CrMLine*) {
        if (e->id == mark || !(e->flags & CrMLine::kSelected) || !IsBorderLine(e)) return true;
        next = e;
        return false;
      });
      if (CrFailed() || !next) break;
      next->id = mark;
      at = next->OtherEnd(at);
    }
    const int32_t n = corners.Count() - begin;
    if (closed && !onPlane && n >= 3 && n <= kMaxFillPolygonCorners && CanFillPolygon(n, corners.Data() + begin) &&
        !IsOutlineOfAFace(n, corners.Data() + begin)) {
      if (!lengths.AddOrFail(n)) return;
    } else {
      while (corners.Count() > begin) corners.RemoveAt(corners.Count() - 1);
    }
  }
  if (lengths.IsEmpty()) return;
  CrMShader* material = CurrentShader(mesh, 0);
  if (!material || CrFailed()) {
    if (!CrErrorSet()) CrSetNoMemory();
    return;
  }
  int32_t begin = 0;
  for (int32_t n : lengths) {
    // A loop filled before may have closed a side this one needed.
    if (CanFillPolygon(n, corners.Data() + begin)) FillPolygon(mesh, n, corners.Data() + begin, material, false);
    // A loop without an ear (its corners in a line or on one point) is left as it is:
    // the fill changed nothing, and the other loops still get their faces.
    if (CrFailed() && gEngineError.errorKind == kCrErrInternal) {
      CrClearError();
      CrSetNotice(kCrNoticeDeclined);
    }
    if (CrFailed()) return;
    begin += n;
  }
}

namespace {

// Backs up round the face and removes it keeping its lines (its corners split where their
// fans fall apart); its corners are appended.
bool RemoveFaceKeepingLines(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMVertex>* corners) {
  if (!CrIsLiveElement(face)) return true;
  CrMVertex* c[3];
  face->GetVertices(c);
  face->BackUp();
  if (CrFailed()) return false;
  for (CrMVertex* v : c)
    if (TouchRingStars(mesh, v) == kCrStateFailed || !corners->AddOrFail(v)) return false;
  return RemoveFaceKeepLines(mesh, face) != kCrStateFailed;
}

}  // namespace

void DeleteElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                    const CrMPtrArray<CrMVertex>* vertices) {
  if (!faces && !lines && !vertices) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMVertex> touchedVertices;
  CrMPtrArray<CrMLine> touchedLines;
  bool facesRemoved = false;
  if (faces) {
    const int32_t mark = mesh.TakeFreshMark();
    for (CrMFace* f : *faces) {
      if (!CrIsLiveElement(f)) continue;
      CrMLine* sides[3];
      f->GetLines(sides);
      for (CrMLine* s : sides) {
        if (s->id == mark) continue;
        s->MarkTwinsWithId(mark, &touchedLines);
        if (CrFailed()) return;
      }
      if (!RemoveFaceKeepingLines(mesh, f, &touchedVertices)) return;
      facesRemoved = true;
    }
    if (lines) {
      for (CrMLine* l : *lines) {
        if (!CrIsLiveElement(l) || l->HasFace()) continue;
        TouchRingStars(mesh, l->endA);
        TouchRingStars(mesh, l->endB);
        if (CrFailed() || !touchedVertices.AddOrFail(l->endA) || !touchedVertices.AddOrFail(l->endB)) return;
        l->Remove(CrLoneVertex::kRemoveWithPartner);
      }
    }
  } else if (lines) {
    for (CrMLine* l : *lines) {
      if (!CrIsLiveElement(l)) continue;
      for (int32_t side = 0; side < 2; ++side) {
        CrMFace* f = side == 0 ? l->faceAB : l->faceBA;
        if (!f) continue;
        CrMFace* partner = nullptr;
        CrMLine* ring[5];
        CrMVertex* corners[4];
        const int32_t n = CrGetFacePolygon(f, &partner, ring, corners, nullptr, nullptr, nullptr);
        if (!RemoveFaceKeepingLines(mesh, f, &touchedVertices)) return;
        facesRemoved = true;
        if (n == 4) {
          if (partner && !RemoveFaceKeepingLines(mesh, partner, &touchedVertices)) return;
          if (CrIsLiveElement(ring[4]) && !ring[4]->HasFace()) ring[4]->Remove(CrLoneVertex::kRemove);
        }
        for (int32_t i = 0; i < n; ++i)
          if (CrIsLiveElement(corners[i]) && !touchedVertices.AddOrFail(corners[i])) return;
      }
      if (!CrIsLiveElement(l)) continue;
      TouchRingStars(mesh, l->endA);
      TouchRingStars(mesh, l->endB);
      if (CrFailed() || !touchedVertices.AddOrFail(l->endA) || !touchedVertices.AddOrFail(l->endB)) return;
      l->Remove(CrLoneVertex::kRemoveWithPartner);
    }
  } else {
    for (CrMVertex* v : *vertices) {
      if (!CrIsLiveElement(v) || v->ringNext != v || v->lineCount != 2) continue;
      CrMLine *a = nullptr, *b = nullptr;
      v->FirstLines(&a, &b);
      if (!a || !b || a->HasFace() || b->HasFace()) continue;
      if (CollapseShortestLineAt(mesh, v) == kCrStateFailed) return;
    }
  }
  // Only what is still in the mesh is tidied.
  CrMPtrArray<CrMVertex> liveVertices;
  CrMPtrArray<CrMLine> liveLines;
  for (CrMVertex* v : touchedVertices)
    if (CrIsLiveElement(v) && !liveVertices.AddOrFail(v)) return;
  for (CrMLine* l : touchedLines)
    if (CrIsLiveElement(l) && !liveLines.AddOrFail(l)) return;
  TidyVerticesAndLines(mesh, &liveVertices, &liveLines);
  if (CrFailed()) return;
  // A quad that lost one of its triangles is a triangle: its diagonal shows.
  ShowOpenDiagonals(mesh, touchedLines);
  if (CrFailed()) return;
  if (facesRemoved) PurgeShaders(mesh, false);
  if (CrFailed()) return;
  mesh.UpdateMirroredFlag();
  mesh.MarkShapeChanged();
}
