// The bone object's body editing tools: selections by colour, the walks along control
// lines and bone chains, the rebinding of moved body vertices, and the small geometric
// tests the body tools share.
#include <algorithm>
#include <cmath>

#include "engine/base/CrMGeometry.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BodyEditing.h"
#include "engine/bone/BodyTrace.h"
#include "engine/bone/BoneBinding.h"
#include "engine/bone/BoneEditPass.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/LineStyle.h"

namespace {

enum ColourClass : int32_t { kRed = 1, kMagenta = 4, kCyan = 6, kYellow = 8 };
constexpr int32_t kBackedUp = 5;  // edit state of an element changed in the open step
constexpr double kMinFront = 0.2;
// Vertex ids while the face trace gathers: not met, and a corner of a magenta face.
constexpr int32_t kUnstamped = 0;
constexpr int32_t kGathered = 1;
// How much of its placing a magenta vertex off the trunk keeps against its skinned point.
constexpr double kFaceSmoothing = 0.5;
constexpr double kClearanceLimit = 0.9797958971132712;  // sqrt(1 - 0.2^2)

void SelectLineAndEnds(CrMLine* line) {
  line->flags |= CrMLine::kSelected;
  line->endA->flags |= CrMVertex::kSelected;
  line->endB->flags |= CrMVertex::kSelected;
}

// The other line at joint when exactly two lines meet there.
CrMLine* OtherOfTwo(const CrMLine* line, const CrMVertex* joint) {
  if (!joint || joint->lineCount != 2) return nullptr;
  CrMLine* other = nullptr;
  joint->ForEachLine([&](CrMLine* l, CrMLine*) {
    if (l != line) other = l;
    return other == nullptr;
  });
  return other;
}

bool ShareJoint(const CrMLine* a, const CrMLine* b) { return a->HasEnd(b->endA) || a->HasEnd(b->endB); }

}  // namespace

void BendBackCorrection(const CrVec3& a, const CrVec3& n, const CrVec3& b, CrVec3* v) {
  if (CrVecLength(v) < 1e-8) return;
  const CrVec3 m = CrVecScale(CrVecUnit(n), -1.0);
  const CrVec3 d = CrVecSub(b, a);
  if (CrVecDot(CrVecUnit(d), m) < kMinFront) return;
  const double length = CrVecLength(&d);
  const CrVec3 e = CrVecSub(CrVecAdd(b, *v), a);
  if (CrVecDot(CrVecUnit(e), m) < 0.0) return;
  const double h = CrVecDot(CrVecUnit(*v), e);
  const double clearance = h <= length * kClearanceLimit ? std::sqrt(length * length - h * h) : length * kMinFront;
  *v = CrVecAdd(*v, CrVecScale(m, clearance - CrVecDot(d, m)));
}

void CollectControlVertices(CrMBoneObj& skeleton, int32_t stamp, CrMVertex* vertex, CrMPtrArray<CrMVertex>* out) {
  // Depth first as a recursion would go, on a stack of its own so that a long control
  // line cannot exhaust the call stack: the far ends of a vertex go on in reverse, so the
  // first line's is walked whole before the second's is looked at.
  CrMPtrArray<CrMVertex> pending;
  CrMPtrArray<CrMVertex> ends;
  if (!pending.AddOrFail(vertex)) return;
  while (!pending.IsEmpty()) {
    CrMVertex* v = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    if (v->GetId() == stamp) continue;
    v->SetId(stamp);
    if (!out->AddOrFail(v)) return;
    ends.Empty();
    bool ok = true;
    v->ForEachLine([&](CrMLine* line, CrMLine*) {
      if (CrLineHasColourClass(line, kCyan) || CrLineHasColourClass(line, kYellow)) {
        CrMVertex* far = line->OtherEnd(v);
        if (far->GetId() != stamp) ok = ends.AddOrFail(far);
      }
      return ok;
    });
    if (!ok) return;
    for (int32_t i = ends.Count() - 1; i >= 0; --i)
      if (!pending.AddOrFail(ends[i])) return;
  }
}

void CanonicalRingVertices(CrMBoneObj& skeleton, int32_t stamp, CrMPtrArray<CrMVertex>* vertices) {
  for (CrMVertex*& v : *vertices) {
    // A control line drawn apart from the surface meets it through coincident vertices;
    // the member with faces is the one the body's tools work on.
    CrMVertex* onSurface = nullptr;
    v->ForEachInRing([&](CrMVertex* m) {
      if (!m->FirstLineFaceless()) onSurface = m;
      return onSurface == nullptr;
    });
    if (CrFailed()) return;
    if (onSurface) v = onSurface;
    v->SetId(stamp);
  }
}

