#pragma once
// The solid boolean of two triangle meshes: union, intersection, the two differences, and
// the cut-only modes that draw the crossing curves on one mesh without keeping a solid.
//
// How it works. The two surfaces' crossing curves are drawn as lines lying on the faces
// they cross (FaceDivision.h's drawn lines, each with a side code saying which of its sides
// lies inside the other solid); each crossed face is then divided along its lines into
// labelled regions (label 1 inside the other solid, 2 outside), the labels spread to the
// faces around, and the faces the operation does not keep are removed. The divided faces
// stand on copies of their vertices joined in coincident rings, so the result meets itself
// along seams the way the mesh's other solid operations leave it.
//
// The self-intersection clean-up (kind 3) takes one mesh (a second mesh given beside it is
// merged in first): every face against every other, except itself and the faces sharing a
// corner with it. Each face a curve crosses is divided along it keeping every region, on
// its own vertices, and nothing is removed: the mesh comes out with its crossing curves
// drawn in as sharp lines. The two sheets meeting along a curve keep vertices of their own
// there, coincident copies joined in rings, since a line has only two faces.
//
// Pairing the faces. A uniform grid of about one cell per face over the overlap of the two
// operands' boxes lists, for every face of the first operand, the faces of the second whose
// grown boxes share a cell with its own (its candidate list). Every crossing pair is a
// candidate; a pair is struck from the lists (set to null) once it has been taken up.
//
// Settling a pair. A corner of one face within a few tolerances of the other face's plane,
// or a crossing point on the other face's border, is not resolved in place: the offending
// corners are pushed a few tolerances off and the attempt is declared unsettled
// (kBooleanUnsettled), so that Solve starts again on the nudged meshes from the saved
// candidate lists. After six unsettled attempts in a row the second operand moves as a
// whole by a fresh offset and the attempts start again, twice at most (nudges can chase
// each other where corners lie near several planes, as on nearly coincident solids);
// then the boolean fails (kCrErrBoolean).
//
// Ownership. Execute consumes its two meshes: on success the first mesh is the result and
// the second is deleted; on failure both are deleted and null comes back (the cut-only kind
// 4 keeps the first mesh either way). A kind this class does not run records the declined
// notice, deletes nothing and answers null: the caller still owns both meshes.
//
// Tolerances. The tolerance is (dx + dy + dz) x 1e-9 of the box it is set from; the wide
// tolerance three times that. The second operand is moved by a small random offset (150 to
// 297 wide tolerances per axis, from the process's rand() sequence) so that faces lying in
// one plane, edges along edges and corners on corners become ordinary crossings.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// Failure kinds of the boolean's own, beside kCrErrBoolean and kCrErrNoMemory: a crossing
// curve between parts of one mesh that does not close, and an unsettled pair whose
// corners were nudged (Solve retries it).
inline constexpr int32_t kBooleanOpenCurve = 10;
inline constexpr int32_t kBooleanUnsettled = 11;

// The operation kinds Execute takes.
enum class BooleanKind : int32_t {
  kUnion = 0,
  kFirstMinusSecond = 1,
  kIntersection = 2,
  kSelfIntersection = 3,
  kCutOnly = 4,
  kCutReversed = 6,
  kSecondMinusFirst = 7
};

// The operation codes the solve works by (also the face division's divisor mode).
enum class BooleanCode : int32_t { kUnion = 0, kIntersection = 2, kSelfIntersection = 3, kCutOnly = 4 };

