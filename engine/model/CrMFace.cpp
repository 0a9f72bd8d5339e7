/*
 * Builds, walks, edits, backs up, checks and stores the triangles of a mesh. A face keeps one
 * side, firstLine; its other sides and its corners are found by stepping from line to line through
 * the wing pointers, which works as long as each side names the face in faceAB or faceBA. Rarely
 * needed data sits in a separate working record made on demand. An edit calls BackUp first, and
 * Remove moves the face to the removed list. Loading runs Read, then ResolveIndices, then
 * CrCheckResolvedTopology, since the stored ids mean nothing until all elements exist. Failures
 * are recorded globally and asked for with CrFailed.
 */
#include "engine/model/CrMFace.h"

#include <algorithm>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/CrQFile.h"
#include "engine/model/CrMCopyRuns.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "engine/model/CrMWorkRecords.h"

namespace {

constexpr const char* kSource = "CrMFace";

// Report codes of this file's internal errors: fixed numbers that identify the report and
// must not change when the file is edited.
constexpr int kReportCornerVectorsCellsLost = 86;
constexpr int kReportSideTakenBA = 136;
constexpr int kReportSideNotInTurn = 139;
constexpr int kReportSideTakenAB = 140;
constexpr int kReportRemoveWithoutList = 409;
constexpr int kReportBackupWithoutList = 563;
constexpr int kReportWriteWithoutTexCoords = 645;
constexpr int kReportCheckRemoved = 816;
constexpr int kReportCheckSideMismatch = 827;
constexpr int kReportCheckSideDuplicateOfOther = 831;
constexpr int kReportCheckNoLineBetweenCorners = 833;
constexpr int kReportCheckFaceNotOnSideAB = 840;
constexpr int kReportCheckSideNotFromCorner = 842;
constexpr int kReportCheckFaceNotOnSideBA = 843;
constexpr int kReportCheckSidesOutOfTurn = 847;
constexpr int kReportCheckLinkLineRemoved = 861;
constexpr int kReportCheckLinkNotLineLink = 862;
constexpr int kReportCheckLinkOfOtherFace = 863;
constexpr int kReportTexCoordsMissing = 1037;

// Follows the forward pointer that a cloning step left on the original. The cast is unchecked, so
// forward must already point to an element of the same type; null stays null.
template <class T>
T* ForwardOf(T* element) {
  return element ? static_cast<T*>(element->forward) : nullptr;
}

// The slot of line that a face running from `from` along it uses.
CrMFace*& SlotFrom(CrMLine* line, const CrMVertex* from) { return line->endA == from ? line->faceAB : line->faceBA; }

// The side after line in face: line's successor at the end the face runs into.
CrMLine* NextSide(const CrMLine* line, const CrMFace* face) {
  // A face in faceAB runs from endA to endB and so leaves the line at B. In the other case the
  // face is taken to be in faceBA without a test, so the caller must know that the line names it.
  return line->faceAB == face ? line->wingAfterB : line->wingAfterA;
}

// Gives *dst a record of its own holding *source, or none when source is null. False with
// the out-of-memory failure recorded.
template <class T>
bool CopyOwnedRecord(const T* source, T** dst) {
  // A null source also clears the destination, so a copy made over a used element keeps no stale
  // record.
  if (!source) {
    delete *dst;
    *dst = nullptr;
    return true;
  }
  // A record that dst already owns is reused, and the assignment below overwrites its contents.
  if (!*dst) *dst = new T;
  if (!*dst) {
    CrSetNoMemory();
    return false;
  }
  **dst = *source;
  return true;
}

}  // namespace

// ---- face links ----

CrMFaceLink* CrMFaceLink::CloneForBackup() {
  // The copy still names the original line and face; RebindToCopies turns both to the copies
  // later, through the maps.
  if (CrFailed()) return nullptr;
  CrMFaceLink* copy = CrFillNewCopy(new CrMFaceLink, [this](CrMFaceLink* c) {
    CopyElementFieldsTo(c);
    c->line = line;
    c->face = face;
  });
  if (copy) forward = copy;
  return copy;
}

void CrMFaceLink::RebindToCopies(const CrMCopyMaps& maps) {
  line = maps.lines.CopyOf(line);
  face = maps.faces.CopyOf(face);
}

// Unlinking comes first because it reads the link's own neighbour pointers, which are gone after
// the delete.
void CrMFaceLink::UnlinkAndDelete() {
  CrMElemList<CrMFaceLink>::Unlink(this);
  delete this;
}

// Being noexcept, this operator makes a new expression yield null instead of running the
// constructor when no memory is returned. That is why AttachLine and CopyTo test the result of
// new.
void* CrMFaceLinkList::operator new(std::size_t size) noexcept { return CrAlloc(size); }

void CrMFaceLinkList::operator delete(void* p) noexcept { CrFree(p); }

// The list owns its links. Each successor is read before its link is deleted, because the pointer
// lives inside the link.
CrMFaceLinkList::~CrMFaceLinkList() {
  --existing_;
  CrMElement* link = sentinel_.next;
  sentinel_.next = nullptr;
  while (link) {
    CrMElement* following = link->next;
    delete static_cast<CrMFaceLink*>(link);
    link = following;
  }
}

void CrMFaceLinkList::PushFront(CrMFaceLink* link) { InsertAfter(&sentinel_, link); }

// The sentinel is a valid value for after, which is how PushFront reaches the front. The last link
// has a null next, so only a following link that exists gets its prev changed. From here on the
// list's destructor deletes the link.
void CrMFaceLinkList::InsertAfter(CrMFaceLink* after, CrMFaceLink* link) {
  link->prev = after;
  link->next = after->next;
  if (after->next) after->next->prev = link;
  after->next = link;
  ++count_;
}

// ---- geometry helpers ----

