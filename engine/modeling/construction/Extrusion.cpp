// Extrusion of face sets and border lines, their default offsets and collectors, and the
// offsets of a whole mesh's vertices.
#include "engine/modeling/construction/Extrusion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrPrefetch.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjOf";
// The line made by a split duplicates a line that was there before.
constexpr int kReportDuplicateSplitLine = 332;
// An extrusion mode outside ExtrudeMode.
constexpr int kReportUnknownExtrudeMode = 385;
// A face to copy has lines lying inside it.
constexpr int kReportCopiedFaceWithLinesInside = 778;
// A line the copy reaches has no copy.
constexpr int kReportLineWithoutCopy = 886;

// A direction sum shorter than this has no direction of its own.
constexpr double kTinyLength = 1e-16;

// The work arrays of these operations are standard containers, which throw when memory
// runs out: the throw becomes the engine's no-memory failure, and the open edit step
// takes back what was changed before it.
template <class Body>
void RecordNoMemoryOnThrow(Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    CrSetNoMemory();
  }
}

CrVec3 UnitOrUp(const CrVec3& n) {
  const double squared = CrVecDot(n, n);
  if (squared <= kTinyLength) return {0, 0, 1};
  return CrVecScale(n, 1.0 / std::sqrt(squared));
}

// Grows a bounding box; the box starts empty (lo above hi).
struct Box {
  CrVec3 lo = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
               std::numeric_limits<double>::infinity()};
  CrVec3 hi = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
               -std::numeric_limits<double>::infinity()};
  bool empty = true;
  void Add(const CrVec3& p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    empty = false;
  }
  double Diagonal() const {
    if (empty) return 0.0;
    const CrVec3 d = CrVecSub(hi, lo);
    return std::sqrt(CrVecDot(d, d));
  }
};

// The default offset of a face set, summed face after face in the set's order.
struct FaceSetOffset {
  CrVec3 sum = {0, 0, 0};
  Box box;
  void Add(const CrMFace* f) {
    CrVec3 n;
    f->GetNormal(&n);
    sum = CrVecAdd(sum, n);
    CrMVertex* c[3];
    f->GetVertices(c);
    for (const CrMVertex* v : c) box.Add(v->position);
  }
  CrVec3 Offset() const { return CrVecScale(UnitOrUp(sum), 0.25 * box.Diagonal()); }
};

// The walks over a face set wait on memory, once the mesh outgrows the caches, at every
// link of the chain from a face to its sides, their ends and the faces across them: each
// link is read from the cell the link before it names. The walk asks for the cells of the
// faces ahead of it, one link of the chain per distance (the face farthest ahead, then
// its first side, then the other sides, the ends and the faces across), so that each
// stage reads links that have arrived by then. The sides and ends are asked for whole
// (the walk backs them up); of a face, only the words the walk reads. A prefetch never
// faults, and the walks change no link of a face they have not reached. The calls are
// inlined by force, as CrPrefetchCell's are.
class FaceWalkPrefetch {
 public:
  explicit FaceWalkPrefetch(const CrMPtrArray<CrMFace>& faces) : faces_(faces.Data()), count_(faces.Count()) {}

  // Before the walk works on face i.
  [[gnu::always_inline]] void Ahead(int32_t i) const {
    if (i + kFace < count_) FaceWords(faces_[i + kFace]);
    if (i + kFirstSide < count_) CrPrefetchCell(faces_[i + kFirstSide]->firstLine);
    if (i + kSecondSide < count_) {
      const CrMFace* f = faces_[i + kSecondSide];
      const CrMLine* first = f->firstLine;
      CrPrefetchCell(Following(first, f));
      CrPrefetchCell(first->endA);
      CrPrefetchCell(first->endB);
      FaceWords(Across(first, f));
    }
    if (i + kThirdSide < count_) {
      const CrMFace* f = faces_[i + kThirdSide];
      const CrMLine* second = Following(f->firstLine, f);
      CrPrefetchCell(Following(second, f));
      CrPrefetchCell(second->faceAB == f ? second->endB : second->endA);
      FaceWords(Across(second, f));
    }
    if (i + kLastAcross < count_) {
      const CrMFace* f = faces_[i + kLastAcross];
      FaceWords(Across(Following(Following(f->firstLine, f), f), f));
    }
  }

 private:
  static constexpr int32_t kFace = 20;
  static constexpr int32_t kFirstSide = 15;
  static constexpr int32_t kSecondSide = 10;
  static constexpr int32_t kThirdSide = 5;
  static constexpr int32_t kLastAcross = 2;

