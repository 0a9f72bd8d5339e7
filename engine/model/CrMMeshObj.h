#pragma once
// The mesh object (kind 4): one winged-edge triangle mesh with its vertices, lines,
// faces, materials and element groups, each kind in an intrusive list of its own. The
// bone object derives from it and keeps kind 4.
//
// Edit steps. Every change to a mesh happens inside an edit step: BeginEdit opens it,
// each element is touched (backed up) before it changes and removed elements are kept,
// so that the step can be swapped in place between its after and before forms
// (SwapWithSavedLists) until EndEdit closes it. Within a step an element is in one of the
// states of CrMElement: 0 unchanged, 1 made, 5 backed up (it and its backup copy point at
// each other through their forward links), 2 removed, 6 made and removed. The backups and
// removed elements wait in the removed lists, one per kind.
//
// The undo ring. EndEdit(true) stores a closed step in a ring of kUndoSlots records, of
// which the mesh uses the engine's undo depth N (gEngine.undoDepth, 1 in this program).
// With undo index i, slot i holds the newest stored step and slots i+1, i+2 ... (mod N)
// older ones (UndoCount of them); slot i-1 is scratch; slots i-2, i-3 ... hold the steps
// that can be redone (RedoCount of them). With depth 1 the ring keeps no step: only the
// open step can be undone and redone.
//
// Mesh record in the document stream, after the object part (integers in the stream's
// byte order, doubles big-endian; ids are list positions of the written mesh):
//   reserved            u32  0
//   flags               u32  bit 0 mirrored, bit 1 smooth
//   tolerance           f64
//   V, vertex records   u32 count, then the records in list order (CrMVertex)
//   L, line records     (CrMLine)
//   F, face records     (CrMFace)
//   S, material records (CrMShader); a record without any reads back with one default
//   G, group records    (CrMGroup)
//   two index lists     u32 n, then n u32, each; written empty, read and dropped
//   selection word      u32  the any-selected-vertex cache (-1, 0 or 1); read: 1 when
//                            not 0
//   extension E         u32, only in documents newer than version -4: E bytes holding
//                            the morph part (whose first u32 is its own size) and,
//                            when 4 more bytes remain, the extra value; the rest is
//                            skipped
//
// Quads: the mesh stores triangles only. Two triangles that share a line carrying
// CrMLine::kQuadDiagonal form one four-sided polygon whose diagonal is not shown; a face
// belongs to at most one quad. CrGetFacePolygon reads a face as the triangle or quad it
// belongs to.
//
// A mesh whose smooth flag is on shows its smooth surface (CrMMetaSurf, built in
// CrMMeshObjSmoothSurface.cpp, drawn in engine/draw/SmoothSurfaceDrawing.cpp) instead of its polygons.
//
// Incomplete: the morph shape operations come with their own part of the engine. Of the
// modelling operations only what the quads and the document need is here. The modelling
// operations the reader, the morph code and the quads run live in engine/modeling and
// are reached through CrMMeshHooks.h.
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMDrawCache.h"
#include "engine/model/CrMElemList.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMorph.h"
#include "engine/model/CrMObject.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"

class CrQFile;

// The element is in the mesh: neither removed (2) nor made and removed (6) in this step.
inline bool CrIsLiveElement(const CrMElement* element) { return CrMElement::IsLive(element); }

// Reads a face as the polygon it belongs to. A triangle answers 3: lines[0..2] are its
// sides and corners[0..2] its corners in running order, *partner null. A face with a side
// carrying the quad-diagonal flag and a face beyond it answers 4: lines[0..3] run round
// the quad, lines[4] is the diagonal, line i joins corner i to corner i + 1 (mod 4), and
// *partner is the other triangle. Optional outputs (null: not wanted): uv, u and v per
// corner (8 values, 6 used for a triangle), zeros unless the texture switch is on and the
// material of each face has pixels; cornerBytes, one per corner; normals, three per
// corner, the stored corner vector or (0, 1, 0) for a face without them. Links that do not
// make such a polygon are an internal error.
int32_t CrGetFacePolygon(CrMFace* face, CrMFace** partner, CrMLine* lines[5], CrMVertex* corners[4], double* uv,
                         uint8_t* cornerBytes, double* normals);

// A pick ray for element picks: the segment from its near to its far point, with the
// tolerance round it growing linearly from nearRadius at the near point to farRadius at
// the far point (a fixed number of window pixels at every depth).
struct CrMPickRay {
  CrVec3 nearPoint;
  CrVec3 farPoint;
  double nearRadius;
  double farRadius;
};

// What one mesh has along a pick ray; each element with its parameter t along the ray
// (0 at the near point, 1 at the far point) and, for vertices and lines, its distance
// from the ray in units of the tolerance there (0 on the ray, 1 at the tolerance).
struct CrMMeshPickHits {
  CrMVertex* vertex = nullptr;
  double vertexT = 0.0;
  double vertexOff = 0.0;
  CrMLine* line = nullptr;
  double lineT = 0.0;
  double lineOff = 0.0;
};

class CrMMetaSurf;
class CrMMeshObj;