void CrTriangleNormal(const CrVec3& v0, const CrVec3& v1, const CrVec3& v2, CrVec3* out) {
  // The result is not scaled to unit length: its length is twice the triangle's area, and swapping
  // two corners flips its direction. For (0,0,0), (1,0,0), (0,1,0) it is (0,0,1).
  CrVec3 a, b;
  CrVecSub(&v1, &v0, &a);
  CrVecSub(&v2, &v0, &b);
  CrVecCross(&a, &b, out);
}

// Solves s * a + t * b = p - origin, three equations for two unknowns, by least squares, so a
// point off the plane gets the coordinates of the nearest point in it. With a = (2,0,0), b =
// (0,4,0), origin 0 and p = (1,1,5), s is 0.5 and t is 0.25; the height 5 drops out.
void CrSolvePlaneCoords(const CrVec3& a, const CrVec3& b, const CrVec3& origin, const CrVec3& p, double* s, double* t) {
  double columns[6] = {a.x, a.y, a.z, b.x, b.y, b.z};
  const double rhs[3] = {p.x - origin.x, p.y - origin.y, p.z - origin.z};
  double x[2] = {0.0, 0.0};
  CrSolveLeastSquares(2, 3, columns, rhs, x);
  *s = x[0];
  *t = x[1];
}

// ---- construction ----

CrMFace::CrMFace() { Reset(); }

// Closes a face over three lines that are already linked to each other, given in running order.
// The wing that leads to the next line tells the direction: if wingAfterA is the next line, the
// face runs into A, from B to A, and belongs in faceBA. CanCloseFace makes the same tests and
// answers false instead of reporting an internal error.
CrMFace::CrMFace(CrMLine* l0, CrMLine* l1, CrMLine* l2, CrMShader* material, CrMElemList<CrMFace>* removed) {
  Reset();
  CrMLine* lines[3] = {l0, l1, l2};
  for (int32_t i = 0; i < 3; ++i) {
    CrMLine* line = lines[i];
    const CrMLine* next = lines[(i + 1) % 3];
    if (line->wingAfterA == next) {
      if (line->faceBA) CrInternalErrorAt(kSource, kReportSideTakenBA);
      line->faceBA = this;
    } else {
      if (line->wingAfterB != next) CrInternalErrorAt(kSource, kReportSideNotInTurn);
      if (line->faceAB) CrInternalErrorAt(kSource, kReportSideTakenAB);
      line->faceAB = this;
    }
  }
  // Corner 0 is the start of this line, so the choice of l0 fixes the numbering of corners, corner
  // bits and corner vectors.
  firstLine = l0;
  SetShader(material);
  SetRemovedList(removed);
}

// The link list and the corner vectors hang on the working record, so they are deleted before the
// record itself goes back. Pending ids are dropped for a face that was read but never resolved.
CrMFace::~CrMFace() {
  CrDropPendingIds(this);
  if (work_) delete work_->linkList;
  delete texCoords;
  texCoords = nullptr;
  if (work_) delete work_->cornerVectors;
  CrMWorkRecords<CrMFaceWork>::Free(work_);
  work_ = nullptr;
}

// ---- the working record ----

const CrMFaceWork CrMFace::kNoWork{};

// Returns a reference even when there is no memory: the failure is recorded and a shared scratch
// record, emptied each time, takes the writes. Whoever stores an owned pointer in the result must
// ask CrFailed first, or the pointer ends up in the scratch record and its owner loses it.
CrMFaceWork& CrMFace::MakeWork() {
  work_ = CrMWorkRecords<CrMFaceWork>::Make();
  if (work_) return *work_;
  CrSetNoMemory();
  static CrMFaceWork scratch;
  scratch = CrMFaceWork{};
  return scratch;
}

// Clears the pointers without deleting what they point to, so it is for a face that owns nothing
// yet. It leaves firstLine to the caller.
void CrMFace::Reset() {
  shader = nullptr;
  texCoords = nullptr;
  if (work_) *work_ = CrMFaceWork{};
  workValue16 = 0;
  removedNumber = 0;
  workValue = -1;
  flagByte = 0;
  cornerBits = 0;
}