  // The side after line round face f (the line's successor at the end f runs into).
  [[gnu::always_inline]] static const CrMLine* Following(const CrMLine* line, const CrMFace* f) {
    return line->faceAB == f ? line->wingAfterB : line->wingAfterA;
  }
  [[gnu::always_inline]] static const CrMFace* Across(const CrMLine* line, const CrMFace* f) {
    return line->faceAB == f ? line->faceBA : line->faceAB;
  }
  // The mark and the first side of a face, the words the walks read of it (mostly in one
  // cache line); nothing for null.
  [[gnu::always_inline]] static void FaceWords(const CrMFace* f) {
    if (!f) return;
    __builtin_prefetch(&f->id);
    __builtin_prefetch(&f->firstLine);
  }
  const CrMFace* const* faces_;
  int32_t count_;
};

// CollectFaceSetBorderVertices; with offset, the default offset of the faces is summed on
// the way (as MeanFaceNormalOffset sums it), while the faces' lines are at hand.
void CollectBorderAndOffset(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, CrMPtrArray<CrMVertex>* out,
                            FaceSetOffset* offset) {
  const int32_t mark = mesh.GetRevision();
  const FaceWalkPrefetch prefetch(faces);
  for (CrMFace* f : faces) f->id = mark;
  for (int32_t i = 0; i < faces.Count(); ++i) {
    prefetch.Ahead(i);
    const CrMFace* f = faces.GetAt(i);
    if (offset) offset->Add(f);
    CrMLine* sides[3];
    f->GetLines(sides);
    for (const CrMLine* l : sides) {
      const CrMFace* other = l->faceAB == f ? l->faceBA : l->faceAB;
      if (other && other->id == mark) continue;
      for (CrMVertex* v : {l->endA, l->endB}) {
        if (v->id == mark) continue;
        v->id = mark;
        if (!out->AddOrFail(v)) return;
      }
    }
  }
}

}  // namespace

CrVec3 MeanFaceNormalOffset(const CrMPtrArray<CrMFace>& faces) {
  FaceSetOffset offset;
  for (const CrMFace* f : faces) offset.Add(f);
  return offset.Offset();
}

CrVec3 BorderLineOffset(const CrMPtrArray<CrMLine>& lines) {
  CrVec3 sum = {0, 0, 0};
  Box box;
  for (const CrMLine* l : lines) {
    box.Add(l->endA->position);
    box.Add(l->endB->position);
    const CrMFace* face = l->faceAB ? l->faceAB : l->faceBA;
    if (!face) continue;
    CrVec3 n;
    face->GetNormal(&n);
    // The face runs along the line in direction d and lies to its left seen from n, so
    // d x n leaves the face across the line.
    const CrVec3 d =
        l->faceAB ? CrVecSub(l->endB->position, l->endA->position) : CrVecSub(l->endA->position, l->endB->position);
    sum = CrVecAdd(sum, CrVecCross(d, n));
  }
  return CrVecScale(UnitOrUp(sum), 0.25 * box.Diagonal());
}

void CollectFaceCorners(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, CrMPtrArray<CrMVertex>* out) {
  const int32_t mark = mesh.GetRevision();
  for (const CrMFace* f : faces) {
    CrMVertex* c[3];
    f->GetVertices(c);
    for (CrMVertex* v : c) {
      if (v->id == mark) continue;
      v->id = mark;
      if (!out->AddOrFail(v)) return;
    }
  }
}

void CollectFaceSetBorderVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, CrMPtrArray<CrMVertex>* out) {
  CollectBorderAndOffset(mesh, faces, out, nullptr);
}

void CollectLineEnds(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, CrMPtrArray<CrMVertex>* out) {
  const int32_t mark = mesh.GetRevision();
  for (const CrMLine* l : lines) {
    for (CrMVertex* v : {l->endA, l->endB}) {
      v->ForEachLine([&](CrMLine* e, CrMLine*) {
        // A line with no face on its side here has nothing to mark.
        if (CrMFace* f = e->FaceAt(v)) f->id = mark;
        return true;
      });
      if (CrErrorSet()) return;
    }
  }
  for (const CrMLine* l : lines) {
    for (CrMVertex* v : {l->endA, l->endB}) {
      if (v->id == mark) continue;
      v->id = mark;
      if (!out->AddOrFail(v)) return;
    }
  }
}