class CrMMeshObj : public CrMObject {
 public:
  static constexpr int32_t kUndoSlots = 11;
  // The element kinds, in the order of the lists, the counts and the undo records.
  enum ElementKind : int32_t { kVertexKind = 0, kLineKind, kFaceKind, kShaderKind, kGroupKind, kKindCount };

  // Kind 4, edit state 1 (created), empty element lists, tolerance 1e-8, revision stamp 1,
  // selection caches unknown, an empty undo ring of the engine's undo depth. When memory
  // runs out, no memory is recorded and the caller deletes the mesh.
  CrMMeshObj();
  // Deletes the elements with their lists, the removed elements and the undo steps.
  ~CrMMeshObj() override;

  // ---- the object ----
  // Copies the object part, every element (in list order, every link re-pointed at the
  // copies) and the settings into dst, a mesh without elements. The copies start without
  // an edit step: state 0, no forward link. A failure is left in the error state.
  void CopyTo(CrMObject* dst) override;
  // A new mesh of the same class holding a copy, in edit state 0; null when it fails.
  CrMObject* Clone() override;
  // The object's numbering and id are the mesh's.
  void AssignId(int32_t* counter) override { NumberElements(counter); }
  void SetId(int32_t id) override { SetNumber(id); }
  // Baking the transform's scale and moving the origin change the vertices.
  void FreezeScale() override { BakeScale(); }
  void MovePivot(const CrVec3* point) override { SetPivot(point); }
  void ClearRotation() override { FreezeRotation(); }
  // The mesh record after the object's kind word. A truncated or damaged record records
  // a damaged file; the caller deletes the mesh.
  void Read(CrQFile* file) override;
  void Write(CrQFile* file) override;
  // A mirrored mesh models one half of a symmetric shape.
  bool GetExtraFlag() override { return IsMirrored(); }

  // ---- numbering and counting ----
  // Object id := *counter (then the counter goes up); element ids 0, 1, ... in list order
  // per kind; the revision stamp goes above every id.
  void NumberElements(int32_t* counter);
  // Object id := id, every element id 0, revision stamp 1.
  void SetNumber(int32_t id);
  // Appends every face; no memory is recorded.
  void CollectFaces(CrMPtrArray<CrMFace>* out);
  // Live elements by walking the lists (the lists' counts only ever grow), and the lines
  // lying inside faces. Any output may be null.
  void CountElements(int32_t* vertices, int32_t* lines, int32_t* faces, int32_t* attachedLines);
  void SetTolerance(double tolerance) { tolerance_ = tolerance; }
  double GetTolerance() const { return tolerance_; }
  // The revision stamp gives traversals fresh marks: touch, take the stamp as the mark,
  // write it into the ids of the elements reached, touch again when done. Numbering leaves
  // it above every id; undo never lowers it.
  void SetRevision(int32_t revision) { revision_ = revision; }
  void TouchRevision() { ++revision_; }
  int32_t GetRevision() const { return revision_; }
  // A fresh mark for one traversal, with the stamp already moved past it.
  int32_t TakeFreshMark() {
    TouchRevision();
    const int32_t mark = revision_;
    TouchRevision();
    return mark;
  }

  // ---- edit steps and the undo ring ----
  // Opens an edit step: saves the placement, the settings and the selection caches.
  // Nothing for a mesh made since the last commit (state 1) or with a step open (4).
  void BeginEdit();
  // Closes the step. keep: the redo steps are dropped and the step is stored for undo
  // (when memory runs out a beep sounds, no memory is recorded and the step stays open);
  // a swapped step (its before form showing) is discarded instead. Not keep: every step
  // is dropped. Every live element then has state 0 and the mesh state 0.
  virtual void EndEdit(bool keep);
  // N, the undo depth.
  int32_t UndoLevels() const { return undoDepth_; }
  // Empties the ring; N := the engine's undo depth, held to 1 .. kUndoSlots.
  void ResetUndo();
  // Deletes the elements of the removed lists.
  void PurgeRemoved();
  // Records the state of every live element in the slot, settling each to 0 as it goes when
  // settle; false when memory runs out (recorded), the states then as they were and the
  // slot without records.
  bool SaveStatesToSlot(int32_t slot, bool settle);
  // Plans where the removed elements go back on undo (see CrMRemovedOrder.h).
  void PlanRemovedOrders(int32_t slot);
  void MoveRemovedToSlot(int32_t slot);
  void StoreSlotFlags(int32_t slot);
  // Stores the open step in the ring's next slot; settle as for SaveStatesToSlot.
  void PushUndoStep(bool settle);
  void FreeUndoSlot(int32_t slot);
  // Which stored steps DropUndoSteps frees: the redo steps alone, or every step.
  enum class UndoStepsToDrop : int32_t { kEvery = 0, kRedo = 1 };
  void DropUndoSteps(UndoStepsToDrop which);
  // dir 0: undo, 1: redo. Undo is there while the open step is not swapped, or when a
  // stored step is; redo while it is swapped, or when a redo step is.
  bool CanUndoRedo(int32_t dir) const;
  void RestoreStatesFromSlot(int32_t slot);
  void MoveSlotToRemoved(int32_t slot);
  void LoadSlotFlags(int32_t slot);
  void RestoreUndoSlot(int32_t slot);
  // Stores the open step and brings back the previous (dir 0) or next (dir 1) one from
  // the ring. Without such a step: internal error (ask CanUndoRedo first).
  void UndoRedo(int32_t dir);
  uint8_t GetUndoFlag() const { return swapped_; }
  void SetUndoFlag(uint8_t swapped) { swapped_ = swapped; }
  // Undo (forward false) or redo (true): brings the step before or after the current one
  // into the open step, then swaps the open step between its two forms, with the
  // settings, the placement and the selection caches.
  virtual void SwapWithSavedLists(bool forward);
  int32_t UndoCount() const { return undoCount_; }
  int32_t RedoCount() const { return redoCount_; }

