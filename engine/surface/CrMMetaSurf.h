#pragma once
// The smooth surface of a mesh: a quad-dominant control net of point, edge and face items
// that Catmull-Clark subdivision with semi-sharp creases refines a given number of times.
// The mesh owns one, fills its first level from its elements (CrMMeshObjSmoothSurface.cpp) and draws
// the result; this layer knows nothing of the mesh's element classes, only the plain items
// below and forward-declared pointers that it carries for the mesh (a face's material,
// the elements an item came from).
//
// Two levels: the result level (what is drawn) and the work level (the level a
// subdivision step reads). Items refer to each other by their index in the level's
// arrays; -1 is none.
//
// Orientation rules (every walk relies on them):
// - An edge runs from end A to end B. Its "next at A" is the edge that follows it round A
//   in the face that runs along it into A (the face running B to A), its "next at B" the
//   one that follows it round B in the face running A to B. Following next links round a
//   point visits every edge of that point once and comes back; the slot between an edge e
//   and NextEdge(P, e) is the face that runs along e into P and leaves along the next.
// - A face starts at end A of its edge when not reversed (it runs A to B along that
//   edge), at end B when reversed; its next corner is the far end of NextEdge (corner,
//   side). It has three or four corners; after one subdivision step every face is a quad.
// - Sharpness: 0 smooth; >= 1 sharp for this step; between 0 and 1 blended. It falls by
//   one per step, so an edge of sharpness 3.01 (fullSharpness) stays sharp for three
//   steps and is slightly softened in the fourth.
// - A mirrored mesh is built as one half whose open border on the plane x = 0 counts as
//   joined to its mirror image; the seam is told by the edges' sideCode and the mirror
//   half is never built.
#include <cstddef>
#include <cstdint>

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMUtils.h"

class CrMShader;
class CrMVertex;
struct CrMSurfPlan;
class CrMLine;
class CrMFace;

// A point item.
struct CrMSurfVertex {
  CrVec3 position;    // in the mesh's own coordinates
  int32_t child;      // the point made from this one by the next step; -1 without edges
  int32_t firstEdge;  // one edge ending here; the ring round the point starts there
  double sharpness;   // 0 smooth; > 0 semi-sharp or sharp corner
  uint16_t mark;      // level 0: 1 on the mirror plane and an open border; then inherited
};

// An edge item.
struct CrMSurfEdge {
  int32_t endA, endB;
  int32_t nextA, nextB;  // the next edge round A and round B
  int32_t prevA, prevB;  // the inverse links, kept by the surface itself
  double sharpness;
  uint8_t colour[3];    // red, green, blue for drawing the edge
  uint8_t colourIndex;  // the mesh line's colour byte
  uint8_t kind;         // 0 smooth, 1 crease line, 2 line of flag 0x10, 3 open border
  uint8_t sideCode;     // 0 off the mirror plane; 1 on it, faces both sides; 2 only the face
                        // running A to B; 3 only the one running B to A
};

// A face item.
struct CrMSurfFace {
  CrMShader* shader;  // the face's material, carried for the mesh
  int32_t edge;       // one side of the face
  int32_t reversed;   // 0 the face runs A to B along edge; 1 B to A
  int32_t texCoords;  // index of its CrMSurfTexCoords, or -1
};

// Four (u, v) pairs, one per corner in corner order (a triangle uses three).
struct CrMSurfTexCoords {
  double uv[8];
};

// The mesh element an item came from: exactly one at level 0; later items take the
// origin of the item they come from. A conversion keeps one for every item of the result
// level, millions of them on a large mesh, so an origin is a single word: the element's
// address with its kind in the two low bits, which the alignment of every element leaves
// clear. Naming more than one element, or an element at an address with those bits set,
// is an internal error.
class CrMSurfOrigin {
 public:
  CrMSurfOrigin() = default;
  CrMSurfOrigin(CrMVertex* vertex, CrMLine* line, CrMFace* face);