void FaceRunAroundVertex(CrMMeshObj& mesh, int32_t mark, CrMVertex* v, CrMLine** first, CrMLine** last) {
  (void)mesh;
  *first = nullptr;
  *last = nullptr;
  CrMPtrArray<CrMLine> around;
  v->CollectLines(&around);
  if (CrErrorSet()) return;
  const int32_t n = around.Count();
  auto inRun = [&](int32_t i) {
    const CrMFace* f = around.GetAt(((i % n) + n) % n)->FaceAt(v);
    return f && f->id == mark;
  };
  for (int32_t i = 0; i < n; ++i) {
    // The face between line i and the next is line i's face here: a run begins at the
    // line whose face is marked after one that is not.
    if (!inRun(i) || inRun(i - 1)) continue;
    int32_t j = i;
    while (j < i + n && inRun(j)) ++j;
    *last = around.GetAt(i);
    *first = around.GetAt(j % n);
    return;
  }
}

namespace {

bool HasLinesInside(const CrMFace* face) { return face->Work().linkList && face->Work().linkList->Count() > 0; }

// The move of each vertex for an extrusion mode; the vertices' normals are all taken
// before any of them moves.
void ExtrusionMoves(ExtrudeMode mode, double distance, const CrVec3& defaultOffset,
                    const CrMPtrArray<CrMVertex>& vertices, std::vector<CrVec3>* moves) {
  moves->assign(static_cast<size_t>(vertices.Count()), defaultOffset);
  if (mode == ExtrudeMode::kDistance) {
    const CrVec3 d = CrVecScale(UnitOrUp(defaultOffset), distance);
    for (CrVec3& m : *moves) m = d;
  } else if (mode == ExtrudeMode::kVertexNormals) {
    for (int32_t i = 0; i < vertices.Count(); ++i) {
      CrVec3 n;
      vertices.GetAt(i)->ComputeNormal(&n);
      (*moves)[static_cast<size_t>(i)] = CrVecScale(n, distance);
    }
  }
}

bool IsKnownMode(ExtrudeMode mode) {
  return mode == ExtrudeMode::kDefaultOffset || mode == ExtrudeMode::kDistance || mode == ExtrudeMode::kVertexNormals;
}

void SetLineFlags(CrMLine* line, uint32_t flags) {
  if ((line->flags & flags) == flags) return;
  line->BackUp();
  if (CrFailed()) return;
  line->flags |= flags;
}

// The move every vertex takes in the modes that move them all alike.
CrVec3 CommonMove(ExtrudeMode mode, double distance, const CrVec3& defaultOffset) {
  return mode == ExtrudeMode::kDistance ? CrVecScale(UnitOrUp(defaultOffset), distance) : defaultOffset;
}

// Line backups made ahead of their turn: they wait on a list of their own and go to the
// front of the mesh's removed list when this goes out of scope, so that the removed list
// holds them as though each had been made last, in the order they were made.
class HeldLineBackups {
 public:
  explicit HeldLineBackups(CrMElemList<CrMLine>* removed) : removed_(removed) {}
  ~HeldLineBackups() {
    for (CrMLine* e = oldest_; e;) {
      CrMElement* before = e->prev;
      CrMElemList<CrMLine>::Unlink(e);
      removed_->PushFront(e);
      e = before == held_.Sentinel() ? nullptr : static_cast<CrMLine*>(before);
    }
  }
  HeldLineBackups(const HeldLineBackups&) = delete;
  HeldLineBackups& operator=(const HeldLineBackups&) = delete;

  // CrMLine::BackUp, the backup held here.
  void BackUp(CrMLine* line) {
    if (!line->NeedsBackup()) return;
    if (line->GetRemovedList() != removed_) {
      line->BackUp();
      return;
    }
    CrMLine* copy = line->CloneForBackup();
    if (CrKeepBackup(line, copy, &held_) && !oldest_) oldest_ = copy;
  }

 private:
  CrMElemList<CrMLine>* removed_;
  CrMElemList<CrMLine> held_;
  CrMLine* oldest_ = nullptr;  // the last of held_
};

bool SamePosition(const CrVec3& a, const CrVec3& b) { return std::memcmp(&a, &b, sizeof(CrVec3)) == 0; }

}  // namespace