  // ---- exchange of live and saved elements, one kind at a time ----
  // Afterwards live holds the other form of the step and saved the changes that lead
  // back; a second exchange restores the first form, states and contents included.
  // Broken step invariants are internal errors.
  // An order plan (PlanRemovedOrder) puts the elements that come back behind the elements
  // they stood behind; without one, or where it no longer fits, they come to the front.
  void ExchangeGroupLists(CrMElemList<CrMGroup>* live, CrMElemList<CrMGroup>* saved,
                          const CrMElementPairs* order = nullptr);
  void ExchangeShaderLists(CrMElemList<CrMShader>* live, CrMElemList<CrMShader>* saved,
                           const CrMElementPairs* order = nullptr);
  void ExchangeVertexLists(CrMElemList<CrMVertex>* live, CrMElemList<CrMVertex>* saved,
                           const CrMElementPairs* order = nullptr);
  void ExchangeLineLists(CrMElemList<CrMLine>* live, CrMElemList<CrMLine>* saved,
                         const CrMElementPairs* order = nullptr);
  void ExchangeFaceLists(CrMElemList<CrMFace>* live, CrMElemList<CrMFace>* saved,
                         const CrMElementPairs* order = nullptr);
  // Every line lying inside a face points back at its entry of the face's list.
  void RelinkFaceLineBacklinks();

  // ---- transforms carried into the vertices (each opens an edit step) ----
  // Every vertex := p x transform, the transform := identity.
  void ApplyTransformToVertices();
  // The transform keeps its rotations and scale with origin as its translation; the
  // vertices move so that the shape stays where it was in its parent's frame.
  void SetPivot(const CrVec3* origin);
  // The same with the transform's scale moved into the vertices.
  void BakeScale();
  // The transform keeps its scale and its y and z translation; its rotation and x
  // translation move into the vertices (those on the mirror plane stay at x = 0).
  void FreezeRotation();

  // ---- settings ----
  bool IsSmooth() const { return smooth_ != 0; }
  void SetSmooth(uint8_t smooth) { smooth_ = smooth; }
  bool IsMirrored() const { return mirrored_ != 0; }
  void SetMirrored(uint8_t mirrored) { mirrored_ = mirrored; }
  void SetSelectState(int32_t state) { selectState_ = state; }
  int32_t GetSelectState() const { return selectState_; }
  // An integer kept in the extension of the mesh record; read by drawing.
  void SetExtraValue(int32_t value) { extraValue_ = value; }
  int32_t GetExtraValue() const { return extraValue_; }
  bool HasFaces() const { return !faces_->IsEmpty(); }

  // ---- selection ----
  // Some vertex carries the selected flag; the cache is recomputed when unknown.
  bool HasSelectedVertex();
  // Some vertex or line is selected (a selected face has selected lines); cached.
  bool HasElementSelection();
  // Clears the selected flag of every vertex and line; the caches say none.
  void ClearElementSelection();
  // Appends every selected vertex; no memory is recorded.
  void CollectSelectedVertices(CrMPtrArray<CrMVertex>* out);
  // The document's pass after a change: the selection caches are recomputed on their
  // next use, quad diagonals follow their outer lines and selected lines select their ends.
  void RefreshSelection();
  // True when a material has a texture to draw (texture switch on, pixels present); the
  // number of such materials into count when given.
  bool CountTexturedShaders(int32_t* count);
  // Some live material has an alpha below 0.99999999 (a not-a-number alpha counts as
  // opaque). Neither this nor the nudge opens an edit step or can fail.
  bool HasTranslucentShader() const;
  // Every live material whose colour B is pure green (red and blue below 1e-8, green
  // above 0.99999999, each test one-sided) gets green 254/255, so that no material
  // matches the colour key of a frame drawn on green.
  void NudgePureGreenShaders();
  // The codes of the mesh commands the document dispatches to its meshes; the commands
  // themselves are modelling operations (RunDocumentCommand,
  // engine/modeling/DispatchedMeshOperations.h).
  enum DocumentCommand : int32_t {
    kDispatchedCommandCount = 7,  // 0 .. 6 from the document's command dispatch
    kSelectionOperation = 7,      // on the selected elements
    kWholeObjectOperation = 8,    // on the whole mesh
    kSelectionPassA = 9,          // the two passes over a mesh with selected elements
    kSelectionPassB = 10,
  };