  CrMVertex* Vertex() const { return reinterpret_cast<CrMVertex*>(Of(kVertexTag)); }
  CrMLine* Line() const { return reinterpret_cast<CrMLine*>(Of(kLineTag)); }
  CrMFace* Face() const { return reinterpret_cast<CrMFace*>(Of(kFaceTag)); }

 private:
  static constexpr uintptr_t kTagMask = 3;
  static constexpr uintptr_t kVertexTag = 1;
  static constexpr uintptr_t kLineTag = 2;
  static constexpr uintptr_t kFaceTag = 3;
  uintptr_t Of(uintptr_t tag) const { return (word_ & kTagMask) == tag ? word_ & ~kTagMask : 0; }

  uintptr_t word_ = 0;  // 0 for no element
};
static_assert(sizeof(CrMSurfOrigin) == sizeof(void*));

// A growable block of records from CrAlloc. Records are not cleared: every field a pass
// relies on is written by the pass. A block of a huge page or more is a huge block
// (CrAllocLarge): whole huge pages, and on the next conversion the same memory again
// rather than fresh pages.
template <class T>
class CrMSurfArray {
 public:
  CrMSurfArray() = default;
  ~CrMSurfArray() { Reset(); }
  CrMSurfArray(const CrMSurfArray&) = delete;
  CrMSurfArray& operator=(const CrMSurfArray&) = delete;

  // Frees the block; count and capacity 0.
  void Reset();
  // Count 0; the block is kept for the next records.
  void Clear() { count_ = 0; }
  // Room for n records in all; false (nothing changed) when the block cannot be had.
  bool Reserve(int64_t n);
  // The next record, or null when the block is full and cannot grow (nothing changed).
  T* Append() {
    if (count_ < capacity_) return data_ + count_++;
    if (!Reserve(capacity_ < 4 ? 8 : int64_t{capacity_} * 2)) return nullptr;
    return data_ + count_++;
  }
  void Swap(CrMSurfArray& other) noexcept;
  // Count n, the new records unwritten; false (nothing changed) when the block cannot be had.
  bool Resize(int64_t n) {
    if (!Reserve(n)) return false;
    count_ = static_cast<int32_t>(n);
    return true;
  }
  // This array made a copy of other's records; false (count 0) when the block cannot be had.
  bool CopyFrom(const CrMSurfArray& other);
  // Count n in other's block, which other gives up (count and capacity 0), in place of this
  // array's own, the records unwritten: memory touched already serves a table of another
  // kind. False, with nothing changed, when the block holds fewer than n records of T.
  template <class U>
  bool TakeBlockOf(CrMSurfArray<U>& other, int64_t n) {
    // Every block comes from the heap, aligned for any record.
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n < 0 || n > int64_t{other.capacity_} * int64_t{sizeof(U)} / int64_t{sizeof(T)}) return false;
    Reset();
    data_ = reinterpret_cast<T*>(other.data_);
    blockBytes_ = other.blockBytes_;
    capacity_ = static_cast<int32_t>(n);
    count_ = static_cast<int32_t>(n);
    other.data_ = nullptr;
    other.blockBytes_ = 0;
    other.count_ = 0;
    other.capacity_ = 0;
    return true;
  }
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  T& operator[](int32_t i) { return data_[i]; }
  const T& operator[](int32_t i) const { return data_[i]; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }

 private:
  template <class>
  friend class CrMSurfArray;

  T* data_ = nullptr;
  // The bytes the block was taken with, which tell CrFreeLarge its kind: a block taken
  // over from an array of another kind holds fewer records than its bytes.
  std::size_t blockBytes_ = 0;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// The arrays of one level.
struct CrMSurfLevel {
  CrMSurfArray<CrMSurfVertex> points;
  CrMSurfArray<CrMSurfEdge> edges;
  CrMSurfArray<CrMSurfFace> faces;
  CrMSurfArray<CrMSurfTexCoords> texCoords;
  CrMSurfArray<CrMSurfOrigin> pointOrigins;
  CrMSurfArray<CrMSurfOrigin> edgeOrigins;
  CrMSurfArray<CrMSurfOrigin> faceOrigins;