static void ExtrudeFacesBody(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, ExtrudeMode mode, double distance) {
  if (!IsKnownMode(mode)) CrInternalErrorAt(kSource, kReportUnknownExtrudeMode);
  if (faces.Count() == 0 || !std::isfinite(distance)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  for (const CrMFace* f : faces) {
    // A split hands faces with lines inside them on to other lines, which the lines
    // inside could not follow.
    if (!CrIsLiveElement(f) || HasLinesInside(f)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }
  mesh.TouchRevision();
  const int32_t setMark = mesh.GetRevision();
  CrMPtrArray<CrMVertex> border;
  // The default offset is taken before the splits: a copy stands where its vertex stands,
  // so the faces keep their corners' positions, in the same order round each face.
  FaceSetOffset offsetBeforeSplits;
  CollectBorderAndOffset(mesh, faces, &border, &offsetBeforeSplits);
  mesh.TouchRevision();
  if (CrErrorSet()) return;

  mesh.BeginEdit();
  // Each border vertex splits so that a copy takes its run of set faces; a vertex the set
  // touches in several runs splits once per run.
  CrMPtrArray<CrMLine> splitLines;
  CrMPtrArray<CrMFace> sideFaces;
  bool copiesInPlace = true;
  for (CrMVertex* v : border) {
    for (int32_t runs = v->lineCount; runs >= 0; --runs) {
      CrMLine* first = nullptr;
      CrMLine* last = nullptr;
      FaceRunAroundVertex(mesh, setMark, v, &first, &last);
      if (CrErrorSet()) return;
      if (!first) break;
      CrMVertex* copy = nullptr;
      CrMLine* joint = nullptr;
      SplitVertex(mesh, v, first, last, &copy, &joint);
      if (CrErrorSet()) return;
      // Both sides of the run open: the vertex has nothing to pull a wall from.
      if (!copy) break;
      // A copy put onto the mirror plane may differ from its vertex in the sign of a zero.
      if (!SamePosition(copy->position, v->position)) copiesInPlace = false;
      if (!joint) continue;
      if (joint->FindDuplicate()) CrInternalErrorAt(kSource, kReportDuplicateSplitLine);
      if (!splitLines.AddOrFail(joint)) return;
      for (CrMFace* f : {joint->faceAB, joint->faceBA})
        if (f && !sideFaces.AddOrFail(f)) return;
    }
  }
  const CrVec3 defaultOffset = copiesInPlace ? offsetBeforeSplits.Offset() : MeanFaceNormalOffset(faces);

  // The set's corners (each once, in the order the faces reach them) are backed up, move
  // and join the new group. The marks are taken in a fixed order: corners, set, sides.
  mesh.TouchRevision();
  const int32_t cornerMark = mesh.GetRevision();
  CrMPtrArray<CrMVertex> corners;
  std::vector<CrVec3> moves;
  if (mode == ExtrudeMode::kVertexNormals) {
    // Every corner's normal is taken before any corner moves.
    CollectFaceCorners(mesh, faces, &corners);
  }
  mesh.TouchRevision();
  if (CrErrorSet()) return;
  if (mode == ExtrudeMode::kVertexNormals) ExtrusionMoves(mode, distance, defaultOffset, corners, &moves);
  const int32_t setFaces = mesh.TakeFreshMark();
  const int32_t sides = mesh.TakeFreshMark();
  CrMGroup* group = mesh.NewGroup();
  if (!group) return;
  for (int32_t i = 0; i < corners.Count(); ++i) {
    CrMVertex* v = corners.GetAt(i);
    v->Backup();
    if (CrFailed()) return;
    v->MoveBy(moves[static_cast<size_t>(i)]);
    v->group = group;
  }
  const bool moveHere = mode != ExtrudeMode::kVertexNormals;
  const CrVec3 move = CommonMove(mode, distance, defaultOffset);
  // Face after face: the corners move (in the modes that move them alike), the rim of the
  // set turns sharp, and the set's lines join the new group. The faces not reached yet
  // still carry the mark of the split. The group's line backups come after those of the
  // rim and of the wall diagonals below: they are held back until then.
  HeldLineBackups groupBackups(mesh.RemovedLines());
  const FaceWalkPrefetch prefetch(faces);
  for (int32_t i = 0; i < faces.Count(); ++i) {
    prefetch.Ahead(i);
    CrMFace* f = faces.GetAt(i);
    f->id = setFaces;
    if (moveHere) {
      CrMVertex* c[3];
      f->GetVertices(c);
      for (CrMVertex* v : c) {
        if (v->id == cornerMark) continue;
        v->id = cornerMark;
        v->Backup();
        if (CrFailed()) return;
        v->MoveBy(move);
        v->group = group;
      }
    }
    CrMLine* lines[3];
    f->GetLines(lines);
    for (CrMLine* l : lines) {
      const CrMFace* other = l->faceAB == f ? l->faceBA : l->faceAB;
      if (other && (other->id == setFaces || other->id == setMark)) continue;
      SetLineFlags(l, CrMLine::kSharp);
      if (CrFailed()) return;
    }
    for (CrMLine* l : lines) {
      if (l->group == group) continue;
      groupBackups.BackUp(l);
      if (CrFailed()) return;
      l->group = group;
    }
  }
  mesh.MarkShapeChanged();

  for (CrMLine* l : splitLines) {
    l->MarkSharpByAngle(0.0, false);
    if (CrFailed()) return;
  }

  // Each wall quad's diagonal is the wing of a split line that lies between two side
  // faces.
  for (CrMFace* f : sideFaces) f->id = sides;
  for (CrMLine* l : splitLines) {
    for (CrMLine* wing : {l->wingBeforeA, l->wingAfterA, l->wingAfterB, l->wingBeforeB}) {
      if (wing == l || !wing->faceAB || !wing->faceBA) continue;
      if (wing->faceAB->id != sides || wing->faceBA->id != sides) continue;
      SetLineFlags(wing, CrMLine::kQuadDiagonal);
      if (CrFailed()) return;
    }
  }
}

namespace {

// The cosine between the unit normals of two faces below which the line between them is
// sharp.
constexpr double kSharpBendCosine = 0.34;

// Lines round v whose face on their side at v is missing.
int32_t CountOpenSides(const CrMVertex* v) {
  int32_t open = 0;
  v->ForEachLine([&](CrMLine* e, CrMLine*) {
    if (!e->FaceAt(v)) ++open;
    return true;
  });
  return open;
}

bool IsBendSharp(const CrMLine* line) {
  if (!line->faceAB || !line->faceBA) return false;
  CrVec3 n1, n2;
  line->faceAB->GetNormal(&n1);
  line->faceBA->GetNormal(&n2);
  return CrVecDot(n1, n2) < kSharpBendCosine;
}

}  // namespace

static void ExtrudeBorderLinesBody(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, ExtrudeMode mode,
                                   double distance) {
  if (!IsKnownMode(mode)) CrInternalErrorAt(kSource, kReportUnknownExtrudeMode);
  if (!std::isfinite(distance)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  // The lines with a face on one side only, each once, leaving out those on the mirror
  // plane (their other side is the mirror image).
  const int32_t taken = mesh.TakeFreshMark();
  CrMPtrArray<CrMLine> border;
  for (CrMLine* l : lines) {
    if (!CrIsLiveElement(l) || l->id == taken || !l->faceAB == !l->faceBA || l->BothEndsOnMirrorPlane()) continue;
    l->id = taken;
    if (!border.AddOrFail(l)) return;
  }
  if (border.Count() == 0) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.TouchRevision();
  CrMPtrArray<CrMVertex> ends;
  CollectLineEnds(mesh, border, &ends);
  mesh.TouchRevision();
  if (CrErrorSet()) return;
  for (const CrMVertex* v : ends) {
    if (CountOpenSides(v) != 1 || CrErrorSet()) {
      if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }

  mesh.BeginEdit();
  const CrVec3 offset = BorderLineOffset(border);
  std::vector<CrVec3> moves;
  ExtrusionMoves(mode, distance, offset, ends, &moves);
  // The copies of the ends, found again through the ends' ids.
  CrMPtrArray<CrMVertex> copies;
  for (int32_t i = 0; i < ends.Count(); ++i) {
    CrMVertex* v = ends.GetAt(i);
    TouchVertexStar(mesh, v);
    if (CrFailed()) return;
    CrMVertex* copy = mesh.NewVertexAt(v->position);
    if (!copy) return;
    copy->flags = v->flags & CrMVertex::kOnMirrorPlane;
    copy->MoveBy(moves[static_cast<size_t>(i)]);
    if (!copies.AddOrFail(copy)) return;
    v->id = i;
  }
  CrMPtrArray<CrMLine> diagonals;
  for (CrMLine* l : border) {
    // The wall runs along the line's open side: from A to B when face AB is missing.
    CrMVertex* from = l->faceAB ? l->endB : l->endA;
    CrMVertex* to = l->faceAB ? l->endA : l->endB;
    CrMVertex* fromCopy = copies.GetAt(from->id);
    CrMVertex* toCopy = copies.GetAt(to->id);
    CrMShader* material = (l->faceAB ? l->faceAB : l->faceBA)->GetShader();
    if (!mesh.NewFaceFromVertices(from, to, toCopy, material)) return;
    if (!mesh.NewFaceFromVertices(from, toCopy, fromCopy, material)) return;
    CrMLine* diagonal = from->FindLineTo(toCopy);
    diagonal->flags |= CrMLine::kQuadDiagonal;
    if (!diagonals.AddOrFail(diagonal)) return;
  }
  mesh.MarkShapeChanged();

  // The wall's lines and the lines it stands on turn sharp where they bend sharply.
  CrMGroup* group = mesh.NewGroup();
  if (!group) return;
  for (int32_t i = 0; i < ends.Count(); ++i) {
    CrMVertex* copy = copies.GetAt(i);
    copy->group = group;
    CrMLine* joint = ends.GetAt(i)->FindLineTo(copy);
    if (IsBendSharp(joint)) joint->flags |= CrMLine::kSharp;
    copy->ForEachLine([&](CrMLine* e, CrMLine*) {
      e->group = group;
      return true;
    });
    if (CrErrorSet()) return;
  }
  for (CrMLine* l : border) {
    if (!IsBendSharp(l)) continue;
    SetLineFlags(l, CrMLine::kSharp);
    if (CrFailed()) return;
  }
}

void ExtrudeElements(CrMMeshObj& mesh, ExtrudeMode mode, double distance) {
  const CrMPtrArray<CrMFace>* stored = mesh.StoredFaces();
  if (stored->Count() > 0) {
    ExtrudeFaces(mesh, *stored, mode, distance);
    return;
  }
  CrMPtrArray<CrMLine> lines;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &lines, nullptr);
  if (CrErrorSet()) return;
  ExtrudeBorderLines(mesh, lines, mode, distance);
}

void ConnectVertexPairs(CrMMeshObj& mesh, CrMPtrArray<CrMLine>* made) {
  mesh.BeginEdit();
  const int32_t live = mesh.TakeFreshMark();
  CrForEachElement(mesh.VertexList(), [&](CrMVertex* v) { v->id = live; });
  // The pairs are all read first: backing up the neighbourhood of one pair points the
  // forward links of the vertices touched at their backups.
  CrMPtrArray<CrMVertex> pairs;
  for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e)) {
    CrMVertex* v = static_cast<CrMVertex*>(e);
    if (v->GetEditState() == CrMElement::kBackedUp) continue;
    // Only a vertex of this mesh's live list carries the mark.
    CrMVertex* w = static_cast<CrMVertex*>(v->GetForward());
    if (!w || w == v || w->id != live) continue;
    if (!pairs.AddOrFail(v) || !pairs.AddOrFail(w)) return;
  }
  CrMPtrArray<CrMVertex> joined;
  for (int32_t i = 0; i + 1 < pairs.Count(); i += 2) {
    CrMVertex* v = pairs.GetAt(i);
    CrMVertex* w = pairs.GetAt(i + 1);
    if (v->FindLineBetweenRings(w)) continue;
    if (CrErrorSet()) return;
    bool open = true;
    for (const CrMVertex* end : {v, w}) {
      if (end->firstLine && CountOpenSides(end) == 0) open = false;
      if (CrErrorSet()) return;
    }
    if (!open) continue;
    for (CrMVertex* end : {v, w}) {
      TouchVertexStar(mesh, end);
      if (CrFailed()) return;
    }
    // The new line follows the open side's line in the walk round each end.
    CrMLine* nextV = nullptr;
    CrMLine* lineV = nullptr;
    CrMLine* nextW = nullptr;
    CrMLine* lineW = nullptr;
    v->FindOpenWedgeToward(w, &nextV, &lineV);
    w->FindOpenWedgeToward(v, &nextW, &lineW);
    if (CrFailed()) return;
    CrMLine* line = mesh.NewLineBetween(v, w, nextV, lineV, lineW, nextW);
    if (!line) return;
    if (made && !made->AddOrFail(line)) return;
    if (!joined.AddOrFail(v) || !joined.AddOrFail(w)) return;
  }
  mesh.MarkShapeChanged();
  TidyVerticesAndLines(mesh, &joined, made);
}

void ClearBackupLinks(CrMMeshObj& mesh) {
  auto clear = [](CrMElement* e) {
    if (e->GetEditState() != CrMElement::kBackedUp) e->SetForward(nullptr);
  };
  CrForEachElement(mesh.VertexList(), [&](CrMVertex* v) { clear(v); });
  CrForEachElement(mesh.LineList(), [&](CrMLine* l) { clear(l); });
  CrForEachElement(mesh.FaceList(), [&](CrMFace* f) { clear(f); });
}

namespace {

// Copies of every element of one kind of list, each source element's forward link kept
// as it was (undo may need it).
template <class T>
bool CopyEveryElement(CrMElemList<T>* source, CrMElemList<T>* target, CrMElemList<T>* removed,
                      std::unordered_map<const T*, T*>* copies) {
  std::vector<T*> order;
  CrForEachElement(source, [&](T* e) { order.push_back(e); });
  // Pushed at the front from the last on, so that the copies keep the list order.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    T* e = *it;
    CrMElement* kept = e->GetForward();
    T* copy = e->CloneAsBackup();
    e->SetForward(kept);
    if (!copy) return false;
    copy->SetForward(nullptr);
    copy->SetEditState(CrMElement::kCreated);
    copy->SetRemovedList(removed);
    target->PushFront(copy);
    (*copies)[e] = copy;
  }
  return true;
}

template <class T>
T* CopyOf(const std::unordered_map<const T*, T*>& copies, const T* e) {
  if (!e) return nullptr;
  auto it = copies.find(e);
  return it == copies.end() ? nullptr : it->second;
}

}  // namespace