  // ---- smooth surface (CrMMeshObjSmoothSurface.cpp) ----
  // Empties the smooth surface's levels, so that it is built anew before it is drawn next
  // (after an edit, an undo, a pose or a load). Their blocks are kept for that build: a
  // pose put on every frame rebuilds the surface without allocating.
  void ResetSmoothSurface();
  // Builds the smooth surface from the elements with that many subdivision steps
  // (animated: graded creases are left smooth, as they are while the document plays
  // tracks). False with the failure recorded; a failed build leaves nothing to draw. A
  // refinement that would not fit the 32-bit item counts is refused as out of memory.
  virtual bool BuildSmoothSurface(int32_t levels, bool animated);
  // The mesh's smooth surface, made on first use; null with no memory recorded.
  CrMMetaSurf* SmoothSurface();
  const CrMMetaSurf* GetSmoothSurface() const { return smoothSurface_; }
  // The surface holds draw data, built here when an edit has freed it since the document's
  // last cache pass (with the levels and animation flag it was last built with). False
  // with nothing to draw, the failure recorded when there was one.
  bool SmoothSurfaceReady();
  // Level 0 of the surface from the elements (the vertex and line ids become item
  // indices).
  void CopyToSmoothSurface(CrMMetaSurf* surface);
  // While the surface keeps origins: start (true) hands it the vertices' point indices to
  // follow through the steps; afterwards (false) each vertex id becomes the index of the
  // result point its point turned into (0 for none).
  void TrackVerticesThroughSurface(CrMMetaSurf* surface, bool start);
  // The mesh draws straight from its elements, so it holds no display data that could
  // go stale: nothing to rebuild.
  virtual void RebuildDisplayData() {}

  // ---- queries over the elements ----
  // True when every line outside a face's inner-line list has faces on both sides.
  bool IsClosed() const;
  // The whole-mesh consistency check: each element's own check at level, no selected
  // vertex or line behind a cached answer that says none is, and
  // every group an element or a group points at being one of this mesh's groups. A breach
  // is an internal error. Uses the revision stamp for two fresh marks in the groups' ids.
  void VerifyMesh(int32_t level);
  // The live vertex, line or face (the first one given) is in this mesh's lists.
  bool OwnsElement(const CrMVertex* vertex, const CrMLine* line, const CrMFace* face) const;
  // Takes every element and morph target of other into this mesh, other's elements
  // appended after this mesh's own: the vertices carried through m (those on the mirror
  // plane kept at x = 0), the stored corner vectors turned as normals under m, each morph
  // target's transform followed by m, and other's morph targets whose names this mesh
  // already has dropped. The revision stamp rises to other's when that is higher, so that
  // fresh marks stay above the ids the merged elements carry; the mirrored flag follows
  // the merged vertices. When given, thisFaces receives this mesh's faces and otherFaces
  // other's, before anything moves (no memory: recorded, nothing merged). Nothing is
  // backed up: the caller undoes a merge by its own means. other is left empty.
  void MergeMesh(CrMMeshObj* other, const CrMatrix* m, CrMPtrArray<CrMFace>* thisFaces,
                 CrMPtrArray<CrMFace>* otherFaces);

  // ---- mirror partners across a merge ----
  // The scratch link of each vertex goes between a source vertex and its copy in a merged
  // mesh while the merged mesh exists; whoever sets the links clears them before either
  // side goes away.
  void ClearVertexScratchLinks();
  // copy was made from this mesh by Clone (its vertices in the same list order): each
  // vertex's scratch link := its copy, and each copy's mirror partner := this vertex's
  // partner, in whatever mesh that lies.
  void LinkVerticesToCopy(CrMMeshObj* copy);
  // Each vertex with a scratch link becomes its counterpart's scratch link: two-way links.
  void LinkMirrorBackRefs();
  // Each vertex whose partner has a scratch link takes that link as its partner.
  void RemapMirrorPartners();
  // Partners that are not vertices of this mesh are let go (those in meshes that took no
  // part in a merge).
  void DropForeignMirrorPartners();

  // ---- what drawing keeps between frames (engine/draw/MeshDrawing.cpp draws the mesh) ----
  // The drawing layer's cache of this mesh, null until drawing hangs one here; the mesh
  // owns it and deletes it with itself.
  CrMDrawCache* DrawCache() const { return drawCache_.get(); }
  void SetDrawCache(std::unique_ptr<CrMDrawCache> cache) { drawCache_ = std::move(cache); }
  // What drawing keeps of the faces is built again before the next draw.
  void MarkDrawArraysStale() {
    if (drawCache_) drawCache_->MarkStale();
  }
  bool MarkShapeChanged() override;
  // The box of the vertices, cached until the shape changes.
  void GetLocalBox(CrBox* out) override;