  void Free();
  // Empties every array, keeping the blocks.
  void Clear();
  void Swap(CrMSurfLevel& other) noexcept;
};

// The draw data of the result level, made once per build: per face corner a position, a
// smooth-shading normal, the face's flat normal and texture coordinates, with the faces
// grouped by material so that each material's faces are one run.
struct CrMSurfMaterialRun {
  CrMShader* shader;
  int32_t firstFace;  // index into the run order (faceOrder)
  int32_t faceCount;
  uint8_t textured;  // every face of the run has texture coordinates
};

class CrMMetaSurf {
 public:
  static constexpr double kFullSharpness = 3.01;

  CrMMetaSurf();
  virtual ~CrMMetaSurf();
  CrMMetaSurf(const CrMMetaSurf&) = delete;
  CrMMetaSurf& operator=(const CrMMetaSurf&) = delete;

  // The index of an edge item of the result level.
  int32_t EdgeIndex(const CrMSurfEdge* edge) const;

  // ---- building ----
  // Empties both levels and makes the result level's arrays empty with room for the given
  // counts (level 0 as the mesh fills it). The blocks of an earlier build are kept and
  // used again: a rebuild of the same mesh allocates nothing. False with no memory
  // recorded.
  bool AllocLevel(int32_t points, int32_t edges, int32_t faces, int32_t texRecords);
  // AllocLevel with the room the last build had (at least its level 0), so that a rebuild
  // need not count the mesh; the arrays grow as records are appended beyond it. False,
  // with nothing done, before a first AllocLevel; false with no memory recorded too.
  bool AllocLevelAsBefore();
  // Room for a level 0 of at least the given counts in the builds to come (AllocLevelAsBefore),
  // for a caller that has counted or bounded the mesh on a walk of its own: the next build
  // takes it instead of walking the mesh's lists to count. Counts that fall short only make
  // the arrays grow.
  void ExpectLevelZero(int64_t points, int64_t edges, int64_t faces, int64_t texRecords);
  // Appending to the result level: the new record, or null with no memory recorded.
  CrMSurfVertex* AppendPoint();
  CrMSurfEdge* AppendEdge();
  CrMSurfFace* AppendFace();
  CrMSurfTexCoords* AppendTexCoords();
  bool AppendOrigin(CrMSurfArray<CrMSurfOrigin>* origins, const CrMSurfOrigin& origin);
  // After the mesh has filled level 0: checks that every index lies in its array and that
  // every point's ring comes back to its first edge (a breach is an internal error: the
  // mesh's own links made it), and sets the previous links.
  void FinishLevelZero();
  // Refines the result level levels times from scratch, dropping any plan. Levels below 1
  // only empty the work level. A
  // refinement whose counts would pass the 32-bit range, or whose surface would take more
  // than 4 GiB, is refused up front with no memory recorded; every failure leaves both
  // levels freed.
  void Subdivide(int32_t levels);
  // Subdivide for the mesh's builds: the first build of a topology records its plan
  // (CrMMetaSurfPlan.h) and leaves the result level as Subdivide does; a later one whose
  // level 0 differs from the recorded one in its positions alone moves the kept result
  // level's points to the new positions by replaying the plan, allocating nothing, with
  // the same bits as Subdivide. With keepOrigins, or below one level, it is Subdivide.
  void Refine(int32_t levels);
  // Drops the plan (the next Refine subdivides from scratch); its blocks are kept.
  void ForgetPlan();
  // The last Refine replayed the plan.
  bool Replayed() const { return replayed_; }
  // With keepOrigins: every point of the result level is followed through the steps, the
  // i-th followed point being point i; after each step each becomes its point's child, or
  // -1 for a point without edges. False with no memory recorded.
  bool TrackAllPoints();
  int32_t TrackedPointCount() const { return tracked_.Count(); }
  int32_t TrackedPoint(int32_t i) const { return tracked_[i]; }
  // The counts the result level would have after levels more steps; false when one passes
  // the 32-bit range.
  bool RefinedCounts(int32_t levels, int64_t* points, int64_t* edges, int64_t* faces) const;
  // Empties both levels and the draw data, keeping every block for the next build.
  void EmptyLevels();
  // Free the arrays of one level with their blocks.
  void FreeResultLevel();
  void FreeWorkLevel();
  // Gives a block of the work level that holds n records of T to out (see
  // CrMSurfArray::TakeBlockOf), for a table that follows the last step; false, with
  // nothing changed, when none does. The smallest block whose written records cover the
  // table is taken first: the level was filled record by record, so those pages are in
  // memory already, while the room beyond the records may never have been touched (a
  // level 0 keeps room for texture records that a mesh without textures never writes).
  // Only when no block's records cover it is the smallest block with room enough taken.
  template <class T>
  bool TakeWorkBlock(CrMSurfArray<T>* out, int64_t n) {
    CrMSurfLevel& w = work_;
    auto room = [](const auto& a) { return int64_t{a.Capacity()} * int64_t{sizeof(a[0])}; };
    auto written = [](const auto& a) { return int64_t{a.Count()} * int64_t{sizeof(a[0])}; };
    const int64_t rooms[] = {room(w.points),       room(w.edges),       room(w.faces),      room(w.texCoords),
                             room(w.pointOrigins), room(w.edgeOrigins), room(w.faceOrigins)};
    const int64_t writtens[] = {written(w.points),     written(w.edges),        written(w.faces),
                                written(w.texCoords),  written(w.pointOrigins), written(w.edgeOrigins),
                                written(w.faceOrigins)};
    const int64_t need = n * int64_t{sizeof(T)};
    int32_t best = -1;
    for (const int64_t* have : {writtens, rooms}) {
      for (int32_t i = 0; i < 7; ++i)
        if (have[i] >= need && (best < 0 || have[i] < have[best])) best = i;
      if (best >= 0) break;
    }
    switch (best) {
      case 0: return out->TakeBlockOf(w.points, n);
      case 1: return out->TakeBlockOf(w.edges, n);
      case 2: return out->TakeBlockOf(w.faces, n);
      case 3: return out->TakeBlockOf(w.texCoords, n);
      case 4: return out->TakeBlockOf(w.pointOrigins, n);
      case 5: return out->TakeBlockOf(w.edgeOrigins, n);
      case 6: return out->TakeBlockOf(w.faceOrigins, n);
      default: return false;
    }
  }
  // Both levels, the plan, the draw data and the followed points freed with their blocks:
  // for a surface that will not be drawn, such as one a conversion has turned into mesh
  // elements. A later build starts with the room of the last level 0.
  void FreeLevels();
  // For a conversion into mesh elements once it has made the vertices and joined their
  // rings: gives back the blocks of the result level's points and their origins, which
  // making the lines and faces does not read. The level is incomplete afterwards: only
  // emptying or freeing the levels may follow.
  void FreePoints();
  // For a conversion into mesh elements once it has made the vertices and lines: gives
  // back the blocks of the result level's points and origins, which making the faces does
  // not read (faces, edges and texture records stay), so that the faces are made in
  // memory already touched rather than in fresh pages. The level is incomplete afterwards: only
  // emptying or freeing the levels may follow.
  void FreePointsAndOrigins();
  // The element the result level's point p (edge e) came from, whether the last step
  // stored it or left it with the level it read (originsFromStep). Valid while the origins
  // are, for a build that kept them: OriginsComplete says so.
  CrMSurfOrigin PointOrigin(int32_t p) const {
    if (result_.pointOrigins.Count() > 0) return result_.pointOrigins[p];
    if (p < stepEdgePointBase_) return stepPointOrigins_[p];
    const int32_t q = p - stepEdgePointBase_;
    return q < stepEdgeOrigins_.Count() ? stepEdgeOrigins_[q] : stepFaceOrigins_[q - stepEdgeOrigins_.Count()];
  }
  CrMSurfOrigin EdgeOrigin(int32_t e) const {
    if (result_.edgeOrigins.Count() > 0) return result_.edgeOrigins[e];
    // The halves of old edge j are 2j and 2j + 1; an inner edge ends at its face's point.
    if (e < 2 * stepEdgeOrigins_.Count()) return stepEdgeOrigins_[e / 2];
    return stepFaceOrigins_[result_.edges[e].endB - stepEdgePointBase_ - stepEdgeOrigins_.Count()];
  }
  // Every point and edge of the result level has an origin to read.
  bool OriginsComplete() const;
  // Something to draw: the result level holds faces.
  bool IsBuilt() const { return result_.faces.Count() > 0; }