class CrMBoolean {
 public:
  // One end of a crossing segment: where the curve crosses an edge line of one face (the
  // edge face's mesh) inside the other face (the plane face). position is the point,
  // edgeOfFirst says whether edge lies on the first-list face, faceS and faceT are the
  // point's coordinates in the plane face, onEdge and inFace the vertices drawn for it
  // (on the edge line, and inside the plane face); either is null when its operand is not
  // drawn.
  struct CrossingEnd {
    CrVec3 position = {0, 0, 0};
    CrMLine* edge = nullptr;
    CrMFace* planeFace = nullptr;
    bool edgeOfFirst = false;
    double faceS = 0.0;
    double faceT = 0.0;
    CrMVertex* onEdge = nullptr;
    CrMVertex* inFace = nullptr;
  };
  // One crossing segment of a face pair: the first-list face a, the second-list face b,
  // its two ends, the lines drawn on a and on b (null when not drawn) and their side marks.
  struct CrossingSegment {
    CrMFace* a = nullptr;
    CrMFace* b = nullptr;
    CrossingEnd ends[2];
    CrMLine* lineOnA = nullptr;
    CrMLine* lineOnB = nullptr;
    int32_t markOnA = 0;
    int32_t markOnB = 0;
  };
  // Where a trace started: its first segment's faces and lines, and which end it follows.
  // One face's candidate list: a run of the one block that holds every face's list, so
  // that a solve over thousands of faces makes no list of its own for each.
  class CandidateList {
   public:
    CandidateList() = default;
    CandidateList(CrMFace** data, int32_t count) : data_(data), count_(count) {}
    int32_t Count() const { return count_; }
    CrMFace* GetAt(int32_t k) const { return data_[k]; }
    void SetAt(int32_t k, CrMFace* face) const { data_[k] = face; }
    CrMFace** begin() const { return data_; }
    CrMFace** end() const { return data_ + count_; }

   private:
    CrMFace** data_ = nullptr;
    int32_t count_ = 0;
  };
  // The grid's cells in one block: cell c holds the list indices entries[start[c]] up to
  // entries[start[c + 1]] (not included).
  struct GridCells {
    CrMIntArray start;
    CrMIntArray entries;
  };

  struct TraceStart {
    CrMFace* a = nullptr;
    CrMFace* b = nullptr;
    CrMLine* lineOnA = nullptr;
    CrMLine* lineOnB = nullptr;
    int32_t fromEnd = 1;
    bool active = false;
  };

  // Tolerance 1e-8, every list and mesh null, the relative transform's flag cleared.
  CrMBoolean();
  // Frees every list this object made (never a mesh).
  ~CrMBoolean();
  CrMBoolean(const CrMBoolean&) = delete;
  CrMBoolean& operator=(const CrMBoolean&) = delete;