  // ---- picking (CrMMeshObjPick.cpp) ----
  // The object pick: the ray from start to end in the parent's frame meets a face of the
  // mesh (either side). Answers this mesh with the parameter of the nearest crossing
  // along the ray in distance, or null, whatever the options.
  CrMObject* Pick(const CrVec3* start, const CrVec3* end, double* distance, const CrPickOptions& options) override;
  // The nearest face that the segment from a to b meets, the points given in the frame
  // that toFrame carries the mesh into; its parameter along the segment goes to t.
  // Null when the segment meets none.
  CrMFace* PickFace(const CrMatrix* toFrame, const CrVec3& a, const CrVec3& b, double* t);
  // The vertex and the line nearest to the ray within its tolerance, the mesh carried by
  // toFrame into the ray's frame, each no farther along the ray than limit (a parameter)
  // unless it belongs to the face front (a face in front of everything else, or null).
  // A vertex or line nearer to the ray than the one already in hits replaces it. Quad
  // diagonals are not shown and not picked.
  void PickVertexOrLine(const CrMatrix* toFrame, const CrMPickRay& ray, double limit, const CrMFace* front,
                        CrMMeshPickHits* hits);
  // Grows box to hold point; an empty box becomes the point.
  void ExtendBox(const CrVec3* point, CrBox* box);
  // Grows box over the corners of every face, both ends of every line and every vertex
  // of the arrays (each may be null).
  void ExtendBoxByElements(const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                           const CrMPtrArray<CrMVertex>* vertices, CrBox* box);
  // Chooses the corner normals of every face round every vertex.
  void UpdateCornerNormals();
  // Every vertex position times m; vertices on the mirror plane stay at x = 0.
  void TransformAllVertices(const CrMatrix* m);
  // What CollectFacesFacing appends after the faces turned against the direction: nothing
  // more, or the faces without a texture to draw (when there are none, the faces of the
  // material with the most faces turned against the direction).
  enum class FacesFacing : int32_t { kWithUntextured = 0, kTurnedAgainstOnly = 1 };
  // Appends the faces turned against direction (unit normal . direction <= 0), then what
  // which asks for. No memory: error state out of memory, stops.
  void CollectFacesFacing(FacesFacing which, CrMPtrArray<CrMFace>* out, const CrVec3* direction);
  // The object's own mark segments: its origin mark. The mesh's edges for an overlay come
  // from the drawing layer (AppendMeshMarkSegments, engine/draw/MeshMarks.h), which
  // starts with these. Virtual because the bone object gives its own.
  virtual void AppendMarkSegments(CrMSegmentArray* segments, const CrMatrix* matrix, int32_t arg);

  // ---- element lists ----
  // The lists of the live elements of each kind, and of the elements removed or backed up
  // in the current edit step; every element made here keeps a pointer to the removed list
  // of its kind. The mesh owns the lists and their elements.
  CrMElemList<CrMVertex>* VertexList() const { return vertices_; }
  CrMElemList<CrMLine>* LineList() const { return lines_; }
  CrMElemList<CrMFace>* FaceList() const { return faces_; }
  CrMElemList<CrMShader>* ShaderList() const { return shaders_; }
  CrMElemList<CrMGroup>* GroupList() const { return groups_; }
  CrMElemList<CrMVertex>* RemovedVertices() const { return removedVertices_; }
  CrMElemList<CrMLine>* RemovedLines() const { return removedLines_; }
  CrMElemList<CrMFace>* RemovedFaces() const { return removedFaces_; }
  CrMElemList<CrMShader>* RemovedShaders() const { return removedShaders_; }
  CrMElemList<CrMGroup>* RemovedGroups() const { return removedGroups_; }

  // ---- element factories ----
  // Each makes one element with the removed list of its kind and pushes it at the front
  // of its live list. Null with no memory recorded when it cannot be made.
  // A vertex at the origin.
  CrMVertex* NewVertex();
  // A vertex at p (x held at 0.0 for a vertex on the mirror plane).
  CrMVertex* NewVertexAt(const CrVec3& p);
  // A vertex at source's place with its flags, group and planar coordinates, joining its
  // coincident ring.
  CrMVertex* NewVertexCopy(CrMVertex* source);
  // A bare line, filled by the reader.
  CrMLine* NewLine();
  // A bare line made in a cell taken ahead from the line pool (CrMLine::operator new), for
  // a caller that makes many lines at once and links them itself: linked into the live
  // list just behind after, a line of that list, or at the front when after is null.
  CrMLine* PlaceLine(void* cell, CrMLine* after);
  // A line from a to b between the given wings (null: the line itself).
  CrMLine* NewLineBetween(CrMVertex* a, CrMVertex* b, CrMLine* wingBeforeA, CrMLine* wingAfterA, CrMLine* wingAfterB,
                          CrMLine* wingBeforeB);
  // As NewLineBetween, and the line is entered at the front of face's list of the lines
  // lying inside it. When that entry cannot be made, no memory is recorded and null
  // answered; the line stays in the mesh, linked at its ends.
  CrMLine* NewLineOnFace(CrMVertex* a, CrMVertex* b, CrMLine* wingBeforeA, CrMLine* wingAfterA, CrMLine* wingAfterB,
                         CrMLine* wingBeforeB, CrMFace* face);
  // Splits line l (P to Q) at m: the new line runs from m to Q, l is shortened to end at m,
  // and the wings at m are found from m's planar coordinates. Null with the failure
  // recorded (topology conflict when both directions fall into one wedge at m, or no
  // memory); the mesh is then unchanged.
  CrMLine* NewLineFindWings(CrMVertex* m, CrMLine* l);
  // A bare face, filled by the reader.
  CrMFace* NewFace();
  // The face v0, v1, v2; missing sides are made and pushed on the line list. Null with the
  // failure recorded (topology conflict or no memory); the mesh is then unchanged.
  CrMFace* NewFaceFromVertices(CrMVertex* v0, CrMVertex* v1, CrMVertex* v2, CrMShader* shader);
  // The face closing three lines that follow each other (CrMFace::CanCloseFace).
  CrMFace* NewFaceFromLines(CrMLine* l0, CrMLine* l1, CrMLine* l2, CrMShader* shader);
  // A material with the default values.
  CrMShader* NewShader();
  CrMGroup* NewGroup();