void CollectYellowLines(CrMBoneObj& skeleton, int32_t stamp, CrMPtrArray<CrMVertex>* vertices, CrMLine** first) {
  *first = nullptr;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : driven.meshes) {
    if (mesh->IsBoneObject()) continue;
    for (CrMLine* line : *mesh->LineList()) {
      if (!CrLineHasColourClass(line, kYellow)) continue;
      if (!*first) *first = line;
      for (CrMVertex* end : {line->endA, line->endB}) {
        if (end->GetId() == stamp) continue;
        end->SetId(stamp);
        if (!vertices->AddOrFail(end)) return;
      }
    }
  }
}

void CollectMagentaFaceVertices(CrMBoneObj& skeleton, int32_t stamp, CrMPtrArray<CrMVertex>* vertices) {
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : driven.meshes) {
    if (mesh->IsBoneObject()) continue;
    for (CrMFace* face : *mesh->FaceList()) {
      if (CrFaceColourCodeOf(face) != kCrFaceMagenta) continue;
      CrMVertex* corners[3];
      face->GetVertices(corners);
      for (CrMVertex* corner : corners) {
        if (corner->GetId() == stamp) continue;
        corner->SetId(stamp);
        if (!vertices->AddOrFail(corner)) return;
      }
    }
  }
}

void StoreFaceColourCodes(CrMBoneObj& skeleton) {
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : driven.meshes)
    for (CrMFace* face : *mesh->FaceList()) face->workValue = CrFaceColourCodeOf(face);
}

bool FaceHasColourCode(const CrMFace* face, CrFaceColourCode code) { return face->workValue == code; }

void SelectFacesWithCode(CrMBoneObj& skeleton, CrFaceColourCode code) {
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : driven.meshes) {
    if (mesh->IsBoneObject()) continue;
    bool any = false;
    for (CrMFace* face : *mesh->FaceList()) {
      if (!FaceHasColourCode(face, code)) continue;
      CrMLine* sides[3];
      face->GetLines(sides);
      for (CrMLine* side : sides) SelectLineAndEnds(side);
      any = true;
    }
    if (any) mesh->InvalidateSelectionCache();
  }
}

void SelectLinesOfClass(CrMBoneObj& skeleton, CrLineColourClass k) {
  bool any = false;
  for (CrMLine* line : *skeleton.LineList()) {
    if (!CrLineHasColourClass(line, static_cast<int32_t>(k))) continue;
    SelectLineAndEnds(line);
    any = true;
  }
  if (any) skeleton.InvalidateSelectionCache();
}

void SelectChainThroughLine(CrMBoneObj& skeleton, CrMLine* line) {
  if (!line || !line->endA || !line->endB) return;
  auto selectIfLoose = [](CrMLine* l) {
    if (l->endA->lineCount < 3 && l->endB->lineCount < 3) l->flags |= CrMLine::kSelected;
  };
  selectIfLoose(line);
  const int64_t budget = int64_t{CrMLine::ExistingCount()} + 1;
  for (CrMVertex* start : {line->endA, line->endB}) {
    const CrMLine* from = line;
    CrMVertex* joint = start;
    // A closed chain comes back round to line; the budget bounds a broken ring.
    for (int64_t step = 0; step < budget; ++step) {
      CrMLine* next = OtherOfTwo(from, joint);
      if (!next || next == line) break;
      selectIfLoose(next);
      joint = next->OtherEnd(joint);
      from = next;
    }
  }
  skeleton.InvalidateSelectionCache();
}