  // ---- the result level ----
  const CrMSurfLevel& Result() const { return result_; }
  CrMSurfLevel& Result() { return result_; }
  int32_t PointCount() const { return result_.points.Count(); }
  int32_t EdgeCount() const { return result_.edges.Count(); }
  int32_t FaceCount() const { return result_.faces.Count(); }
  const CrMSurfVertex& Point(int32_t i) const { return result_.points[i]; }
  const CrMSurfEdge& Edge(int32_t i) const { return result_.edges[i]; }
  const CrMSurfFace& Face(int32_t i) const { return result_.faces[i]; }
  // The edge's next (previous) link at point p of the result level; a point that is no
  // end of the edge is an internal error.
  int32_t NextEdge(int32_t p, int32_t edge) const { return NextIn(result_, p, edge); }
  int32_t PrevEdge(int32_t p, int32_t edge) const { return PrevIn(result_, p, edge); }
  // The face's corners (3 or 4, answered) and its sides, side k from corner k to k + 1.
  // A triangle repeats its first corner as the fourth.
  int32_t FaceCorners(int32_t face, int32_t corners[4], int32_t sides[4]) const;
  // The normal for smooth shading at point p between the face side leaving p and the one
  // entering it (unit length).
  CrVec3 CornerNormal(int32_t p, int32_t leaving, int32_t entering) const;
  // The face's index in the result level.
  int32_t FaceIndex(const CrMSurfFace* face) const;