  // ---- quads ----
  // Makes the line from a to b visible: a hidden diagonal between them loses its flag; a
  // quad with a and b as opposite corners gets its diagonal flipped. Null when a and b
  // are joined by a visible line, are no such corners, or when the change fails. a equal
  // to b is an internal error.
  CrMLine* MakeVisibleLine(CrMVertex* a, CrMVertex* b);
  // The line has faces on both sides and no side of either face (the line included) is a
  // quad diagonal.
  bool CanJoinQuad(const CrMLine* line) const;
  // Joins the two faces of line into a quad: the line becomes its diagonal (neither sharp
  // nor levelled) and the second face takes the first face's material. False when it
  // cannot join; a null line is an internal error.
  bool JoinQuad(CrMLine* line);
  // The other triangle of the quad face belongs to, or null.
  CrMFace* GetQuadPartner(const CrMFace* face) const;

  // ---- the mirror-plane marks and the mirrored flag ----
  // Ends the mesh reader: vertices of a coincident ring all hold the mirror plane when
  // some do (SpreadMirrorFlags); then, after the read repairs (CrMMeshHooks.h), the
  // mirrored flag.
  void SpreadMirrorFlags();
  // The mirrored flag := some vertex holds the mirror plane.
  void UpdateMirroredFlag();
  // The reader's forms of the two above: the same passes over the arrays of the elements
  // just read, which hold them in list order, instead of walking the lists link by link.
  void SpreadMirrorFlags(const CrMPtrArray<CrMVertex>& vertices);
  void UpdateMirroredFlag(const CrMPtrArray<CrMVertex>& vertices);
  // Backs up both ends of a line with everything round them (CrMMeshObjUndo.cpp).
  virtual void TouchLineNeighbourhood(CrMLine* line);
  // Re-triangulates the two faces beside a line across their other diagonal, through the
  // mesh hooks (the modelling layer's FlipLine, engine/modeling/construction/LineSplitsAndFlips.h).
  virtual void FlipLine(CrMLine* line);
  // Turns every face inside out, in an edit step: every line swaps its two faces and each
  // wing with its counterpart of the other side (its ends stay), and every textured face
  // exchanges the texture coordinates of its first two corners (the corners that change
  // places). Stops at the first failure.
  void ReverseOrientation();

  // ---- selection caches and passes (CrMMeshObjSelection.cpp) ----
  // The selected bit lives on vertices and lines. A face is selected for the cache when
  // every corner of its polygon is. A quad's hidden diagonal is selected exactly when its
  // four outer lines are.
  void RecomputeSelectionCache();
  // Sets the three cached answers unknown; answers -1.
  int32_t InvalidateSelectionCache();
  // For a caller that has just walked every vertex and line and found none selected: an
  // unknown vertex answer takes what RecomputeSelectionCache would give all three, without
  // its walks; a known one stays, with the others.
  void NoteNothingSelected();
  // Each recomputes all three cached answers when its own is unknown.
  bool AnyVertexSelected();
  bool AnyFaceSelected();
  bool AnyLineSelected();
  // Clears every selected bit; the caches say none.
  void ClearSelection();
  void SyncQuadDiagonalSelection();
  void SelectLineEnds();
  // Every member of a selected vertex's ring is selected, and so is every line joining
  // the rings of a selected line's ends (losing its quad-diagonal flag).
  void SelectCoincidentCopies();
  // The face list the face-region operations keep; empty until one fills it.
  CrMPtrArray<CrMFace>* StoredFaces() { return &storedFaces_; }
  // The faces a face division collects while tracking is on (engine/modeling/division/FaceDivision.h);
  // null while it is off. A working list of the modelling operations, never stored.
  CrMPtrArray<CrMFace>* TrackedFaces() const { return trackedFaces_.get(); }
  void SetTrackedFaces(std::unique_ptr<CrMPtrArray<CrMFace>> list) { trackedFaces_ = std::move(list); }
  // Working state of strip bridging and band collapse (engine/modeling/construction/StripBridging.h),
  // set only while one of them runs, never stored or undone: the strip's line list (not
  // owned), its working vertices, the band distance (-1.0 when no band runs), the band
  // lines and the band's end vertices.
  const CrMPtrArray<CrMLine>* StripSource() const { return stripSource_; }
  void SetStripSource(const CrMPtrArray<CrMLine>* lines) { stripSource_ = lines; }
  CrMPtrArray<CrMVertex>* StripWorkingList() const { return stripWorking_.get(); }
  void SetStripWorkingList(std::unique_ptr<CrMPtrArray<CrMVertex>> list) { stripWorking_ = std::move(list); }
  double GetBandDistance() const { return bandDistance_; }
  void SetBandDistance(double distance) { bandDistance_ = distance; }
  CrMPtrArray<CrMLine>* BandLines() const { return bandLines_.get(); }
  CrMPtrArray<CrMVertex>* BandEnds() const { return bandEnds_.get(); }
  void SetBandArrays(std::unique_ptr<CrMPtrArray<CrMLine>> lines, std::unique_ptr<CrMPtrArray<CrMVertex>> ends) {
    bandLines_ = std::move(lines);
    bandEnds_ = std::move(ends);
  }