static CrMMeshObj* CopyFacesToNewMeshBody(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces,
                                          const CrMPtrArray<CrMLine>& lines, CrMMeshObj** made) {
  for (const CrMFace* f : faces)
    if (HasLinesInside(f)) CrInternalErrorAt(kSource, kReportCopiedFaceWithLinesInside);
  const int32_t mark = mesh.TakeFreshMark();
  // Lines and vertices to copy, in list order.
  for (CrMFace* f : faces) {
    f->id = mark;
    CrMLine* sides[3];
    CrMVertex* corners[3];
    f->GetLines(sides);
    f->GetVertices(corners);
    for (CrMLine* l : sides) l->id = mark;
    for (CrMVertex* v : corners) v->id = mark;
  }
  for (CrMLine* l : lines) {
    l->id = mark;
    l->endA->id = mark;
    l->endB->id = mark;
  }

  CrMMeshObj* copy = CrFillNewCopy(new CrMMeshObj, [&](CrMMeshObj* m) { mesh.CrMObject::CopyTo(m); });
  if (!copy) return nullptr;
  *made = copy;
  copy->SetTolerance(mesh.GetTolerance());
  copy->SetMirrored(mesh.IsMirrored() ? 1 : 0);
  copy->SetRevision(mesh.GetRevision());

  std::unordered_map<const CrMShader*, CrMShader*> materials;
  std::unordered_map<const CrMGroup*, CrMGroup*> groups;
  if (!CopyEveryElement(mesh.ShaderList(), copy->ShaderList(), copy->RemovedShaders(), &materials) ||
      !CopyEveryElement(mesh.GroupList(), copy->GroupList(), copy->RemovedGroups(), &groups)) {
    delete copy;
    return nullptr;
  }
  CrForEachElement(copy->GroupList(), [&](CrMGroup* g) { g->parent = CopyOf(groups, g->parent); });

  std::vector<CrMVertex*> sourceVertices;
  std::vector<CrMLine*> sourceLines;
  CrForEachElement(mesh.VertexList(), [&](CrMVertex* v) {
    if (v->id == mark) sourceVertices.push_back(v);
  });
  CrForEachElement(mesh.LineList(), [&](CrMLine* l) {
    if (l->id == mark) sourceLines.push_back(l);
  });
  std::unordered_map<const CrMVertex*, CrMVertex*> vertices;
  for (auto it = sourceVertices.rbegin(); it != sourceVertices.rend(); ++it) {
    CrMVertex* twin = copy->NewVertexAt((*it)->position);
    if (!twin) {
      delete copy;
      return nullptr;
    }
    (*it)->CopyAttributesTo(twin);
    twin->SetPosition((*it)->position);
    twin->group = CopyOf(groups, (*it)->group.Get());
    vertices[*it] = twin;
  }
  std::unordered_map<const CrMLine*, CrMLine*> twins;
  for (auto it = sourceLines.rbegin(); it != sourceLines.rend(); ++it) {
    CrMLine* l = *it;
    CrMLine* twin = copy->NewLineBetween(vertices[l->endA], vertices[l->endB], nullptr, nullptr, nullptr, nullptr);
    if (!twin) {
      delete copy;
      return nullptr;
    }
    l->CopyAttributesTo(twin);
    twin->group = CopyOf(groups, l->group.Get());
    twins[l] = twin;
  }
  // Round each end, the copied lines follow each other as the originals do once the lines
  // not copied are stepped over.
  for (CrMLine* l : sourceLines) {
    CrMLine* twin = twins[l];
    for (CrMVertex* end : {l->endA, l->endB}) {
      CrMVertex* twinEnd = vertices[end];
      const int32_t bound = end->lineCount + 1;
      CrMLine* before = l->FacePredecessorAt(end);
      for (int32_t step = 0; step < bound && before->id != mark; ++step) before = before->FacePredecessorAt(end);
      CrMLine* after = l->FaceSuccessorAt(end);
      for (int32_t step = 0; step < bound && after->id != mark; ++step) after = after->FaceSuccessorAt(end);
      CrMLine* twinBefore = CopyOf(twins, before);
      CrMLine* twinAfter = CopyOf(twins, after);
      if (!twinBefore || !twinAfter) CrInternalErrorAt(kSource, kReportLineWithoutCopy);
      twin->SetFacePredecessorAt(twinEnd, twinBefore);
      twin->SetFaceSuccessorAt(twinEnd, twinAfter);
    }
  }
  for (const CrMFace* f : faces) {
    CrMLine* sides[3];
    f->GetLines(sides);
    CrMFace* twin =
        copy->NewFaceFromLines(twins[sides[0]], twins[sides[1]], twins[sides[2]], CopyOf(materials, f->GetShader()));
    if (!twin) {
      delete copy;
      return nullptr;
    }
    twin->flagByte = f->flagByte;
    if (f->texCoords) twin->SetTexCoords(f->texCoords->uv);
    if (CrFailed()) {
      delete copy;
      return nullptr;
    }
  }
  // Copies of the members of one coincident ring stand together again.
  for (CrMVertex* v : sourceVertices) {
    v->ForEachInRing([&](CrMVertex* member) {
      if (member != v && member->id == mark) vertices[v]->JoinRing(vertices[member]);
      return true;
    });
  }
  // The copy stays as faithful as the source: tidying its rings and twin lines would weld
  // seams that the source keeps apart.
  mesh.TouchRevision();
  copy->MarkShapeChanged();
  return copy;
}