bool SelectMovedBodyVertices(CrMBoneObj& skeleton, bool chain) {
  if (!skeleton.HasBinding()) return false;
  // A body edited since it was bound has vertices the binding does not know.
  CrMDrivenMeshes driven;
  if (!GatherBoundBody(skeleton, &driven)) return false;
  bool redPairDone = false, magentaDone = false;
  int32_t i = 0;
  for (CrMMeshObj* mesh : driven.meshes) {
    if (mesh->IsBoneObject()) continue;
    bool any = false;
    for (CrMVertex* v : *mesh->VertexList()) {
      const int32_t index = i++;
      if (v->GetEditState() != kBackedUp) continue;
      v->flags |= CrMVertex::kSelected;
      any = true;
      skeleton.SetInfluenceFixed(index, false);
      const CrMBoneInfluence& influence = skeleton.Influences()[index];
      const int32_t count = std::clamp(influence.count, 0, CrMBoneInfluence::kMaxItems);
      CrMLine* first = nullptr;
      for (int32_t k = 0; k < count; ++k) {
        const int32_t b = influence.bone[k];
        if (b < 0 || b >= skeleton.BoneRecords().Count()) continue;
        SelectLineAndEnds(skeleton.BoneRecords()[b].line);
        if (k == 0) first = skeleton.BoneRecords()[b].line;
      }
      if (!first) continue;
      if (chain) {
        SelectChainThroughLine(skeleton, first);
      } else if (CrLineHasColourClass(first, kMagenta) && !magentaDone) {
        SelectLinesOfClass(skeleton, CrLineColourClass::kMagenta);
        magentaDone = true;
      } else if (CrLineHasColourClass(first, kRed) && !redPairDone) {
        SelectLinesOfClass(skeleton, CrLineColourClass::kRed);
        SelectLinesOfClass(skeleton, CrLineColourClass::kMagenta);
        redPairDone = magentaDone = true;
      }
    }
    if (any) mesh->InvalidateSelectionCache();
  }
  skeleton.InvalidateSelectionCache();
  return true;
}

void RebindMovedVertices(CrMBoneObj& skeleton, bool chain) {
  // The moved vertices' rest positions follow them first, so that they are bound, and
  // later posed, from where the user put them.
  RunBoneEditPass(skeleton);
  if (CrErrorSet()) return;
  if (SelectMovedBodyVertices(skeleton, chain)) RebindInfluences(skeleton, CrMBoneObj::BindMode::kSelectedFree);
  if (CrErrorSet()) return;
  RunBodyObjectsStep(skeleton);
}

void RunBodyObjectsStep(CrMBoneObj& skeleton) {
  if (!skeleton.HasBinding()) return;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  // The tools above set selection flags and move vertices behind the meshes' backs: each
  // body mesh tells its selection afresh and rebuilds what it draws from its shape.
  for (CrMMeshObj* mesh : driven.meshes) {
    if (mesh->IsBoneObject()) continue;
    mesh->InvalidateSelectionCache();
    mesh->MarkShapeChanged();
  }
}

