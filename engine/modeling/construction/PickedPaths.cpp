// Picked paths on one mesh: the shared face of two points, the cut along a path of vertex
// and line points, and a path of any points built into the mesh as joined vertices.
#include "engine/modeling/construction/PickedPaths.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/construction/CutPoints.h"
#include "engine/modeling/construction/FacesFromLines.h"
#include "engine/modeling/selection/Selection.h"

namespace {

// The corner of face at vertex or at a member of vertex's coincident ring, or null.
CrMVertex* CornerOf(CrMVertex* const corners[3], CrMVertex* vertex) {
  for (int32_t k = 0; k < 3; ++k)
    if (corners[k] == vertex || vertex->RingContains(corners[k])) return corners[k];
  return nullptr;
}

bool HasSide(CrMLine* const sides[3], const CrMLine* line) {
  return sides[0] == line || sides[1] == line || sides[2] == line;
}

// Where along line (0 at end A, 1 at end B) the point nearest to p lies; -1 for a line
// without length.
double ParameterOnLine(const CrMLine* line, const CrVec3& p) {
  const CrVec3 a = line->endA->position, b = line->endB->position;
  const CrVec3 d = CrVecSub(b, a);
  const double len2 = CrVecDot(d, d);
  if (!(len2 > 0.0)) return -1.0;
  return CrVecDot(CrVecSub(p, a), d) / len2;
}

// The end of a line point's parameter range kept clear of the line's ends, where a split
// would make a line without length.
constexpr double kEndClearance = 1e-9;

// A path record as a cut point of mesh: its element where the element is this mesh's and
// the record's kind names it, else a free point (held on the mirror plane for a mirror
// point).
CrMCutPoint CutPointOf(const CrMMeshObj& mesh, const CrMPickPoint& record) {
  CrMCutPoint point;
  point.position = record.position;
  point.code = record.kind == kPickMirror ? kCutFreeOnMirror : kCutFree;
  if (!record.mesh || !record.element) return point;
  switch (record.kind) {
    case kPickVertex: {
      auto* v = static_cast<CrMVertex*>(record.element);
      if (CrIsLiveElement(v) && mesh.OwnsElement(v, nullptr, nullptr)) {
        point.element = v;
        point.code = kCutOnVertex;
      }
      break;
    }
    case kPickLine: {
      auto* l = static_cast<CrMLine*>(record.element);
      if (CrIsLiveElement(l) && mesh.OwnsElement(nullptr, l, nullptr)) {
        point.element = l;
        point.code = kCutOnLine;
      }
      break;
    }
    case kPickFace: {
      auto* f = static_cast<CrMFace*>(record.element);
      if (CrIsLiveElement(f) && mesh.OwnsElement(nullptr, nullptr, f)) {
        point.element = f;
        point.code = kCutInFace;
      }
      break;
    }
    default: break;
  }
  return point;
}

bool CutPointsOf(const CrMMeshObj& mesh, const CrMPickPathArray& path, CrMCutPointArray* out) {
  for (int32_t i = 0; i < path.Count(); ++i)
    if (!out->Add(CutPointOf(mesh, path[i]))) {
      if (!CrFailed()) CrSetNoMemory();
      return false;
    }
  return true;
}

}  // namespace

CrMFace* FindCommonFace(CrMMeshObj& mesh, CrMVertex* vertexA, CrMLine* lineA, CrMVertex* vertexB, CrMLine* lineB,
                        bool* joined) {
  if (joined) *joined = false;
  if ((!vertexA && !lineA) || (!vertexB && !lineB)) return nullptr;
  for (CrMFace* face : *mesh.FaceList()) {
    if (!CrIsLiveElement(face)) continue;
    CrMVertex* corners[3];
    CrMLine* sides[3];
    face->GetVertices(corners);
    face->GetLines(sides);
    CrMVertex* cornerA = vertexA ? CornerOf(corners, vertexA) : nullptr;
    CrMVertex* cornerB = vertexB ? CornerOf(corners, vertexB) : nullptr;
    const bool holdsA = vertexA ? cornerA != nullptr : HasSide(sides, lineA);
    const bool holdsB = vertexB ? cornerB != nullptr : HasSide(sides, lineB);
    if (!holdsA || !holdsB) continue;
    if (joined && cornerA && cornerB) {
      CrMLine* side = cornerA->FindLineTo(cornerB);
      *joined = side && HasSide(sides, side) && !(side->flags & CrMLine::kQuadDiagonal);
    }
    return face;
  }
  return nullptr;
}