  // ---- one face pair: intersection and curve tracing ----
  // a from the working first list, b a candidate of a's. Draws the pair's crossing segment
  // and follows the curve from it; failures in the error state.
  void IntersectPair(CrMFace* a, CrMFace* b);
  // The three corners of face in running order and their box.
  void FaceCorners(CrMFace* face, CrBox* box, CrVec3 points[3]);
  // The corners of a and b; false when their boxes are disjoint on some axis (touching
  // boxes overlap). order 1 when b's box sides sum to at least a's, else 0.
  bool BoxesOverlap(CrMFace* a, CrMFace* b, CrVec3 pointsA[3], CrVec3 pointsB[3], int32_t* order);
  // Follows the crossing curve from seg across the edge its end fromEnd lies on, face pair
  // by face pair, until the curve is back at a pair already drawn (true) or runs off an
  // open border (false). Failures in the error state.
  bool TraceCrossing(const CrossingSegment& seg, int32_t fromEnd);
  // The pair with p (the face with the larger box) as the plane face. swapped: p is the
  // second-list face; first: a call from IntersectPair (the pair is struck from the
  // candidates, and when the crossing line misses p the roles are tried exchanged).
  void SplitPair(CrMFace* p, CrMFace* q, const CrVec3 pointsP[3], const CrVec3 pointsQ[3], int32_t swapped,
                 int32_t first);
  // The grid's cells: pass 1 enters the working second list's faces (their list
  // indices), pass 0 fills the candidate list of every face of the working first list.
  // False with no memory recorded.
  bool BinFaces(const CrBox& box, int32_t nx, int32_t ny, int32_t nz, int32_t pass, GridCells* cells);
  // The overlap of the two working lists' boxes (empty flag when disjoint).
  void OverlapBox(CrBox* out);
  // About one cell per face, near-cubic cells; sides shorter than 5 % of the longest are
  // raised to that.
  void SizeGrid(const CrBox& box, int32_t* nx, int32_t* ny, int32_t* nz);
  // The first entry equal to b in a's candidate list becomes null; b not there fails
  // with kCrErrBoolean after removing the construction lines.
  void ClearCandidate(CrMFace* a, CrMFace* b);
  // Every face of the working first list gets its candidate list from the grid (the lists
  // are made when Solve has not made them).
  void FindCandidates();
  // A copy of the candidate lists (nulls included), taken once per solve, and written back.
  void SaveCandidates();
  void RestoreCandidates();
  // Tolerance and wide tolerance from the box.
  void SetTolerance(const CrBox& box);
  // Face label 0 on every face of both working lists. The label word is the solve's
  // scratch, like the index word: cleared before each use and written without backups,
  // so that undo takes back every change to the faces but not their labels.
  void ClearMarks();
  // Every face of each working list gets its position in the list as its index.
  void RenumberItems();
  // The two corners i and j of face (Q) move by the wide tolerance across p's edge `edge`
  // within p's plane (normal n, corners points); held mirror-plane vertices stay at x = 0.
  void NudgeEdge(const CrVec3& n, const CrVec3 points[3], int32_t edge, int32_t i, int32_t j, CrMFace* face);
  // Every corner of q within the wide tolerance of the plane (signed distances d, unit
  // normal n) moves 1.5 wide tolerances away from it on its own side (at 0: the negative
  // side); held mirror-plane vertices stay at x = 0.
  void NudgeCorners(const double d[3], const CrVec3& n, CrMFace* q);
  // Whether the triangle q (three points in face coordinates of p, whose sides are a =
  // |e1| and b = |e2| long) overlaps p: 1, else -1.
  void PointInTriangle2D(const double q[3][2], double a, double b, int32_t* result);
  // The side of (s, t) against p: -1 outside, 0 on the border within the tolerance (edge
  // 0: s = 0, 1: s + t = 1, 2: t = 0), 1 inside.
  void PointSide2D(double s, double t, double a, double b, int32_t* side, int32_t* edge);
  // Where the segment from inside (in p) to outside leaves p, in face coordinates, and the
  // side it leaves through (0: t = 0, 1: s + t = 1, 2: s = 0, the side-line numbering).
  // False (internal error at the caller) for a segment of no length or an exit outside
  // -0.01 .. 1.01.
  bool SegmentParams(const double inside[2], const double outside[2], double exit[2], int32_t* edge);
  // The line a crossing end lies on: inside p, q's side between its crossing corners i
  // and j; clipped, p's side number edge. Null with no memory recorded when missing.
  CrMLine* PickCrossingEnd(int32_t side, CrMFace* p, CrMFace* q, int32_t i, int32_t j, int32_t edge);
  // The vertices of a crossing end: found again when this edge and plane face were met
  // before, else made (on the edge line, and inside the plane face, each only when its
  // operand is drawn; in one mesh the two join a coincident ring) and listed as new.
  // False with the failure recorded.
  bool NewCrossingVertex(CrossingEnd* end);
  // The attempts loop over the prepared working meshes and lists.
  void Solve();
  // The whole operation (see the top of this file); the kinds are BooleanKind's values.
  CrMMeshObj* Execute(CrMMeshObj* first, CrMMeshObj* second, const CrMatrix* firstTransform,
                      const CrMatrix* secondTransform, int32_t kind);