  // ---- backups before a neighbourhood changes (CrMMeshObjUndo.cpp) ----
  // Backs up v, its lines, their far ends with all their lines and the faces beside v.
  void TouchVertexNeighbourhood(CrMVertex* v);
  // The scale the face operations set (-1.0 until one does); above 0.0 a collapse shows
  // the quad diagonals it merges.
  double GetFaceOpScale() const { return faceOpScale_; }
  void SetFaceOpScale(double scale) { faceOpScale_ = scale; }

  // ---- morph targets (CrMMeshObjMorph) ----
  // The mesh owns its morph targets, in list order as the file held them.
  CrMMorphSetList* MorphSets() { return &morphSets_; }
  // A new empty morph target at the head of the list; null with no memory recorded.
  CrMMorphSet* NewMorphSet();
  void MorphListAdd(CrMMorphSet* set) { morphSets_.PushFront(set); }
  // The first morph target of that name, else null.
  CrMMorphSet* FindMorphSet(const char* name) const;
  // Its order index; -2 when there is no such morph target.
  int32_t GetMorphIndex(const char* name) const;
  void SetMorphIndex(const char* name, int32_t index);
  void RenameMorph(const char* oldName, const char* newName);
  void DeleteMorph(const char* name);
  bool HasMorphs() const { return !morphSets_.IsEmpty(); }
  int32_t MorphSetCount() const;
  // Appends each morph target's name in list order; no memory recorded.
  void CollectMorphNames(CrMPtrArray<const char>* names) const;
  // Deletes from other each morph target whose name this mesh's targets have.
  void DeleteSharedMorphs(CrMMeshObj* other);
  // A copy's morph targets come without their order in the document's morph list and
  // placed afresh: this gives each target of this copy of source the order and placement
  // of the target it was copied from, as a copy that stands in for source needs.
  void TakeMorphOrderOf(CrMMeshObj& source);
  void SaveMorphTransforms();
  void SwapMorphTransforms();
  // Entries whose vertex is in the list lose their vertex.
  void UnlinkMorphEntries(CrMElemList<CrMVertex>* vertices);
  void PreMultiplyMorphs(const CrMatrix* m);
  // The texture shift of the morph target named name (a target without material): from
  // the base the shift applied so far is taken back first; then (u, v) is added to the
  // applied shift and taken off the texture coordinates around the target's vertices. A
  // target with a material gets its own material back (from the base); then, while
  // textures are on, the picture of the target's most used material moves in place by
  // (u, v) of its size (the material backed up first). A mesh without that target is an
  // internal error.
  void ShiftMorphTexture(const char* name, double u, double v, CrShapeLayer layer);
  // Selects the live vertices of the morph target named name, spread over their
  // coincident rings, and every line between two selected vertices.
  void SelectMorphVertices(const char* name);
  // Over the faces whose three lines are selected: the material most of them use (on a
  // tie the first in the material list) or null, and the number of distinct materials.
  CrMShader* MostUsedMaterial(int32_t* distinct);
  // Appends, once each, every face whose three lines are selected and that uses material,
  // with its quad partner when that is fully selected too. No memory: recorded.
  void CollectFacesWithMaterial(const CrMShader* material, CrMPtrArray<CrMFace>* out);
  // The faces of the morph target that use its most used material get a new copy of
  // material unless that one matches already; unused materials are removed. The
  // selection is left clear.
  void ApplyMorphMaterial(const char* name, const CrMShader* material);
  // Takes the shape of the morph target named like morph's set from the vertices as they
  // stand: each live entry's displacement from its base, in the target's own frame,
  // becomes the shape's vector of its id. A target with a material gives a shape without
  // texture shift its most used material (from the base only); a shape with texture shift
  // shifts the texture as applying it from the base would at weight 1. 1 when the
  // captured material's picture and the target's own have different sizes (the shape's
  // picture will not blend over the target's), else 0. A mesh without that target is an
  // internal error.
  int32_t CaptureShape(CrMMorph* morph, CrShapeLayer layer);
  // The morph target named like morph's set: each live vertex to the base shape (from the
  // base) or its place now (on top) plus w times the shape's vector of its entry (an entry
  // beyond the shape's vectors adds nothing), each backed up and held on the mirror
  // plane; then the corner normals. A target and shape that both have a material: from
  // weight 0.5 the faces take the shape's material (from the base), or, on top, the shape's
  // picture is blended over the faces' one while textures are on and both have pictures
  // (the faces take the shape's material when not); below 0.5 from the base the faces
  // get the target's own material back. Then the texture shift, the selection cleared,
  // the mesh marked changed. A mesh without that target is an internal error.
  void ApplyShape(const CrMMorph* morph, double w, CrShapeLayer layer);
  // Every live vertex of the morph target back to the base shape, as ApplyShape with
  // weight 0 from the base.
  void ResetMorphSet(const char* name);
  // The morph part of the record extension: with file null, its size into *size; else the
  // part itself (u32 size, u32 count, the morph targets).
  void WriteMorphs(CrQFile* file, int64_t* size);
  // Reads the morph part from at most limit bytes and answers the bytes it used (its
  // length word), 0 with the failure recorded. The targets' vertex indices are resolved
  // by the mesh reader once the vertices are known.
  int64_t ReadMorphs(CrQFile* file, int64_t limit);