  // ---- drawing data (CrMMetaSurfDraw.cpp; engine/draw/SmoothSurfaceDrawing.cpp hands it to GL) ----
  // Makes the per-corner draw data of the result level; false with no memory recorded.
  bool PrepareDrawData();
  bool HasDrawData() const { return drawReady_; }
  int32_t MaterialRunCount() const { return runCount_; }
  const CrMSurfMaterialRun& MaterialRun(int32_t i) const { return runs_[i]; }
  // The face in run order at position i, and the run position of a face.
  int32_t RunFace(int32_t i) const { return faceOrder_[i]; }
  int32_t RunPosition(int32_t face) const { return runPosition_[face]; }
  // Corner positions (three floats) and texture coordinates (two, v raised by one), four
  // corners per face in run order; valid while HasDrawData.
  const float* CornerPositions() const { return cornerPositions_; }
  const float* CornerUv() const { return cornerUv_; }
  // The box of the result level's points, made on the first call after a build.
  const CrBox& ResultBox() const;
  // Corner data of a face: positions, smooth normals (unit) and flat normal, as doubles.
  void FaceDrawCorners(int32_t face, CrVec3 positions[4], CrVec3 normals[4], CrVec3* flat) const;
  // u, v pairs of a face's corners, with v raised by one as they reach GL; false when the
  // face has no texture coordinates.
  bool FaceTexCoords(int32_t face, float uv[8]) const;
  // The draw data as the drawing layer hands it to GL, four corners per face in run order: per
  // corner a position, a smooth-shading normal and the flat normal (three floats each)
  // and texture coordinates (two). No corners without draw data.
  struct DrawArrays {
    const float* positions;
    const float* normals;
    const float* flat;
    const float* uv;
    int64_t corners;
    // Six per face while the normals are shared: the quad's two triangles as a smooth draw
    // hands them to OpenGL, each corner named by one with the same floats. Null otherwise.
    const uint32_t* triangles;
  };
  // The flat normals are made here when no draw has asked for them yet; null, with no
  // memory recorded, when they cannot be.
  // The normals a draw hands to GL, three floats a corner: smooth or flat, negated or
  // not. Only the smooth ones are kept from the start; each of the three others is as
  // large as the positions and most surfaces are never drawn flat or mirrored, so it is
  // made from the draw data on the first draw that asks for it and kept up to date from
  // then on. Null without draw data, and, with no memory recorded, when its block cannot
  // be had.
  const float* NormalsFor(bool smooth, bool negate) const;
  // A replay works out the normal of corners that sum the same slots once (on unless a
  // test compares it with every corner working out its own); takes effect at the next
  // build of a plan.
  static void SetCornerSharing(bool on) { cornerSharing_ = on; }
  // Whether the draw data shares normals between corners.
  bool SharesCornerNormals() const;
  // The triangles of a smooth draw over shared corners; null when it draws every corner.
  const uint32_t* SharedTriangles() const;
  DrawArrays GetDrawArrays() const {
    return {cornerPositions_,
            cornerNormals_,
            drawReady_ ? NormalsFor(false, false) : nullptr,
            cornerUv_,
            drawReady_ ? int64_t{result_.faces.Count()} * 4 : 0,
            SharedTriangles()};
  }