  // ---- the swept-polyline cut (BooleanCut.cpp) ----
  // Cuts mesh with the ribbon swept from the polyline (points2d: each point's second
  // coordinate set; nearPoints, farPoints: the line each point sweeps along) in direction
  // dir through m, and keeps one piece. Always 0; failures in the error state.
  int32_t CutAndKeepPart(CrMMeshObj* mesh, const CrMVec3Array* points2d, CrMVec3Array* nearPoints,
                         CrMVec3Array* farPoints, const CrVec3& dir, bool closed, bool flip, const CrMatrix* m,
                         bool thin);
  // The near and far points and the direction through m (direction normalised, (0, 0, 1)
  // when degenerate).
  void TransformCutInput(CrMVec3Array* nearPoints, CrMVec3Array* farPoints, CrVec3* dir, const CrMatrix* m);
  // The ribbon mesh (the working second mesh) from the polyline, reaching past box along
  // dir on both sides.
  void BuildCutter(const CrMVec3Array* points2d, CrMVec3Array* nearPoints, CrMVec3Array* farPoints, const CrBox& box,
                   const CrVec3& dir, bool closed, bool flip, bool thin);
  // FaceCorners, OverlapBox, SizeGrid, BinFaces and FindCandidates on the vertices' second
  // coordinate set, in two dimensions.
  void FaceCorners2(CrMFace* face, CrBox* box, CrVec3 points[3]);
  bool BinFaces2(const CrBox& box, int32_t nx, int32_t ny, int32_t pass, CrMPtrArray<CrMIntArray>* cells);
  void OverlapBox2(CrBox* out);
  void SizeGrid2(const CrBox& box, int32_t* nx, int32_t* ny);
  void FindCandidates2();
  // The smallest position . dir over the closed chain of cut lines through v.
  double ScorePart(CrMVertex* v, const CrVec3& dir);
  // The cut loop with the smallest score (the first on ties); -1 without loops.
  int32_t BestPartIndex(const CrVec3& dir);
  // Every piece but the best loop's removed; the cut-line list keeps the best loop alone.
  void KeepBestPart(const CrVec3& dir);
  // The pieces whose loops carry the mark spread from the best loop are kept.
  void KeepPartsByMark(const CrVec3& dir);
  // Every face of mesh divided along its cut lines, keeping every region.
  void SplitFacesAlongCuts(CrMMeshObj* mesh);

  // ---- state, for the steps above and for tests ----
  double Tolerance() const { return tolerance_; }
  double WideTolerance() const { return wideTolerance_; }
  // Face index's candidate list (empty when there is no such list).
  CandidateList CandidatesOf(int32_t index) const;
  // The lines drawn for one crossing, partners of each other; null for a line not drawn
  // or not a crossing line.
  CrMLine* PartnerOf(const CrMLine* line) const;
  const CrMPtrArray<CrMVertex>* NewVertices() const { return newVertices_; }
  const CrMPtrArray<CrMLine>* CutLines() const { return cutLines_; }
  // The cut-line list, made when missing (null with no memory recorded): one line of each
  // cut loop, which the loop scoring and the keeping of pieces read.
  CrMPtrArray<CrMLine>* CutLineList();

  // The operands and their face lists; the working pair Solve and the grid read.
  CrMMeshObj* firstMesh = nullptr;
  CrMMeshObj* secondMesh = nullptr;
  CrMMeshObj* workFirstMesh = nullptr;
  CrMMeshObj* workSecondMesh = nullptr;
  CrMPtrArray<CrMFace>* firstFaces = nullptr;
  CrMPtrArray<CrMFace>* secondFaces = nullptr;
  CrMPtrArray<CrMFace>* workFirstFaces = nullptr;
  CrMPtrArray<CrMFace>* workSecondFaces = nullptr;
  // Maps the second operand's local frame into the first's, random offset included.
  CrMatrix relativeTransform;
  BooleanCode operationCode = BooleanCode::kUnion;
  uint8_t reverseSide = 0;     // kind 6: the side marks of a crossing exchanged
  uint8_t classifySecond = 0;  // the second list's faces are drawn on and divided too
  uint8_t oneMesh = 0;         // both operands are one mesh