 protected:
  // The new object of Clone; a bone object makes a bone object.
  virtual CrMMeshObj* NewOfSameClass() const { return new CrMMeshObj; }
  // Reading tidies every mesh's materials and groups: a mesh (or skeleton) that is not tidy
  // is written as a tidied copy of its own class, so that the file read back writes the
  // same bytes. True when the copy's record was written in place of this one (or writing
  // it failed, recorded); false when this object is tidy, or is that copy, and writes its
  // record itself.
  bool WroteTidyCopy(CrQFile* file);

  // One element's state as a stored step recorded it.
  struct StateRecord {
    int32_t state;
    CrMElement* forward;
    CrMElement* element;
  };
  // A step in the undo ring: the states of the live elements when it was stored, its
  // removed and backup elements per kind, and the mesh's saved fields.
  struct UndoStep {
    CrMArray<StateRecord> records[kKindCount];
    CrMElemList<CrMVertex>* vertices = nullptr;
    CrMElemList<CrMLine>* lines = nullptr;
    CrMElemList<CrMFace>* faces = nullptr;
    CrMElemList<CrMShader>* shaders = nullptr;
    CrMElemList<CrMGroup>* groups = nullptr;
    uint8_t savedMirrored = 0;
    int32_t savedSelection[3] = {};
    int32_t savedRevision = 0;
    uint8_t savedSmooth = 0;
    int32_t savedExtraValue = 0;
    // Per kind, where the step's removed elements go back on undo (PlanRemovedOrder).
    CrMElementPairs removedOrder[kKindCount];
  };

  // Numbers the vertices, lines, faces, materials and groups by their list positions (the
  // ids the file records use), keeps the counts in numberedCounts_ and answers their sum
  // plus one.
  int32_t NumberListPositions();
  // The mesh's current values go into its saved fields.
  void SaveFields();
  // Deletes a step's record arrays and lists with their elements and clears the step.
  void ClearUndoStep(UndoStep* step);
  // The removed lists forget the removals noted in the open step.
  void ForgetRemovals();
  UndoStep& Slot(int32_t slot);

  uint8_t smooth_ = 0;
  uint8_t savedSmooth_ = 0;
  uint8_t mirrored_ = 0;
  CrMElemList<CrMVertex>* vertices_ = nullptr;
  CrMElemList<CrMLine>* lines_ = nullptr;
  CrMElemList<CrMFace>* faces_ = nullptr;
  CrMElemList<CrMShader>* shaders_ = nullptr;
  CrMElemList<CrMGroup>* groups_ = nullptr;
  // Any selected vertex, line, face: -1 unknown, else 0 or 1. The first is stored.
  int32_t selectionCache_[3] = {-1, -1, -1};
  int32_t revision_ = 1;
  CrMElemList<CrMVertex>* removedVertices_ = nullptr;
  CrMElemList<CrMLine>* removedLines_ = nullptr;
  CrMElemList<CrMFace>* removedFaces_ = nullptr;
  CrMElemList<CrMShader>* removedShaders_ = nullptr;
  CrMElemList<CrMGroup>* removedGroups_ = nullptr;
  uint8_t savedMirrored_ = 0;
  int32_t savedSelectionCache_[3] = {-1, -1, -1};
  int32_t savedRevision_ = 1;
  double tolerance_ = 1e-8;
  int32_t selectState_ = -1;
  // Element counts of the last numbering, by kind.
  int32_t numberedCounts_[kKindCount] = {};
  int32_t undoIndex_ = 0;
  int32_t redoCount_ = 0;
  int32_t undoCount_ = 0;
  int32_t undoDepth_ = 1;
  UndoStep undoSteps_[kUndoSlots];
  uint8_t swapped_ = 0;  // the live lists show the state before the open step
  // Per kind, the order plan of the step that the next exchange swaps back (undo only).
  CrMElementPairs exchangeOrder_[kKindCount];
  int32_t extraValue_ = 0;
  CrMMorphSetList morphSets_;
  int32_t savedExtraValue_ = 0;
  CrMPtrArray<CrMFace> storedFaces_;
  std::unique_ptr<CrMPtrArray<CrMFace>> trackedFaces_;
  const CrMPtrArray<CrMLine>* stripSource_ = nullptr;
  std::unique_ptr<CrMPtrArray<CrMVertex>> stripWorking_;
  double bandDistance_ = -1.0;
  std::unique_ptr<CrMPtrArray<CrMLine>> bandLines_;
  std::unique_ptr<CrMPtrArray<CrMVertex>> bandEnds_;
  double faceOpScale_ = -1.0;
  CrMMetaSurf* smoothSurface_ = nullptr;  // owned
  int32_t smoothLevels_ = 2;              // the steps of the last build

 private:
  // Marked stale wherever the faces, their corners or their normals may change: every
  // MarkShapeChanged (new faces, transforms, an undo), new corner normals and every reset
  // of the smooth surface.
  std::unique_ptr<CrMDrawCache> drawCache_;
};