static void OffsetVerticesBody(CrMMeshObj& mesh, OffsetMode mode, double distance, const CrVec3& vector) {
  mesh.BeginEdit();
  std::vector<CrMVertex*> vertices;
  for (CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e))
    vertices.push_back(static_cast<CrMVertex*>(e));
  std::vector<CrVec3> moves(vertices.size(), vector);
  if (mode == OffsetMode::kMeanNormal) {
    CrVec3 sum = {0, 0, 0};
    for (const CrMVertex* v : vertices) {
      CrVec3 n;
      v->ComputeNormal(&n);
      sum = CrVecAdd(sum, n);
    }
    const CrVec3 d = CrVecScale(UnitOrUp(sum), distance);
    for (CrVec3& m : moves) m = d;
  } else if (mode == OffsetMode::kVertexNormals) {
    for (size_t i = 0; i < vertices.size(); ++i) {
      CrVec3 n;
      vertices[i]->ComputeNormal(&n);
      moves[i] = CrVecScale(n, distance);
    }
  }
  for (size_t i = 0; i < vertices.size(); ++i) {
    vertices[i]->Backup();
    if (CrFailed()) return;
    vertices[i]->MoveBy(moves[i]);
  }
  // Copies of one point along a seam moved along different normals come together again.
  if (mode == OffsetMode::kVertexNormals)
    for (CrMVertex* v : vertices) v->AverageRingPosition();
  mesh.MarkShapeChanged();
}

void ExtrudeFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, ExtrudeMode mode, double distance) {
  RecordNoMemoryOnThrow([&] { ExtrudeFacesBody(mesh, faces, mode, distance); });
}

void ExtrudeBorderLines(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, ExtrudeMode mode, double distance) {
  RecordNoMemoryOnThrow([&] { ExtrudeBorderLinesBody(mesh, lines, mode, distance); });
}

void OffsetVertices(CrMMeshObj& mesh, OffsetMode mode, double distance, const CrVec3& vector) {
  RecordNoMemoryOnThrow([&] { OffsetVerticesBody(mesh, mode, distance, vector); });
}

CrMMeshObj* CopyFacesToNewMesh(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, const CrMPtrArray<CrMLine>& lines) {
  CrMMeshObj* made = nullptr;
  try {
    return CopyFacesToNewMeshBody(mesh, faces, lines, &made);
  } catch (const std::bad_alloc&) {
    delete made;
    CrSetNoMemory();
    return nullptr;
  }
}
