// Splits and flips (see LineSplitsAndFlips.h). The names of a line's neighbourhood are
// those of Collapse.cpp: face 1 = faceAB runs A to B with sides wing A1 (wingBeforeA) and
// wing B1 (wingAfterB); face 2 = faceBA runs B to A with sides wing A2 (wingAfterA) and
// wing B2 (wingBeforeB).
//
// Each operation settles everything that could refuse before the first element changes,
// so that a refusal leaves the mesh as it was.
#include "engine/modeling/construction/LineSplitsAndFlips.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/modeling/attributes/FaceMaterials.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"

namespace {

constexpr const char* kSource = "CrMMeshObjPr";

// Report codes of this file's internal errors: fixed numbers that identify the report
// and must not change when the file is edited.
constexpr int kReportSplitNoEndAtVertex = 412;

// The corner of face that is neither end of line; null when the face has no such corner
// or more than one.
CrMVertex* FarCorner(const CrMFace* face, const CrMLine* line) {
  CrMVertex* corners[3];
  face->GetVertices(corners);
  CrMVertex* far = nullptr;
  for (CrMVertex* c : corners) {
    if (line->HasEnd(c)) continue;
    if (far) return nullptr;
    far = c;
  }
  return far;
}

bool HasLinkedLines(const CrMFace* face) { return face && face->Work().linkList && face->Work().linkList->Count() > 0; }

// The texture coordinates of a face's corners by vertex, read before the face goes.
struct CornerUVs {
  const CrMVertex* vertex[3] = {};
  double u[3] = {};
  double v[3] = {};
  bool textured = false;