// Makes a face over three corners, using the sides that exist and creating the others. It first
// finds the sides, then settles all that can fail, then links. The lines created are packed into
// newLines from slot 0, with null after them; after a failure all three are null.
void CrMFace::InitFromVertices(CrMVertex* v0, CrMVertex* v1, CrMVertex* v2, CrMLine* newLines[3], CrMShader* material,
                               CrMElemList<CrMFace>* removed) {
  newLines[0] = newLines[1] = newLines[2] = nullptr;
  CrMVertex* corners[3] = {v0, v1, v2};
  if (v0 == v1 || v1 == v2 || v2 == v0) {
    CrSetError(kCrErrTopology);
    return;
  }

  // The sides that exist: side i runs from corner i to corner i + 1.
  CrMLine* side[3];
  side[0] = v0->FindLineTo(v1);
  for (int32_t i = 1; i < 3; ++i) {
    CrMVertex* from = corners[i];
    CrMVertex* to = corners[(i + 1) % 3];
    if (side[i - 1]) {
      // Two corners can be joined by more than one line, so once the previous side is known, its
      // successor at this corner is the one candidate. If that successor leads elsewhere, the side
      // counts as missing, even when another line joins the two corners.
      CrMLine* following = side[i - 1]->FaceSuccessorAt(from);
      side[i] = following->HasEnd(from) && following->OtherEnd(from) == to ? following : nullptr;
    } else {
      side[i] = from->FindLineTo(to);
    }
  }
  // The look-ups walk the lines round a vertex and may have recorded a failure; a null side would
  // then not mean that the line is missing.
  if (CrFailed()) return;

  // Everything that can fail is settled before the first link changes, so that a failure
  // leaves the mesh as it was: the face slots must be free, sides that exist must follow
  // each other, and a new side meeting a corner without a neighbouring side needs an open
  // wedge there.
  for (int32_t j = 0; j < 3; ++j) {
    // The slot depends on the running direction: if side[j] has corner j as its endA, faceAB must
    // be free, otherwise faceBA.
    const int32_t k = (j + 1) % 3;
    if ((side[j] && SlotFrom(side[j], corners[j])) ||
        (side[j] && side[k] && side[j]->FaceSuccessorAt(corners[k]) != side[k])) {
      CrSetError(kCrErrTopology);
      return;
    }
  }
  // The two neighbours between which a new side is put at one corner: next goes before it and line
  // after it.
  struct Wedge {
    CrMLine* next = nullptr;
    CrMLine* line = nullptr;
  };
  Wedge wedgeAtStart[3], wedgeAtEnd[3];
  bool needStart[3] = {false, false, false};
  bool needEnd[3] = {false, false, false};
  int32_t missing = 0;
  {
    // Plays through the creation order of the loop further down: a side made earlier serves as
    // neighbour for a later one. With no side present, side 0 needs a wedge at both ends, side 1
    // only at its end and side 2 none. So each corner is searched at most once, and the wedges
    // found now still hold when the links change.
    bool present[3] = {side[0] != nullptr, side[1] != nullptr, side[2] != nullptr};
    for (int32_t j = 0; j < 3; ++j) {
      if (present[j]) continue;
      ++missing;
      needStart[j] = !present[(j + 2) % 3];
      needEnd[j] = !present[(j + 1) % 3];
      present[j] = true;
    }
  }
  // A vertex without lines has room all round. Otherwise the walk stops at the first line that has
  // no face at v, since the callback returns whether to go on.
  auto hasOpenSide = [](const CrMVertex* v) {
    if (!v->firstLine) return true;
    bool open = false;
    v->ForEachLine([&](CrMLine* e, CrMLine*) {
      open = !e->FaceAt(v);
      return !open;
    });
    return open;
  };
  for (int32_t j = 0; j < 3; ++j) {
    CrMVertex* from = corners[j];
    CrMVertex* to = corners[(j + 1) % 3];
    if (needStart[j]) {
      if (!hasOpenSide(from)) {
        // A failed walk also ends up here; its own error is kept and not replaced by the topology
        // error.
        if (!CrFailed()) CrSetError(kCrErrTopology);
        return;
      }
      from->FindOpenWedgeToward(to, &wedgeAtStart[j].next, &wedgeAtStart[j].line);
    }
    if (needEnd[j]) {
      if (!hasOpenSide(to)) {
        if (!CrFailed()) CrSetError(kCrErrTopology);
        return;
      }
      to->FindOpenWedgeToward(from, &wedgeAtEnd[j].next, &wedgeAtEnd[j].line);
    }
    if (CrFailed()) return;
  }
  // Memory for all missing lines is taken before any link changes, so the constructors below run
  // in cells that are already there and need no line allocation.
  void* cells[3] = {nullptr, nullptr, nullptr};
  for (int32_t k = 0; k < missing; ++k) {
    cells[k] = CrMLine::operator new(sizeof(CrMLine));
    if (!cells[k]) {
      for (void* cell : cells) CrMLine::operator delete(cell);
      CrSetNoMemory();
      return;
    }
  }
  // SetShader may have to allocate texture coordinates, so it too comes before the first link
  // change. On failure the cells go back unused, as no line was constructed in them.
  SetShader(material);
  if (CrFailed()) {
    for (void* cell : cells) CrMLine::operator delete(cell);
    return;
  }

  int32_t made = 0;
  // The order j = 0, 1, 2 must match the one assumed when needStart and needEnd were worked out;
  // another order would use wedges that were never looked up.
  for (int32_t j = 0; j < 3; ++j) {
    CrMVertex* from = corners[j];
    CrMVertex* to = corners[(j + 1) % 3];
    if (!side[j]) {
      // A new side goes between the previous side and what follows it at its start (or
      // into the open wedge there), and before the next side at its end.
      CrMLine* previous = side[(j + 2) % 3];
      CrMLine* following = side[(j + 1) % 3];
      CrMLine* beforeA = previous ? previous : wedgeAtStart[j].next;
      CrMLine* afterA = previous ? previous->FaceSuccessorAt(from) : wedgeAtStart[j].line;
      CrMLine* afterB = following ? following : wedgeAtEnd[j].line;
      CrMLine* beforeB = following ? following->FacePredecessorAt(to) : wedgeAtEnd[j].next;
      // The neighbours were read before this call because the constructor relinks them: previous
      // would otherwise already have the new side as its successor.
      side[j] = new (cells[made]) CrMLine(from, to, beforeA, afterA, afterB, beforeB, nullptr);
      newLines[made++] = side[j];
    }
    // Sides found and sides just made are treated alike. Until all three slots are set, GetLines
    // and GetVertices give no valid answer for this face.
    SlotFrom(side[j], from) = this;
  }
  firstLine = side[0];
  SetRemovedList(removed);
}