void CopyMatchingLists(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                       const CrMVec3Array& points) {
  if (vertices.Count() != lines.Count() || lines.Count() != points.Count()) CrInternalErrorAt("PickedPaths", __LINE__);
  const int32_t n = points.Count();
  // Everything is checked before anything changes, so that a path that cannot be cut
  // leaves the mesh as it was.
  bool fit = n >= 2;
  for (int32_t i = 0; fit && i < n; ++i) {
    CrMVertex* v = vertices[i];
    CrMLine* l = lines[i];
    fit = (v == nullptr) != (l == nullptr) && CrVecIsFinite(points[i]);
    if (!fit) break;
    if (v) {
      fit = CrIsLiveElement(v) && mesh.OwnsElement(v, nullptr, nullptr);
    } else {
      const double t = ParameterOnLine(l, points[i]);
      fit = CrIsLiveElement(l) && mesh.OwnsElement(nullptr, l, nullptr) && t > kEndClearance && t < 1.0 - kEndClearance;
    }
    if (fit && i > 0) fit = FindCommonFace(mesh, vertices[i - 1], lines[i - 1], v, l, nullptr) != nullptr;
    // Two points at one place of a line would split it into a piece without length.
    if (fit && i > 0 && l && l == lines[i - 1]) {
      const CrVec3 d = CrVecSub(points[i], points[i - 1]);
      fit = CrVecDot(d, d) > kEndClearance * kEndClearance;
    }
  }
  if (!fit) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }

  CrMCutPointArray cut;
  for (int32_t i = 0; i < n; ++i) {
    CrMCutPoint point;
    point.position = points[i];
    point.element = vertices[i] ? static_cast<CrMElement*>(vertices[i]) : static_cast<CrMElement*>(lines[i]);
    point.code = vertices[i] ? kCutOnVertex : kCutOnLine;
    if (!cut.Add(point)) {
      CrSetNoMemory();
      return;
    }
  }
  PrepareCutPoints(mesh, cut);
  if (CrErrorSet()) return;
  // A point on a quad's hidden diagonal cuts the quad into its two triangles: the
  // diagonal is shown before the split.
  for (int32_t i = 0; i < n; ++i) {
    CrMLine* l = lines[i];
    if (!l || !(l->flags & CrMLine::kQuadDiagonal)) continue;
    l->BackUp();
    if (CrFailed()) return;
    l->flags &= ~CrMLine::kQuadDiagonal;
  }
  InsertLinePoints(mesh, &cut);
  if (CrErrorSet()) return;
  // Every point is a vertex now; the splits drew a line from each new vertex to the far
  // corners of the faces beside it, so neighbours that shared a triangle are joined.
  for (int32_t i = 1; i < n; ++i) {
    auto* a = static_cast<CrMVertex*>(cut[i - 1].element);
    auto* b = static_cast<CrMVertex*>(cut[i].element);
    if (a == b) continue;
    CrMLine* line = a->FindLineBetweenRings(b);
    if (!line) {
      // Opposite corners of a quad: its diagonal turns to join them.
      ResolveQuadCorners(mesh, a, b, false);
      if (CrErrorSet()) return;
      line = a->FindLineBetweenRings(b);
    }
    if (!line) {
      // The path left the faces it was checked against: the open step takes the cut back.
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
    if (line->flags & CrMLine::kQuadDiagonal) {
      line->BackUp();
      if (CrFailed()) return;
      line->flags &= ~CrMLine::kQuadDiagonal;
    }
  }
}

void PreparePathElements(CrMMeshObj& mesh, const CrMPickPathArray& path) {
  // Only what the points lie on is looked at: their positions are not yet in the mesh's
  // frame, and the build checks them.
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  for (int32_t i = 0; i < path.Count(); ++i) {
    const CrMCutPoint point = CutPointOf(mesh, path[i]);
    bool added = true;
    if (point.code == kCutOnVertex) added = vertices.AddOrFail(static_cast<CrMVertex*>(point.element));
    if (point.code == kCutOnLine) added = lines.AddOrFail(static_cast<CrMLine*>(point.element));
    if (point.code == kCutInFace) added = faces.AddOrFail(static_cast<CrMFace*>(point.element));
    if (!added) return;
  }
  BackUpNeighbourhoods(mesh, &faces, &lines, &vertices);
}

void BuildPathGeometry(CrMMeshObj& mesh, const CrMPickPathArray& path) {
  CrMCutPointArray cut;
  if (!CutPointsOf(mesh, path, &cut)) return;
  // Backing up again is harmless: what PreparePathElements backed up stays as it is.
  PrepareCutPoints(mesh, cut);
  if (CrErrorSet()) return;
  ApplyCutPoints(mesh, &cut);
}

bool VertexPairJoined(CrMVertex* a, CrMVertex* b) {
  if (a == b || a->RingContains(b)) return true;
  CrMLine* line = a->FindLineBetweenRings(b);
  return line && !(line->flags & CrMLine::kQuadDiagonal);
}

void FillLoopsAtJoinedPath(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b) {
  if (!CrIsLiveElement(a) || !CrIsLiveElement(b)) return;
  // At both rings: the faceless lines the path made, and the border lines along which a
  // loop closed by them may run (two of its sides, as a bridge between rails).
  CrMPtrArray<CrMLine> made, rails;
  auto collect = [&](CrMVertex* end) {
    end->ForEachInRing([&](CrMVertex* member) {
      member->ForEachLine([&](CrMLine* e, CrMLine*) {
        if (!e->HasFace()) {
          if (e->GetEditState() == CrMElement::kCreated && !made.Contains(e) && !made.AddOrFail(e)) return false;
        } else if ((!e->faceAB || !e->faceBA) && !rails.Contains(e) && !rails.AddOrFail(e)) {
          return false;
        }
        return true;
      });
      return !CrFailed();
    });
  };
  collect(a);
  if (!CrFailed()) collect(b);
  if (CrErrorSet() || made.IsEmpty() || rails.Count() < 2) return;
  const CrMPtrArray<CrMLine> none;
  FillBetween(mesh, rails, none, made, true);
}