  explicit CornerUVs(const CrMFace* face) {
    textured = face->HasTexture();
    CrMVertex* corners[3];
    face->GetVertices(corners);
    for (int32_t i = 0; i < 3; ++i) {
      vertex[i] = corners[i];
      corners[i]->GetUVInFace(face, &u[i], &v[i]);
    }
  }
  bool Find(const CrMVertex* at, double* outU, double* outV) const {
    for (int32_t i = 0; i < 3; ++i)
      if (vertex[i] == at) {
        *outU = u[i];
        *outV = v[i];
        return true;
      }
    return false;
  }
};

// ---- line split ----

// What SplitLineAt needs to know of a line before it changes anything.
struct LineSplitPlan {
  CrVec3 place{};
  bool refused = true;
};

LineSplitPlan PlanLineSplit(const CrMLine* line, const CrVec3& point) {
  LineSplitPlan plan;
  const CrVec3 a = line->endA->position;
  const CrVec3 along = CrVecSub(line->endB->position, a);
  const double length = CrVecLength(&along);
  const CrVec3 direction = CrVecUnit(along);
  const double s = CrVecDot(CrVecSub(point, a), direction);
  // A point that is not a number is outside as well.
  if (!(s >= 0.0 && s <= length)) return plan;
  // The solid boolean operation's lines inside a face and vertices on a line hang on the
  // elements a split would replace.
  if (line->Work().faceLink || line->Work().attached || HasLinkedLines(line->faceAB) || HasLinkedLines(line->faceBA))
    return plan;
  CrMVertex* far1 = line->faceAB ? FarCorner(line->faceAB, line) : nullptr;
  CrMVertex* far2 = line->faceBA ? FarCorner(line->faceBA, line) : nullptr;
  if ((line->faceAB && !far1) || (line->faceBA && !far2)) return plan;
  // Two faces on the same three corners would give two lines from the new vertex to it.
  if (far1 && far1 == far2) return plan;
  plan.place = CrVecAdd(a, CrVecScale(direction, s));
  plan.refused = false;
  return plan;
}

// A face of the split line as it was: its far corner, material, group, wings and corner
// coordinates, and whether it is the tracked face.
struct RemovedFace {
  CrMFace* face = nullptr;
  CrMVertex* far = nullptr;
  CrMShader* material = nullptr;
  CrMGroup* group = nullptr;
  bool tracked = false;
};

void SplitLineAtChecked(CrMMeshObj& mesh, CrMLine* line, const CrVec3& place, CrMVertex** newVertex,
                        CrMLine** newLine) {
  CrMVertex* a = line->endA;
  CrMVertex* b = line->endB;
  CrMLine* const wingA1 = line->wingBeforeA;
  CrMLine* const wingB1 = line->wingAfterB;
  CrMLine* const wingA2 = line->wingAfterA;
  CrMLine* const wingB2 = line->wingBeforeB;

  TouchLineAndWings(mesh, line);
  if (CrFailed()) return;
  for (CrMFace* f : {line->faceBA, line->faceAB}) {
    if (!f) continue;
    TouchFace(mesh, f);
    if (CrFailed()) return;
  }

  // The new corner's coordinates in each face lie between A's and B's as the point lies
  // between them on the line.
  const CrVec3 along = CrVecSub(b->position, a->position);
  const double length2 = CrVecDot(along, along);
  const double t = length2 > 0.0 ? CrVecDot(CrVecSub(place, a->position), along) / length2 : 0.0;

  RemovedFace removed[2];  // the second face, then the first
  CrMFace* faces[2] = {line->faceBA, line->faceAB};
  const int32_t trackedId = mesh.GetSelectState();
  struct Uv {
    double u[3], v[3];  // A, B, far corner
  } uvs[2] = {};
  bool textured[2] = {false, false};
  for (int32_t i = 0; i < 2; ++i) {
    CrMFace* f = faces[i];
    if (!f) continue;
    const CornerUVs corners(f);
    removed[i] = {f, FarCorner(f, line), f->GetShader(), f->GetGroup(), trackedId >= 0 && f->GetId() == trackedId};
    textured[i] = corners.textured;
    corners.Find(a, &uvs[i].u[0], &uvs[i].v[0]);
    corners.Find(b, &uvs[i].u[1], &uvs[i].v[1]);
    corners.Find(removed[i].far, &uvs[i].u[2], &uvs[i].v[2]);
  }
  for (RemovedFace& r : removed)
    if (r.face) r.face->Remove(CrLoneLine::kKeep);

  CrMVertex* w = mesh.NewVertexAt(place);
  if (!w) return;
  if ((a->flags & CrMVertex::kOnMirrorPlane) && (b->flags & CrMVertex::kOnMirrorPlane)) {
    w->flags |= CrMVertex::kOnMirrorPlane;
    w->SetPosition(place);
  }
  w->group = line->group;
  CrMLine* n = mesh.NewLineFindWings(w, line);
  if (!n) return;
  line->CopyAttributesTo(n);

  for (int32_t i = 0; i < 2; ++i) {
    const RemovedFace& r = removed[i];
    if (!r.face) continue;
    CrMLine* cut;
    CrMFace* halves[2];
    if (i == 0) {
      // Face 2 ran B, A, far: now B, w, far and w, A, far.
      cut = mesh.NewLineBetween(w, r.far, n, line, wingB2, wingA2);
      if (!cut) return;
      cut->group = r.group;
      halves[0] = mesh.NewFaceFromLines(n, cut, wingB2, r.material);
      if (!halves[0]) return;
      halves[1] = mesh.NewFaceFromLines(line, wingA2, cut, r.material);
      if (!halves[1]) return;
    } else {
      // Face 1 ran A, B, far: now A, w, far and w, B, far.
      cut = mesh.NewLineBetween(w, r.far, line, n, wingA1, wingB1);
      if (!cut) return;
      cut->group = r.group;
      halves[0] = mesh.NewFaceFromLines(line, cut, wingA1, r.material);
      if (!halves[0]) return;
      halves[1] = mesh.NewFaceFromLines(n, wingB1, cut, r.material);
      if (!halves[1]) return;
    }
    if (textured[i]) {
      const Uv& uv = uvs[i];
      for (CrMFace* half : halves) {
        a->SetUVInFace(half, uv.u[0], uv.v[0]);
        b->SetUVInFace(half, uv.u[1], uv.v[1]);
        r.far->SetUVInFace(half, uv.u[2], uv.v[2]);
        w->SetUVInFace(half, uv.u[0] + t * (uv.u[1] - uv.u[0]), uv.v[0] + t * (uv.v[1] - uv.v[0]));
      }
    }
    if (r.tracked)
      for (CrMFace* half : halves)
        if (!mesh.StoredFaces()->AddOrFail(half)) return;
  }
  if (newVertex) *newVertex = w;
  if (newLine) *newLine = n;
}

}  // namespace

// ---- flip ----