// Tells whether the three lines follow each other in this order and have the needed slots free. It
// changes nothing and reports no error; the lines must not be null.
bool CrMFace::CanCloseFace(const CrMLine* l0, const CrMLine* l1, const CrMLine* l2) {
  const CrMLine* lines[3] = {l0, l1, l2};
  for (int32_t i = 0; i < 3; ++i) {
    const CrMLine* line = lines[i];
    const CrMLine* next = lines[(i + 1) % 3];
    if (line->wingAfterA == next) {
      if (line->faceBA) return false;
    } else if (line->wingAfterB == next) {
      if (line->faceAB) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A test without side effects on the mesh: the corners must differ, each must have a line side
// without a face or no lines at all, and a line found between two corners must have its slot free.
// Whether existing sides follow each other is not looked at; InitFromVertices settles that itself.
bool CrMFace::CanMakeFromVertices(const CrMVertex* v0, const CrMVertex* v1, const CrMVertex* v2) {
  const CrMVertex* corners[3] = {v0, v1, v2};
  if (v0 == v1 || v1 == v2 || v2 == v0) return false;
  for (int32_t i = 0; i < 3; ++i) {
    const CrMVertex* v = corners[i];
    if (v->firstLine) {
      bool room = false;
      v->ForEachLine([&](CrMLine* e, CrMLine*) {
        room = !e->FaceAt(v);
        return !room;
      });
      if (!room) return false;
    }
    if (CrMLine* line = v->FindLineTo(corners[(i + 1) % 3])) {
      if (SlotFrom(line, v)) return false;
    }
  }
  return true;
}

// ---- running order ----

void CrMFace::GetLines(CrMLine* out[3]) const {
  // Side i runs from corner i to corner i + 1, in the numbering of GetVertices. Each step relies
  // on the side naming this face, so the lines must be fetched before the face is detached from
  // them.
  CrMLine* e = firstLine;
  for (int32_t i = 0; i < 3; ++i) {
    out[i] = e;
    e = NextSide(e, this);
  }
}

// The first side gives corners 0 and 1, and the end of the second side gives corner 2. If
// firstLine has this face in faceBA, corner 0 is its endB and corner 1 its endA.
void CrMFace::GetVertices(CrMVertex* out[3]) const {
  const CrMLine* e = firstLine;
  const bool alongAB = e->faceAB == this;
  out[0] = alongAB ? e->endA : e->endB;
  out[1] = alongAB ? e->endB : e->endA;
  const CrMLine* second = NextSide(e, this);
  out[2] = second->faceAB == this ? second->endB : second->endA;
}

// Gives 0 to 2, or -1 when the line is not a side of this face.
int32_t CrMFace::SideIndex(const CrMLine* line) const {
  CrMLine* sides[3];
  GetLines(sides);
  for (int32_t i = 0; i < 3; ++i)
    if (sides[i] == line) return i;
  return -1;
}

void CrMFace::GetNormal(CrVec3* out) const {
  CrMVertex* c[3];
  GetVertices(c);
  CrTriangleNormal(c[0]->position, c[1]->position, c[2]->position, out);
  // A triangle with next to no area has no usable direction, so it gets the z axis instead of a
  // division by almost zero. The limit applies to the squared length, so it stands for a length of
  // 1e-8.
  if (CrVecLength2(out) <= 1e-16) {
    *out = {0, 0, 1};
    return;
  }
  CrVecNormalize(out);
}

// (0,0) gives corner 0, (1,0) corner 1, (0,1) corner 2 and (1/3,1/3) the centre. Values outside
// the triangle are not clamped and give points of the same plane.
CrVec3 CrMFace::PointAt(double s, double t) const {
  CrMVertex* c[3];
  GetVertices(c);
  const CrVec3& p0 = c[0]->position;
  const CrVec3& p1 = c[1]->position;
  const CrVec3& p2 = c[2]->position;
  return {p0.x + s * (p1.x - p0.x) + t * (p2.x - p0.x), p0.y + s * (p1.y - p0.y) + t * (p2.y - p0.y),
          p0.z + s * (p1.z - p0.z) + t * (p2.z - p0.z)};
}

// The inverse of PointAt for points in the plane; a point off it gets the parameters of its
// nearest point there.
void CrMFace::ParamsOfPoint(const CrVec3& p, double* s, double* t) const {
  CrMVertex* c[3];
  GetVertices(c);
  CrVec3 a, b;
  CrVecSub(&c[1]->position, &c[0]->position, &a);
  CrVecSub(&c[2]->position, &c[0]->position, &b);
  CrSolvePlaneCoords(a, b, c[0]->position, p, s, t);
}

// Blends three corner normals with the weights 1 - s - t, s and t of the point. The corner byte
// picks each one: 0 the face's normal, 1 the face's own vector for that corner, 2 or 3 the vertex
// normal. The vertices are updated first because their normals are read below. The result is not
// scaled back to unit length.
CrVec3 CrMFace::InterpolatedNormalAt(const CrVec3& p) {
  CrMVertex* c[3];
  GetVertices(c);
  for (CrMVertex* corner : c) corner->UpdateFaceNormals();
  CrVec3 faceNormal;
  GetNormal(&faceNormal);
  CrVec3 n[3];
  for (int32_t i = 0; i < 3; ++i) {
    if (CornerByte(i) == 0)
      n[i] = faceNormal;
    else if (CornerByte(i) == 1)
      n[i] = Work().cornerVectors ? Work().cornerVectors->vectors[i] : faceNormal;
    else
      n[i] = c[i]->normal;
  }
  double s = 0.0, t = 0.0;
  ParamsOfPoint(p, &s, &t);
  return {n[0].x + s * (n[1].x - n[0].x) + t * (n[2].x - n[0].x),
          n[0].y + s * (n[1].y - n[0].y) + t * (n[2].y - n[0].y),
          n[0].z + s * (n[1].z - n[0].z) + t * (n[2].z - n[0].z)};
}

// ---- attributes ----

CrMGroup* CrMFace::GetGroup() const {
  CrMLine* sides[3];
  GetLines(sides);
  // The sides' groups are not compared with each other: if each side has one, the first side's is
  // returned, even when they differ.
  return sides[0]->group && sides[1]->group && sides[2]->group ? sides[0]->group : nullptr;
}

// The group is kept on the sides and corners, not on the face, so neighbouring faces that share
// them are affected too.
void CrMFace::SetGroup(CrMGroup* g) {
  CrMLine* sides[3];
  CrMVertex* c[3];
  GetLines(sides);
  GetVertices(c);
  for (int32_t i = 0; i < 3; ++i) {
    sides[i]->group = g;
    c[i]->group = g;
  }
}

bool CrMFace::AllSidesSelected() const {
  CrMLine* sides[3];
  GetLines(sides);
  return (sides[0]->flags & CrMLine::kSelected) && (sides[1]->flags & CrMLine::kSelected) &&
         (sides[2]->flags & CrMLine::kSelected);
}

bool CrMFace::HasTexture() const { return shader && shader->HasTextureToDraw(); }

// A face whose material draws a texture must have coordinates; SetShader and ResolveIndices create
// them for that reason. Without a texture the result may be null.
CrMFaceTexCoords* CrMFace::GetTexCoords() const {
  if (!texCoords && HasTexture()) CrInternalErrorAt(kSource, kReportTexCoordsMissing);
  return texCoords;
}

// The material is stored first because HasTexture looks at the new one. Going from one texture to
// another keeps the coordinates, while a null material or one without a texture to draw deletes
// them for good.
void CrMFace::SetShader(CrMShader* material) {
  shader = material;
  if (HasTexture()) {
    if (!texCoords) {
      texCoords = new CrMFaceTexCoords;
      if (!texCoords) CrSetNoMemory();
    }
  } else {
    delete texCoords;
    texCoords = nullptr;
  }
}

// Works without a texture as well, but a later SetShader with a material that draws none discards
// the coordinates again.
void CrMFace::SetTexCoords(const double uv[6]) {
  if (!texCoords) {
    texCoords = new CrMFaceTexCoords;
    if (!texCoords) {
      CrSetNoMemory();
      return;
    }
  }
  std::copy(uv, uv + 6, texCoords->uv);
}

void CrMFace::SetCornerVector(const CrMVertex* vertex, uint8_t byte, const CrVec3& vector) {
  if (!Work().cornerVectors) {
    CrMFaceCornerVectors* made = new CrMFaceCornerVectors;
    if (!made) {
      CrSetNoMemory();
      return;
    }
    // EditWork can fail for lack of memory, so the new record is handed over only after CrFailed
    // has been asked, and is deleted here otherwise.
    CrMFaceWork& work = EditWork();
    if (CrFailed()) {
      delete made;
      return;
    }
    work.cornerVectors = made;
  }
  CrMFaceCornerVectors* cornerVectors = Work().cornerVectors;
  CrMVertex* c[3];
  GetVertices(c);
  // A vertex that is not a corner of this face changes neither byte nor vector.
  for (int32_t i = 0; i < 3; ++i) {
    if (c[i] != vertex) continue;
    SetCornerByteAt(i, byte);
    cornerVectors->vectors[i] = vector;
    return;
  }
}

void CrMFace::SetCornerByte(const CrMVertex* vertex, uint8_t byte) {
  CrMVertex* c[3];
  GetVertices(c);
  for (int32_t i = 0; i < 3; ++i)
    if (c[i] == vertex) SetCornerByteAt(i, byte);
}

// Each corner has two bits, corner 0 the lowest. For i = 1 and byte = 2 the shift is 2: bits 2 and
// 3 are cleared and 8 is put in, so cornerBits 1 becomes 9 and corner 0 keeps its value.
void CrMFace::SetCornerByteAt(int32_t i, uint8_t byte) {
  if (byte > 3 || i < 0 || i > 2) CrInternalErrorAt(kSource, __LINE__);
  const unsigned shift = 2u * static_cast<unsigned>(i);
  cornerBits = static_cast<uint8_t>((cornerBits & ~(3u << shift)) | ((byte & 3u) << shift));
}

int32_t CrMFace::CountHiddenLines() const {
  CrMLine* sides[3];
  GetLines(sides);
  int32_t n = 0;
  for (const CrMLine* s : sides)
    if (s->flags & CrMLine::kQuadDiagonal) ++n;
  return n;
}

// The same kSelected test as in AllSidesSelected.
bool CrMFace::AllLinesFlag80() const {
  CrMLine* sides[3];
  GetLines(sides);
  return std::all_of(sides, sides + 3, [](const CrMLine* s) { return (s->flags & CrMLine::kSelected) != 0; });
}

bool CrMFace::IsOnMirrorPlane() const {
  CrMVertex* c[3];
  GetVertices(c);
  return std::all_of(c, c + 3, [](const CrMVertex* v) { return (v->flags & CrMVertex::kOnMirrorPlane) != 0; });
}

// Needs the corners' projected positions to be filled in beforehand. Gives -1 when a corner has
// depth 0 or less, 2 or 1 for the two turning directions, and 0 when the triangle is almost
// edge-on. The turn is twice the signed area: (0,0), (1,0), (0,1) give 1 and so 2; with the last
// two swapped it is -1 and the result 1.
int32_t CrMFace::ProjectedOrientation() const {
  CrMVertex* c[3];
  GetVertices(c);
  for (const CrMVertex* v : c)
    if (v->Work().projected.z <= 0.0) return -1;
  const CrVec3& p0 = c[0]->Work().projected;
  const CrVec3& p1 = c[1]->Work().projected;
  const CrVec3& p2 = c[2]->Work().projected;
  const double turn = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
  if (turn > 0.1) return 2;
  if (turn < -0.1) return 1;
  return 0;
}

// ---- lines lying inside the face ----

void CrMFace::AttachLine(CrMLine* line, CrMFaceLink* after) {
  // The list is made with the first attached line, so faces without inner lines carry none.
  if (!Work().linkList) {
    CrMFaceLinkList* made = new CrMFaceLinkList;
    if (!made) {
      CrSetNoMemory();
      return;
    }
    CrMFaceWork& work = EditWork();
    if (CrFailed()) {
      delete made;
      return;
    }
    work.linkList = made;
  }
  CrMFaceLinkList* linkList = Work().linkList;
  CrMFaceLink* link = new CrMFaceLink;
  if (!link) {
    CrSetNoMemory();
    return;
  }
  link->line = line;
  link->face = this;
  if (after)
    linkList->InsertAfter(after, link);
  else
    linkList->PushFront(link);
  // Line and link now point at each other. Remove uses this pair to tell whether removing the line
  // also takes the link away, and Verify reports a link without it.
  line->EditWork().faceLink = link;
}

// Ownership passes to the caller: the face forgets the list, and its destructor no longer deletes
// it. The links still name this face.
CrMFaceLinkList* CrMFace::TakeLinkList() {
  if (!work_) return nullptr;
  CrMFaceLinkList* list = work_->linkList;
  work_->linkList = nullptr;
  return list;
}

// Keeps copies of the lines inside the face, their end vertices and those vertices' mirror
// partners, because removing the face removes these lines too. It stops at the first failure,
// which stays recorded.
void CrMFace::BackUpLinkedLines() {
  if (!Work().linkList) return;
  for (CrMFaceLink* link = Work().linkList->First(); link; link = CrMFaceLinkList::Next(link)) {
    CrMLine* line = link->line;
    line->BackUp();
    for (CrMVertex* end : {line->endA, line->endB}) {
      if (CrFailed()) return;
      end->Backup();
      if (end->mirrorPartner && !CrFailed()) end->mirrorPartner->Backup();
    }
    if (CrFailed()) return;
  }
}

// ---- removal and undo ----

void CrMFace::Remove(CrLoneLine lone) {
  if (Work().linkList) {
    // Removing a line deletes its link, which takes it off this list.
    while (CrMFaceLink* link = Work().linkList->First()) {
      // Removing the line takes away only the link that the line itself points to. Any other link
      // is deleted directly, or the loop would meet it at the front again and never end.
      CrMLine* line = link->line;
      if (line && line->Work().faceLink == link)
        line->Remove(CrLoneVertex::kRemoveWithPartner);
      else
        link->UnlinkAndDelete();
    }
  }
  // All three sides are collected before the first is detached, since the walk depends on the
  // slots that RemoveFace gives up.
  CrMLine* sides[3];
  GetLines(sides);
  for (CrMLine* side : sides) side->RemoveFace(this, lone);
  CrMElemList<CrMFace>* removedList = GetRemovedList();
  if (!removedList) CrInternalErrorAt(kSource, kReportRemoveWithoutList);
  // The predecessor is noted before unlinking, so that the removed list receives it together with
  // the face.
  CrMElement* before = prev;
  CrMElemList<CrMFace>::Unlink(this);
  MarkRemoved();
  removedList->PushRemoved(this, before);
}

void CrMFace::BackUp() {
  if (!NeedsBackup()) return;
  CrMElemList<CrMFace>* removedList = GetRemovedList();
  if (!removedList) CrInternalErrorAt(kSource, kReportBackupWithoutList);
  // The linked lines follow only when the face's own copy was kept.
  if (CrKeepBackup(this, CloneForBackup(), removedList)) BackUpLinkedLines();
}

// The copy is noted in forward so that later steps can get from the original to it. Null means
// that the failure is already recorded.
CrMFace* CrMFace::CloneForBackup() {
  if (CrFailed()) return nullptr;
  CrMFace* copy = CrNewCopyOf<CrMFace>(*this);
  if (copy) forward = copy;
  return copy;
}

// firstLine and shader still point into the original mesh afterwards; RebindToCopies moves them to
// the copies. A failure on the way leaves dst partly filled, with the error recorded.
void CrMFace::CopyTo(CrMFace* dst) const {
  CopyElementFieldsTo(dst);
  dst->firstLine = firstLine;
  dst->shader = shader;
  dst->workValue = workValue;
  dst->workValue16 = workValue16;
  dst->flagByte = flagByte;
  dst->cornerBits = cornerBits;
  dst->removedNumber = removedNumber;
  // The records are the copy's own, so that each face gives back only its own cells.
  if (!CopyOwnedRecord(texCoords, &dst->texCoords)) return;
  // The working record is touched only when one of the two faces has corner vectors, so a plain
  // face gets no record from being copied. If only dst has them, they are deleted.
  if (Work().cornerVectors || dst->Work().cornerVectors) {
    CrMFaceWork& to = dst->EditWork();
    if (CrFailed() || !CopyOwnedRecord(Work().cornerVectors, &to.cornerVectors)) return;
  }
  if (CrMFaceLinkList* linkList = Work().linkList) {
    CrMFaceLinkList* list = new CrMFaceLinkList;
    if (!list) {
      CrSetNoMemory();
      return;
    }
    // The new list is completed on its own and swapped in at the end; if a clone fails, dst keeps
    // the list it had.
    for (CrMFaceLink* link = linkList->First(); link; link = CrMFaceLinkList::Next(link)) {
      CrMFaceLink* clone = link->CloneForBackup();
      if (!clone) {
        delete list;
        return;
      }
      list->PushFront(clone);
    }
    CrMFaceWork& to = dst->EditWork();
    if (CrFailed()) {
      delete list;
      return;
    }
    delete to.linkList;
    to.linkList = list;
  }
}

void CrMFace::RebindToCopies(const CrMCopyMaps& maps) {
  firstLine = maps.lines.CopyOf(firstLine);
  // Materials are reached through their forward pointer rather than the maps, so they must have
  // been copied before; a material without a copy leaves null here.
  shader = ForwardOf(shader.Get());
  if (!Work().linkList) return;
  for (CrMFaceLink* link = Work().linkList->First(); link; link = CrMFaceLinkList::Next(link))
    link->RebindToCopies(maps);
}

// ---- checks ----

void CrMFace::Verify(int32_t level) const {
  // A negative id marks a removed element. Apart from level, each broken rule is reported under
  // its own code.
  if (id < 0) CrInternalErrorAt(kSource, kReportCheckRemoved);
  CrMVertex* c[3];
  CrMLine* sides[3];
  GetVertices(c);
  GetLines(sides);
  for (int32_t i = 0; i < 3; ++i) {
    const CrMVertex* from = c[i];
    const CrMVertex* to = c[(i + 1) % 3];
    const CrMLine* found = from->FindLineTo(to);
    if (found != sides[i]) {
      // Two lines may join the same corners, and the look-up may find the other one. Level 0
      // accepts that if the line found has this side as its duplicate; a higher level reports any
      // mismatch.
      if (level > 0) CrInternalErrorAt(kSource, kReportCheckSideMismatch);
      if (!found) CrInternalErrorAt(kSource, kReportCheckNoLineBetweenCorners);
      if (found->FindDuplicate() != sides[i]) CrInternalErrorAt(kSource, kReportCheckSideDuplicateOfOther);
    }
    const CrMLine* side = sides[i];
    if (side->endA == from) {
      if (side->faceAB != this) CrInternalErrorAt(kSource, kReportCheckFaceNotOnSideAB);
    } else {
      if (side->endB != from) CrInternalErrorAt(kSource, kReportCheckSideNotFromCorner);
      if (side->faceBA != this) CrInternalErrorAt(kSource, kReportCheckFaceNotOnSideBA);
    }
    if (side->FaceSuccessorAt(to) != sides[(i + 1) % 3]) CrInternalErrorAt(kSource, kReportCheckSidesOutOfTurn);
  }
  if (!Work().linkList) return;
  for (const CrMFaceLink* link = Work().linkList->First(); link; link = CrMFaceLinkList::Next(link)) {
    if (!link->line || link->line->id < 0) CrInternalErrorAt(kSource, kReportCheckLinkLineRemoved);
    if (link->line->Work().faceLink != link) CrInternalErrorAt(kSource, kReportCheckLinkNotLineLink);
    if (link->face != this) CrInternalErrorAt(kSource, kReportCheckLinkOfOtherFace);
  }
}

// Tests links from a file, where the usual rules cannot be assumed: each side must name this face
// before the walk steps on, and three steps must lead back to firstLine. An error that is already
// recorded is kept.
bool CrMFace::CheckLinks() const {
  const CrMLine* side = firstLine;
  bool sound = side != nullptr;
  for (int32_t i = 0; i < 3 && sound; ++i) {
    sound = side->faceAB == this || side->faceBA == this;
    if (sound) side = NextSide(side, this);
  }
  sound = sound && side == firstLine;
  if (!sound && !CrFailed()) CrSetError(kCrErrDamaged);
  return sound;
}

// Checks a freshly resolved mesh before normal code walks it. Local walks come first, then totals
// catch links that no walk meets. False means the failure is recorded.
bool CrCheckResolvedTopology(const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                             const CrMPtrArray<CrMFace>& faces) {
  // Positions become the vertices' ids here.
  if (!CrMVertex::CheckRings(vertices)) return false;
  CrMIntArray degree;
  for (int32_t i = 0; i < vertices.Count(); ++i)
    if (!degree.AddOrFail(0)) return false;
  // A line without both ends is refused by the line check below.
  int64_t faceSlots = 0;
  for (const CrMLine* line : lines) {
    faceSlots += (line->faceAB ? 1 : 0) + (line->faceBA ? 1 : 0);
    if (!line->endA || !line->endB) continue;
    // The ids are positions in vertices at this point, so they can index degree directly.
    ++degree[line->endA->id];
    ++degree[line->endB->id];
  }
  // The lines come before the faces, whose walk steps through the wing pointers without testing
  // them for null.
  for (const CrMLine* line : lines)
    if (!line->CheckLinks()) return false;
  // The walk round a vertex meets exactly as many lines as it counts; with every line's
  // ends counted too, the walk meets every line that ends there.
  for (int32_t i = 0; i < vertices.Count(); ++i) {
    if (degree[i] != vertices[i]->lineCount) {
      CrSetError(kCrErrDamaged);
      return false;
    }
    if (!vertices[i]->CheckLinks()) return false;
  }
  // Each face's walk meets sides that name the face in one slot each (a line never names a
  // face twice), and different faces or different sides make different slots: so when
  // the faces' different sides add up to every named slot, every line that names a face is
  // among that face's sides.
  int64_t sidesNamingTheirFace = 0;
  for (const CrMFace* face : faces) {
    if (!face->CheckLinks()) return false;
    CrMLine* s[3];
    face->GetLines(s);
    // Counts different sides, as a damaged walk can close early: sides a, a, a count 1 and a, b, a
    // count 2. Two sound triangles with one common line have five lines and 4 + 2 = 6 named slots,
    // matching 3 + 3; an extra line naming one of them would make 7 slots.
    sidesNamingTheirFace += 1 + (s[1] != s[0] ? 1 : 0) + (s[2] != s[0] && s[2] != s[1] ? 1 : 0);
  }
  if (sidesNamingTheirFace != faceSlots) {
    CrSetError(kCrErrDamaged);
    return false;
  }
  return true;
}

// ---- record ----

void CrMFace::Read(CrQFile* file) {
  // Keeps the two ids in a block tied to this face until ResolveIndices picks them up.
  if (CrFailed()) return;
  int32_t* record = CrMakePendingIds(this, kIndexBlockSize);
  if (!record) return;
  Read(file, record);
}

// Fills record[0] with the id of the first side and record[1] with that of the material. The ids
// of the corners and the other two sides are skipped, as the walk from firstLine yields them.
void CrMFace::Read(CrQFile* file, int32_t* record) {
  if (CrFailed()) return;
  CrMRecordBytes<9 * 4> bytes(file);
  int32_t ignored = 0;
  bytes.Int32(&ignored);                                  // id
  for (int32_t i = 0; i < 3; ++i) bytes.Int32(&ignored);  // corners
  bytes.Int32(&record[0]);
  bytes.Int32(&ignored);
  bytes.Int32(&ignored);
  bytes.Int32(&record[1]);
  int32_t textured = 0;
  bytes.Int32(&textured);
  // A file that ends early must be noticed before textured decides whether 48 more bytes are read.
  if (CrFailIfTruncated(file)) return;
  if (textured) {
    if (!texCoords) texCoords = new CrMFaceTexCoords;
    if (!texCoords) {
      CrSetNoMemory();
      return;
    }
    CrMRecordBytes<6 * 8> uv(file);
    for (double& value : texCoords->uv) uv.F64(&value);
  }
  // The reserved word and the extension block's length.
  const bool extension = CrHasExtensionBlocks();
  CrMRecordBytes<4>(file).Int32(&ignored);
  int32_t extensionLength = 0;
  if (extension) CrMRecordBytes<4>(file).Int32(&extensionLength);
  if (CrFailIfTruncated(file)) return;
  if (extension) CrSkipExtensionBytes(file, extensionLength);
}

void CrMFace::Write(CrQFile* file) const {
  CrMVertex* c[3];
  CrMLine* sides[3];
  GetVertices(c);
  GetLines(sides);
  // A material whose texture files could not be read keeps the coordinates read for it.
  const bool textured = HasTexture() || (texCoords && shader && shader->HasTextureReference());
  if (textured && !texCoords) CrInternalErrorAt(kSource, kReportWriteWithoutTexCoords);
  // The order must stay the same as in Read, which takes these nine words as one block of 36
  // bytes. The ids written must already match the positions used by ResolveIndices.
  const int32_t words[] = {id,
                           c[0]->id,
                           c[1]->id,
                           c[2]->id,
                           sides[0]->id,
                           sides[1]->id,
                           sides[2]->id,
                           shader ? shader->id : -1,
                           textured ? 1 : 0};
  for (const int32_t& w : words) file->WriteInt32BE(&w);
  if (textured)
    for (const double& value : texCoords->uv) file->WriteF64BE(&value);
  const int32_t reserved = 0;
  file->WriteInt32BE(&reserved);
  if (CrHasExtensionBlocks()) CrWriteEmptyExtensionBlock(file);
}

void CrMFace::ResolveIndices(const CrMPtrArray<CrMVertex>*, const CrMPtrArray<CrMLine>* lines,
                             const CrMPtrArray<CrMFace>*, const CrMPtrArray<CrMShader>* shaders,
                             const CrMPtrArray<CrMGroup>*) {
  const int32_t* pending = CrPendingIds(this);
  if (!pending) return;
  // The ids are copied out because the block they lie in is given up in the next step.
  const int32_t record[kIndexBlockSize] = {pending[0], pending[1]};
  CrDropPendingIds(this);
  ResolveIndices(nullptr, lines, nullptr, shaders, nullptr, record);
}

void CrMFace::ResolveIndices(const CrMPtrArray<CrMVertex>*, const CrMPtrArray<CrMLine>* lines,
                             const CrMPtrArray<CrMFace>*, const CrMPtrArray<CrMShader>* shaders,
                             const CrMPtrArray<CrMGroup>*, const int32_t* record) {
  const int32_t lineIndex = record[0];
  const int32_t shaderIndex = record[1];
  if (!CrResolveStoredIndex(lines, lineIndex, false, &firstLine)) return;
  // The mesh reader always has a material; an id outside the materials means the nearest.
  const int32_t count = shaders ? shaders->Count() : 0;
  // Assigned directly and not through SetShader, which would delete the coordinates read for a
  // material whose texture cannot be drawn; Write still needs them. With three materials, a stored
  // -1 becomes 0 and 7 becomes 2; with none, the clamp would have no valid range.
  shader = count > 0 ? shaders->GetAt(std::clamp(shaderIndex, 0, count - 1)) : nullptr;
  // A record without coordinates whose material draws a texture gets the default ones, so
  // that no later use of the coordinates finds them missing.
  if (HasTexture() && !texCoords) {
    texCoords = new CrMFaceTexCoords;
    if (!texCoords) CrSetNoMemory();
  }
}

// ---- pools ----

void CrMFace::CompactPools() {
  // Pools that were never created are passed over rather than created just to be released.
  for (CrMPoolKind kind : {kCrPoolFaces, kCrPoolFaceCornerVectors, kCrPoolFaceTexCoords})
    if (CrMPool* pool = CrExistingElementPool(kind)) pool->Release();
}

// A pool that does not exist counts as empty. For corner vectors, a pool that is not empty must at
// least have all its cells free; cells still in use are reported as lost.
bool CrMFace::PoolsEmpty() {
  auto empty = [](CrMPoolKind kind) {
    const CrMPool* pool = CrExistingElementPool(kind);
    return !pool || pool->IsEmpty();
  };
  if (!empty(kCrPoolFaceCornerVectors)) {
    const CrMPool* pool = CrExistingElementPool(kCrPoolFaceCornerVectors);
    if (pool->FreeCellCount() != pool->CellCount()) CrInternalErrorAt(kSource, kReportCornerVectorsCellsLost);
  }
  return empty(kCrPoolFaces) && empty(kCrPoolFaceTexCoords) && empty(kCrPoolFaceCornerVectors);
}