 private:
  void FreeCandidates();
  // One empty candidate list per face of the working first list; false with no memory
  // recorded.
  bool MakeCandidateLists();
  // Appends to face's candidate list. The lists are filled face by face in list order;
  // false with no memory recorded.
  bool AddCandidate(int32_t face, CrMFace* candidate);
  // Both working meshes lose their construction lines and the vertices left alone.
  void RemoveConstructionLines();
  // The self-intersection clean-up: each pair once, and no face against itself or a face
  // sharing a corner with it (struck from the candidate lists before they are saved).
  void DropOwnPairs();
  // The self-intersection clean-up names a pair by its face of lower index first, so that
  // the pair met from either face is one pair; other kinds keep the order given.
  void OrderPair(CrMFace** a, CrMFace** b) const;
  // The crossing segment of the pair (p plane face, q crossing it) once its ends are known.
  bool DrawSegment(CrossingSegment* seg, const CrVec3& normalP, const CrVec3& normalQ, bool pIsFirst);
  // The segment of one pair during a trace; false with the failure recorded. crossed says
  // whether the pair crosses.
  bool TraceStep(CrMFace* a, CrMFace* b, CrossingSegment* out, bool* crossed);
  // The pair's segment with p as the plane face, drawn without tracing: 1 drawn into out,
  // 0 the pair does not cross, -1 failed (recorded). allowSwap: when the crossing line
  // misses p the roles are tried exchanged.
  int32_t PairCore(CrMFace* p, CrMFace* q, const CrVec3 pointsP[3], const CrVec3 pointsQ[3], int32_t swapped,
                   bool allowSwap, CrossingSegment* out);
  // Moves v with its coincident copies by d (backed up first).
  void MoveVertex(CrMVertex* v, const CrVec3& d);
  // Faces of either operand untouched by any crossing curve take the label of their
  // place: inside (1) or outside (2) the other operand.
  void LabelUncrossedParts();
  bool IsFirstFace(const CrMFace* face) const;
  // Whether every face carrying crossing lines can be divided along them (nothing
  // changes; a refusal is left in the error state).
  bool DivisionsPossible();
  // Every vertex of the working second list's faces moves by a fresh random offset of
  // the size Execute's has, and the candidate lists are found and saved again for the
  // moved faces (the tolerances stay).
  void ShiftSecondOperand();
  // Border lines lying on border lines of opposite orientation are welded into one.
  void WeldSeams(CrMMeshObj& mesh);

  // Face i's candidate list is candidates_'s run of candidateCount_[i] entries from
  // candidateStart_[i]; savedCandidates_ is the copy SaveCandidates takes of them all.
  CrMIntArray candidateStart_;
  CrMIntArray candidateCount_;
  CrMPtrArray<CrMFace> candidates_;
  CrMPtrArray<CrMFace> savedCandidates_;
  double tolerance_ = 1e-8;
  double wideTolerance_ = 3e-8;
  CrMPtrArray<CrMVertex>* newVertices_ = nullptr;
  CrMPtrArray<CrMLine>* cutLines_ = nullptr;
  TraceStart start_;
  // Crossing ends met so far, by edge line and plane face, and the partner of each
  // crossing line.
  std::unordered_map<const CrMLine*, std::vector<CrossingEnd>> ends_;
  std::unordered_map<const CrMLine*, CrMLine*> partners_;
  // The pairs already drawn (a's index, b) in this attempt.
  std::unordered_map<const CrMFace*, std::vector<const CrMFace*>> drawnPairs_;
  int32_t traceSteps_ = 0;
  // Per operand, 1 when its faces as given turn their running order's normal outward
  // (the solid encloses a positive volume), -1 when they turn it inward: which side of a
  // crossing is inside follows it, while a reversal made for a difference still reads as
  // the operand turned inside out.
  double firstOrientation_ = 1.0;
  double secondOrientation_ = 1.0;
};