void FlipLine(CrMMeshObj& mesh, CrMLine* line) {
  CrMFace* first = line->faceAB;
  CrMFace* second = line->faceBA;
  if (!first && !second) {
    CrSetError(kCrErrInternal);
    return;
  }
  // Turning a border line would only take its face away.
  if (!first || !second || HasLinkedLines(first) || HasLinkedLines(second)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMVertex* a = line->endA;
  CrMVertex* b = line->endB;
  CrMVertex* far1 = FarCorner(first, line);
  CrMVertex* far2 = FarCorner(second, line);
  if (!far1 || !far2 || far1 == far2) {
    CrSetError(kCrErrInternal);
    return;
  }
  if (far1->FindLineTo(far2)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  if (CrFailed()) return;

  TouchFace(mesh, first);
  if (CrFailed()) return;
  TouchFace(mesh, second);
  if (CrFailed()) return;

  // Face 1 ran A, B, far 1 and face 2 ran B, A, far 2. The new faces run B, far 1, far 2
  // and A, far 2, far 1, each corner keeping the coordinates it had in the face it came
  // from when both faces share one textured material.
  CrMShader* material = second->GetShader();
  const bool keepUVs = first->GetShader() == material && first->HasTexture();
  const CornerUVs uv1(first);
  const CornerUVs uv2(second);
  double newSecond[6] = {};
  double newFirst[6] = {};
  uv2.Find(b, &newSecond[0], &newSecond[1]);
  uv1.Find(far1, &newSecond[2], &newSecond[3]);
  uv2.Find(far2, &newSecond[4], &newSecond[5]);
  uv1.Find(a, &newFirst[0], &newFirst[1]);
  uv2.Find(far2, &newFirst[2], &newFirst[3]);
  uv1.Find(far1, &newFirst[4], &newFirst[5]);

  // The outer sides stay with their attributes; only the diagonal goes.
  first->Remove(CrLoneLine::kKeep);
  second->Remove(CrLoneLine::kKeep);
  line->Remove(CrLoneVertex::kKeep);
  CrMFace* turnedSecond = mesh.NewFaceFromVertices(b, far1, far2, material);
  if (!turnedSecond) return;
  CrMFace* turnedFirst = mesh.NewFaceFromVertices(a, far2, far1, material);
  if (!turnedFirst) return;
  if (!keepUVs) return;
  // The coordinates go to the corners in the order the new faces run.
  struct Turned {
    CrMFace* face;
    const CrMVertex* corners[3];
    const double* uv;
  };
  const Turned turned[2] = {{turnedSecond, {b, far1, far2}, newSecond}, {turnedFirst, {a, far2, far1}, newFirst}};
  for (const Turned& t : turned) {
    CrMVertex* corners[3];
    t.face->GetVertices(corners);
    double ordered[6] = {};
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j)
        if (corners[i] == t.corners[j]) {
          ordered[2 * i] = t.uv[2 * j];
          ordered[2 * i + 1] = t.uv[2 * j + 1];
        }
    t.face->SetTexCoords(ordered);
    if (CrFailed()) return;
  }
}

// ---- line splits ----

void SplitLineAt(CrMMeshObj& mesh, CrMLine* line, const CrVec3& point, CrMVertex** newVertex, CrMLine** newLine) {
  if (newVertex) *newVertex = nullptr;
  if (newLine) *newLine = nullptr;
  const LineSplitPlan plan = PlanLineSplit(line, point);
  if (plan.refused) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  SplitLineAtChecked(mesh, line, plan.place, newVertex, newLine);
}

void SplitLineRingsAt(CrMMeshObj& mesh, CrMLine* line, const CrVec3& point, CrMVertex** newVertex, CrMLine** newLine) {
  if (newVertex) *newVertex = nullptr;
  if (newLine) *newLine = nullptr;
  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  if (CrFailed()) return;
  // Every twin is checked before the first is split, so that no seam is split on one
  // side only.
  for (CrMLine* twin : twins)
    if (PlanLineSplit(twin, point).refused) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  CrMVertex* previous = nullptr;
  for (int32_t i = 0; i < twins.Count(); ++i) {
    CrMLine* twin = twins.GetAt(i);
    CrMVertex* w = nullptr;
    CrMLine* n = nullptr;
    SplitLineAtChecked(mesh, twin, PlanLineSplit(twin, point).place, &w, &n);
    if (CrErrorSet()) return;
    if (i == 0) {
      if (newVertex) *newVertex = w;
      if (newLine) *newLine = n;
    }
    if (previous) w->JoinRing(previous);
    previous = w;
  }
}

// ---- vertex split ----

namespace {

bool IsOpenLine(const CrMLine* line) { return !(line->flags & kClosedBorderLine) && (!line->faceAB || !line->faceBA); }

CrMShader* AnyFaceMaterial(const CrMLine* line) {
  if (line->faceAB) return line->faceAB->GetShader();
  if (line->faceBA) return line->faceBA->GetShader();
  return nullptr;
}

// Takes the face away from the slot of line that holds it.
void ClearFaceSlot(CrMLine* line, const CrMFace* face) {
  if (line->faceAB == face) line->faceAB = nullptr;
  if (line->faceBA == face) line->faceBA = nullptr;
}

}  // namespace

void SplitVertex(CrMMeshObj& mesh, CrMVertex* v, CrMLine* l1, CrMLine* l2, CrMVertex** newVertex, CrMLine** newLine) {
  if (newVertex) *newVertex = nullptr;
  if (newLine) *newLine = nullptr;
  if (!CrIsLiveElement(v) || !CrIsLiveElement(l1) || !CrIsLiveElement(l2) || l1 == l2 || !l1->HasEnd(v) ||
      !l2->HasEnd(v)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const bool open1 = IsOpenLine(l1);
  const bool open2 = IsOpenLine(l2);
  if (open1 && open2) return;
  CrMVertex* far1 = l1->OtherEnd(v);
  CrMVertex* far2 = l2->OtherEnd(v);
  // The lines that follow l2 round v up to l1 go to the new vertex.
  CrMPtrArray<CrMLine> moved;
  bool reached = false;
  for (CrMLine* e = l2->FacePredecessorAt(v); e != l2; e = e->FacePredecessorAt(v)) {
    if (e == l1) {
      reached = true;
      break;
    }
    if (moved.Count() > v->lineCount || !moved.AddOrFail(e)) break;
  }
  if (CrFailed()) return;
  if (!reached || far1 == far2) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  // The face running along l1 into v and the one running along l2 away from v.
  CrMFace* given1 = l1->OtherFaceAt(v);
  CrMFace* given2 = l2->FaceAt(v);
  if (HasLinkedLines(given1) || HasLinkedLines(given2)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMShader* material1 = AnyFaceMaterial(l1);
  CrMShader* material2 = AnyFaceMaterial(l2);
  if (!material1) material1 = material2;
  if (!material2) material2 = material1;
  if (!material1) material1 = material2 = CurrentShader(mesh, 0);
  if (!material1) return;
  // The sides of the given-up faces that meet l1 at far1 and l2 at far2.
  CrMLine* side1 = l1->FacePredecessorAt(far1);
  CrMLine* side2 = l2->FaceSuccessorAt(far2);

  for (CrMVertex* touched : {v, far1, far2}) {
    TouchVertexStar(mesh, touched);
    if (CrFailed()) return;
  }

  CrMVertex* w = mesh.NewVertexAt(v->position);
  if (!w) return;
  for (uint32_t flag : {CrMVertex::kOnMirrorPlane, kMirrorStepVertex})
    if ((v->flags & flag) && !((far1->flags & flag) && (far2->flags & flag))) w->flags |= flag;
  w->SetPosition(v->position);
  w->group = v->group;

  if (given1) ClearFaceSlot(l1, given1);
  if (given2) ClearFaceSlot(l2, given2);
  v->firstLine = l1;
  for (CrMLine* e : moved) {
    v->DetachLine(e, CrLoneVertex::kKeep);
    if (e->endA == v)
      e->endA = w;
    else if (e->endB == v)
      e->endB = w;
    else
      CrInternalErrorAt(kSource, kReportSplitNoEndAtVertex);
    w->firstLine = e;
    ++w->lineCount;
  }
  CrMLine* firstMoved = moved.Count() > 0 ? moved.GetAt(0) : nullptr;
  CrMLine* lastMoved = moved.Count() > 0 ? moved.GetAt(moved.Count() - 1) : nullptr;
  CrMLine* e1 = mesh.NewLineBetween(w, far1, firstMoved, lastMoved, l1, side1);
  if (!e1) return;
  CrMLine* e2 = mesh.NewLineBetween(w, far2, firstMoved ? firstMoved : e1, e1, side2, l2);
  if (!e2) return;
  CrMLine* e3 = mesh.NewLineBetween(w, v, e2, e1, l2, l1);
  if (!e3) return;
  if (w->flags & kMirrorStepVertex) {
    e3->flags |= kMirrorStepLine;
    if (far1->flags & kMirrorStepVertex) e1->flags |= kMirrorStepLine;
    if (far2->flags & kMirrorStepVertex) e2->flags |= kMirrorStepLine;
  }
  if (l2->flags & kClosedBorderLine) e2->flags |= kClosedBorderLine;
  if (l1->flags & kClosedBorderLine) e1->flags |= kClosedBorderLine;

  // The given-up faces run along e1 into w and along e2 away from w.
  if (given1) {
    e1->faceBA = given1;
    if (given1->firstLine == l1) given1->firstLine = e1;
  }
  if (given2) {
    e2->faceAB = given2;
    if (given2->firstLine == l2) given2->firstLine = e2;
  }
  CrMFace* wedge1 = mesh.NewFaceFromLines(l1, e3, e1, material1);
  if (!wedge1) return;
  CrMFace* wedge2 = mesh.NewFaceFromLines(l2, e2, e3, material2);
  if (!wedge2) return;
  if (open1) wedge1->Remove(CrLoneLine::kRemoveKeepEnds);
  if (open2) wedge2->Remove(CrLoneLine::kRemoveKeepEnds);
  mesh.MarkShapeChanged();

  w->CheckConsistency(1);
  if (CrIsLiveElement(e3)) e3->Verify(1);
  for (CrMLine* e : {e1, e2})
    if (CrIsLiveElement(e)) e->Verify(1);
  w->ForEachLine([&](CrMLine* e, CrMLine*) {
    if (CrMFace* f = e->FaceAt(w)) f->Verify(1);
    return true;
  });
  if (newVertex) *newVertex = w;
  if (newLine) *newLine = CrIsLiveElement(e3) ? e3 : nullptr;
}