  // ---- fields ----
  double fullSharpness = kFullSharpness;
  uint8_t keepOrigins = 0;  // items record where they came from
  // With keepOrigins: whether the last step of a refinement writes the origins of the
  // result level's faces. A conversion into mesh elements reads those of points and edges
  // alone and turns this off, sparing an array as long as the faces; the steps before the
  // last write them all the same, since the next step's points and edges take theirs.
  uint8_t keepFaceOrigins = 1;
  // With keepOrigins: whether the last step leaves the origins of its items with the level
  // it read instead of storing them. Every item of the result level takes its origin
  // straight from an item of that level (a vertex point from its old point, an edge point
  // and both halves from the old edge, a face point and its inner edges from the old
  // face), so those origins are kept from it rather than copied into arrays as long as the
  // result level's points and edges, which a conversion into mesh elements would fill in
  // fresh memory only to read once. Read them through PointOrigin and EdgeOrigin.
  uint8_t originsFromStep = 0;
  int32_t segmentsPerEdge = 0;  // 1 after level 0, doubled by every step
  uint8_t animated = 0;         // the flag of the last build

 private:
  static int32_t NextIn(const CrMSurfLevel& level, int32_t p, int32_t edge);
  static int32_t PrevIn(const CrMSurfLevel& level, int32_t p, int32_t edge);
  static int32_t FarEnd(const CrMSurfEdge& edge, int32_t p) { return edge.endA == p ? edge.endB : edge.endA; }
  // One step: the work level in, the result level out.
  void SubdivideOnce();
  void MakeVertexPoints();
  // Edge points and halves in one walk over the old edges. After SplitFaces (facesFirst_)
  // the halves take their final ring links from sideInner_.
  void SplitEdges();
  // Face points, inner edges and quads. Before SplitEdges (facesFirst_) it writes the
  // face points after the places of the edge points and notes the inner edges in
  // sideInner_ instead of linking them into the halves' rings.
  void SplitFaces();
  void FreeDrawData();
  // Fills the draw blocks, which have room for the result level.
  bool FillDrawData();
  // Writes corner k of the face at run position i into the draw blocks.
  void StoreCorner(int32_t i, int32_t k, const CrVec3& position, const CrVec3& normal, const CrVec3& flat);

  // ---- the plan (CrMMetaSurfPlan.cpp) ----
  // The plan's block, made on first use; null (no plan, nothing recorded) without memory.
  CrMSurfPlan* Plan();
  // Level 0 in the result level differs from the plan's key in its positions alone.
  bool PlanFits(int32_t levels) const;
  // Starts recording a build of levels steps: the key taken from level 0.
  void BeginPlan(int32_t levels);
  // Records of one step, from the work level, while the passes run.
  void BeginPlanStep();
  void EndPlanStep();
  void RecordFacePoint(const int32_t corners[4], int32_t count);
  // The corner records of the draw data just filled.
  void RecordDrawPlan();
  // Which corners of a point sum the same slots (the plan's cornerShared); the normals of
  // the later ones are made the first one's.
  void ShareCorners();
  // The kept result level moved to the positions of level 0 in the result level, and made
  // the result level again.
  void ReplayPlan();
  // Corner positions and normals of the draw data remade from the result level's points.
  void RefillDrawData();
  // Frees the plan and the result level it keeps.
  void FreePlan();
  // The draw data no longer matches the result level; its blocks are kept for the next.
  void InvalidateDrawData() {
    drawReady_ = false;
    runCount_ = 0;
    boxReady_ = false;
  }
  // The result level's positions as the last replay left them, packed at the end of the
  // plan's positions in the order of its points; null when no replay made the result level.
  const CrVec3* ReplayedPositions() const;