void PrepareBindingSelection(CrMBoneObj& skeleton, bool red, bool magenta) {
  if (!BindingFitsBody(skeleton) || !skeleton.HasBinding()) {
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  StoreFaceColourCodes(skeleton);
  if (CrErrorSet()) return;
  if (red) SelectFacesWithCode(skeleton, kCrFaceRed);
  if (magenta) SelectFacesWithCode(skeleton, kCrFaceMagenta);
  SelectLinesOfClass(skeleton, CrLineColourClass::kRed);
  if (CrErrorSet()) return;
  SetRedBone(skeleton, CrMBoneObj::BindMode::kSelectedClamped);
  if (CrErrorSet()) return;
  RunBodyObjectsStep(skeleton);
}

void ResetBindingSelection(CrMBoneObj& skeleton) { RebindFromMarks(skeleton, true, true); }

void RebindFromMarks(CrMBoneObj& skeleton, bool red, bool magenta) {
  // A skeleton whose records or binding do not match its lines and body has nothing to
  // bind afresh from: refused before anything changes.
  if (!skeleton.HasBinding() || !BindingFitsBody(skeleton) || !AllJointsAccepted(skeleton)) {
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  skeleton.BeginEdit();
  if (CrErrorSet()) return;
  ScanBoneRecords(skeleton);
  skeleton.BeginBoneUpdate();
  if (CrErrorSet()) return;
  PrepareBindingSelection(skeleton, red, magenta);
  if (CrErrorSet()) return;
  RunBoneEditPass(skeleton);
  if (CrErrorSet()) return;
  skeleton.RunBoneUpdatePair();
  if (CrErrorSet()) return;
  skeleton.SetFlag(true);
}

double InfluenceStiffness(CrMBoneObj& skeleton, const CrMBoneInfluence& influence) {
  const int32_t count = std::clamp(influence.count, 0, CrMBoneInfluence::kMaxItems);
  auto lineOf = [&](int32_t k) -> CrMLine* {
    const int32_t b = influence.bone[k];
    return b >= 0 && b < skeleton.BoneRecords().Count() ? skeleton.BoneRecords()[b].line : nullptr;
  };
  if (count == 2) {
    const CrMLine* a = lineOf(0);
    const CrMLine* b = lineOf(1);
    if (a && b && !ShareJoint(a, b)) return 0.0;
  }
  for (int32_t k = 0; k < count; ++k) {
    const CrMLine* line = lineOf(k);
    if (!line) continue;
    const CrMLine* before = line->FacePredecessorAt(line->endA);
    const bool sibling = before && before != line && before->endA == line->endA;
    if (CrLineHasColourClass(line, kRed) || CrVertexHasLineOfClass(line->endA, kRed) ||
        CrVertexHasLineOfClass(line->endB, kRed) || sibling)
      return 1.0 - influence.weight[k];
  }
  return 1.0;
}

int32_t PointInTriangle(const CrVec3 triangle[3], CrVec3* point, double* height) {
  const CrVec3 normal = CrVecCross(CrVecSub(triangle[1], triangle[0]), CrVecSub(triangle[2], triangle[0]));
  if (CrVecLength2(&normal) < 1e-8) return -1;
  double s = 0.0, t = 0.0;
  CrTriangleParamsOfPoint(triangle, point, &s, &t);
  constexpr double kLow = -1e-8, kHigh = 1.00000001;
  // s and t alone would take the whole parallelogram; s + t keeps the point over the
  // triangle itself.
  if (!(s >= kLow && s <= kHigh && t >= kLow && t <= kHigh && s + t <= kHigh)) return -1;
  const CrVec3 unit = CrVecUnit(normal);
  const double above = CrVecDot(CrVecSub(*point, triangle[0]), unit);
  *point = CrVecSub(*point, CrVecScale(unit, above));
  if (height) *height = above;
  return above >= 0.0 ? 1 : -1;
}

void TraceEditFaces(CrMBoneObj& skeleton) {
  // The placing reads every body vertex's influence by its place in the body; a body
  // edited since it was bound no longer matches the binding.
  CrMDrivenMeshes driven;
  if (!GatherBoundBody(skeleton, &driven)) {
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  skeleton.NumberBodyVertices();
  for (CrMMeshObj* mesh : driven.meshes)
    for (CrMVertex* v : *mesh->VertexList()) v->SetId(kUnstamped);
  CrMPtrArray<CrMVertex> magenta;
  CollectMagentaFaceVertices(skeleton, kGathered, &magenta);
  if (CrErrorSet()) return;
  if (magenta.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMatrix ownInverse;
  skeleton.GetDerivedTransform(&ownInverse);
  // Every target is worked out, mesh by mesh in its own frame, before any vertex moves,
  // so that a vertex that cannot be placed leaves the whole body as it was.
  CrMArray<CrTraceMove> plan;
  CrMPtrArray<CrMVertex> gathered;
  CrMVec3Array triangles;
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    gathered.Empty();
    for (CrMVertex* v : *mesh->VertexList())
      if (v->GetId() == kGathered && !gathered.AddOrFail(v)) return;
    if (gathered.IsEmpty()) continue;
    CrMatrix toBone;
    CrMatMultiply(&ownInverse, &driven.forward[m], &toBone);
    // The surface the magenta part lies over: the faces none of whose corners move.
    triangles.Empty();
    for (CrMFace* face : *mesh->FaceList()) {
      CrMVertex* corners[3];
      face->GetVertices(corners);
      if (corners[0]->GetId() == kGathered || corners[1]->GetId() == kGathered || corners[2]->GetId() == kGathered)
        continue;
      for (CrMVertex* corner : corners) {
        CrVec3 p;
        CrTransformPoint(&toBone, &corner->position, &p);
        if (!triangles.AddOrFail(p)) return;
      }
    }
    const int32_t first = plan.Count();
    if (!PlaceVerticesOverTriangles(skeleton, mesh, toBone, gathered, triangles, &plan)) {
      if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
      return;
    }
    CrMArray<CrTraceMove> part;
    for (int32_t i = first; i < plan.Count(); ++i)
      if (!part.AddOrFail(plan[i])) return;
    SmoothMovedBody(skeleton, toBone, kFaceSmoothing, &part);
    for (int32_t i = 0; i < part.Count(); ++i) {
      if (!CrVecIsFinite(part[i].to)) {
        CrSetNotice(kCrNoticeDeclined);
        return;
      }
      plan[first + i] = part[i];
    }
  }
  for (int32_t i = 0; i < plan.Count(); ++i) {
    CrMMeshObj* mesh = plan[i].mesh;
    if (i == 0 || plan[i - 1].mesh != mesh) {
      mesh->BeginEdit();
      if (CrErrorSet()) return;
    }
    plan[i].vertex->BackupRing();
    if (CrErrorSet()) return;
    plan[i].vertex->SetRingPosition(plan[i].to);
    if (i + 1 == plan.Count() || plan[i + 1].mesh != mesh) mesh->MarkShapeChanged();
  }
  // The placed body keeps its new shape under later poses.
  RunBoneEditPass(skeleton);
}