  CrMSurfLevel result_;
  CrMSurfLevel work_;
  CrMSurfArray<int32_t> tracked_;
  // The faces are cut before the edges are split when no origins are kept (the origins
  // are appended in item order): the halves are then written once with their final
  // links instead of being written and linked again by the face pass. Per half of an
  // old edge, in the halves' order, the inner edge that follows it round its edge point,
  // -1 where the old edge has no face on that side.
  bool facesFirst_ = false;
  int32_t edgePointBase_ = 0;    // index of the first edge point of the step; old edge j makes point base + j
  bool fetchAhead_ = false;      // the step's passes fetch linked records ahead
  bool faceOriginsOut_ = false;  // the step writes the origins of its faces
  bool allOriginsOut_ = false;   // the step writes the origins of all its points and edges
  // With originsFromStep: the origins of the last step's vertex points and of its old
  // edges and faces, and the index of its first edge point (PointOrigin, EdgeOrigin).
  CrMSurfArray<CrMSurfOrigin> stepPointOrigins_;
  CrMSurfArray<CrMSurfOrigin> stepEdgeOrigins_;
  CrMSurfArray<CrMSurfOrigin> stepFaceOrigins_;
  int32_t stepEdgePointBase_ = 0;
  void FreeStepOrigins() {
    stepPointOrigins_.Reset();
    stepEdgeOrigins_.Reset();
    stepFaceOrigins_.Reset();
    stepEdgePointBase_ = 0;
  }
  CrMSurfArray<int32_t> sideInner_;

  // The plan, and the result level it was recorded with while level 0 is refilled: a
  // refined result level goes to kept_ when the levels are emptied for the next build.
  CrMSurfPlan* plan_ = nullptr;
  CrMSurfLevel kept_;
  bool resultIsPlanned_ = false;  // result_ holds the plan's result level
  bool recording_ = false;
  bool replayed_ = false;
  int64_t levelZeroRoom_[4] = {};  // what the last AllocLevel made room for

  // Draw data (CrMMetaSurfDraw.cpp).
  bool drawReady_ = false;
  float* cornerPositions_ = nullptr;  // 4 corners x 3 per face in run order
  float* cornerNormals_ = nullptr;
  float* cornerUv_ = nullptr;  // 4 corners x 2 per face in run order
  // The result level's bounding box, made on the first call of ResultBox.
  mutable bool boxReady_ = false;
  mutable CrBox box_ = {};
  // Made on first use by NormalsFor, which a const draw calls.
  mutable float* cornerFlat_ = nullptr;
  mutable float* negatedNormals_ = nullptr;
  mutable float* negatedFlat_ = nullptr;
  int32_t* faceOrder_ = nullptr;    // run position -> face
  int32_t* runPosition_ = nullptr;  // face -> run position
  // One per material: grown as materials are met, not sized to the faces.
  CrMSurfMaterialRun* runs_ = nullptr;
  int32_t runCapacity_ = 0;
  int32_t runCount_ = 0;
  int32_t drawCapacity_ = 0;  // faces the draw blocks have room for
  static inline bool cornerSharing_ = true;
};

// The cross product (p1 - p0) x (p2 - p0), not normalised.
void CrSurfTriangleNormal(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2, CrVec3* out);
// The same made unit length, or (0, 0, 1) when its squared length is below the engine's
// tiny length.
void CrUnitTriangleNormal(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2, CrVec3* out);
