#pragma once
// Dividing a face along the lines drawn on it. A drawn line lies inside a face without
// being part of the surface: it is tied to the face through the face's line links
// (CrMFace::AttachLine) and its vertices lie either inside the face, placed by their
// planar coordinates (the face's corners V0, V1, V2 at (0, 0), (1, 0), (0, 1)), or on a
// side of the face (CrMVertex::lineOn and lineT). Each drawn line's side code says which
// of its sides is "inside" (1: the left seen from end A toward end B in the planar
// frame, 2: the right; seen from end B the two swap).
//
// DivideFace cuts the face into the regions that the sides and the drawn lines bound,
// labels each region with the OR of the side codes met round it (1, 2, or 3 when a region
// lies on both sides of the drawn lines), triangulates the regions the divisor mode keeps
// and removes the face and its drawn lines. Except in the own-vertex mode (below), the
// new triangles stand on copies of the corners and of the vertices on the sides and the
// drawn lines, joined in the coincident rings of what they copy: the divided patch meets
// the rest of the mesh along a seam, as the solid operations that cut faces in this way
// expect. The pieces keep the face's material, group and (interpolated) texture
// coordinates.
//
// Labels. A face's label word (CrMFace::workValue16) holds the label a neighbouring
// division gave it: a region touching a side passes its label on to the face beyond that
// side, and from there to every face connected to it that carries no drawn lines. A face
// that would get both labels is a conflict.
//
// Failures. Every check that can refuse runs before anything changes: bad input (a
// face without drawn lines, a drawn vertex outside the face, coincident or collinear
// drawn elements, drawn lines that touch without crossing, more than 1024 drawn lines or
// 4096 crossings on one face) records the declined notice;
// a region on both sides of the drawn lines in a mode that cannot keep it records a
// failure of kind kCrNoticeDegenerate2D, conflicting face labels or a region the ear
// clipping cannot cut a failure of kind kCrErrTopology. Only running out of memory can
// stop an operation half-way; the caller's edit step then takes it back. Every function
// here runs inside an edit step the caller opened and backs up what it changes.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// Which regions DivideFace keeps: a region labelled 1 unless the mode is kKeepSide2, a
// region labelled 2 unless it is kKeepSide1, and every region with kKeepAll and
// kKeepAllQuiet. kKeepAllQuiet passes no label to the neighbouring faces, kKeepAll only
// label 1. kOwnVertices is the mode of the self-intersection clean-up: every region is
// kept, conflicting labels merge, and the pieces stand on the face's corners, side
// vertices and drawn vertices themselves (a crossing of two drawn lines gets one new
// vertex), so that no seam opens round the divided face. A side keeps standing while the
// face beyond it still does; that face must carry drawn lines of its own (it is divided in
// turn onto the same side vertices), else the mode is declined.
enum class DivisorMode : int32_t {
  kKeepSide2 = 0,
  kKeepBoth = 1,
  kKeepSide1 = 2,
  kOwnVertices = 3,
  kKeepAll = 4,
  kKeepAllQuiet = 5
};
// A mode as the solid operations number it; false for any other number.
bool DivisorModeFromInt(int32_t value, DivisorMode* mode);

// ---- the drawn-line data ----
// Line flags during a division: 4 on every drawn line, 8 on the lines still to be taken
// out when it ends.
inline constexpr uint32_t kDrawnLineFlag = 0x4;
inline constexpr uint32_t kDivisionLineFlag = 0x8;
// Vertex flag 0x200: the vertex lies on a side of a divided face.
inline constexpr uint32_t kSideVertexFlag = 0x200;
inline bool IsSideVertex(const CrMVertex* v) { return (v->flags & kSideVertexFlag) != 0; }
void MarkSideVertex(CrMVertex* v);
void ClearSideVertex(CrMVertex* v);
void SetDrawnLineFlag(CrMLine* line);
inline bool HasDivisionLineFlag(const CrMLine* line) { return (line->flags & kDivisionLineFlag) != 0; }
// The side code of a drawn line as stored (seen from end A), and its setting; a code other
// than 0, 1 or 2 records the declined notice and changes nothing.
inline int32_t DrawnLineSide(const CrMLine* line) { return line->GetSideCode(); }
void SetDrawnLineSide(CrMLine* line, int32_t side);
// The label a division gave the face (0 none, 1, 2, 3).
inline int32_t FaceLabel(const CrMFace* face) { return face->workValue16; }
// The region numbers of the two sides of a drawn line of face, as the division numbers
// them (0 is outside the face; a line cut by crossings answers for its piece at end A):
// left and right seen from end A. False, with the declined notice, when the face's
// drawn lines cannot divide it or line is not one of them. The numbers are worked out
// afresh on every call: the division keeps no record of them on the line.
bool DrawnLineRegions(CrMMeshObj& mesh, CrMFace* face, const CrMLine* line, int32_t* left, int32_t* right);
// Ties a line without faces and without a face link to face as a drawn line; anything
// else records the declined notice.
void AttachDrawnLine(CrMMeshObj& mesh, CrMFace* face, CrMLine* line);

// ---- tracking the faces divisions make ----
// PrepareDivision, then an empty tracked-face list on the mesh.
void BeginFaceTracking(CrMMeshObj& mesh);
// Deletes the list; the mesh tracks nothing.
void EndFaceTracking(CrMMeshObj& mesh);
// EndFaceTracking, and flags 4 and 8 cleared on every line.
void PrepareDivision(CrMMeshObj& mesh);
// Every line with flag 8 into out (no memory: recorded).
void CollectFlag8Lines(CrMMeshObj& mesh, CrMPtrArray<CrMLine>* out);
void ClearLineFlag8(CrMMeshObj& mesh);

// ---- the planar frame and the copies ----
// With reset the corners get (0, 0), (1, 0), (0, 1) and their copy links are cleared.
// Every vertex lying on a side gets its planar coordinates from its place on the side;
// a side that is a hidden quad diagonal marks its vertices with kSideVertexFlag, any
// other side takes flag 0x200 itself; a vertex between two ends on the mirror plane (or
// two ends carrying 0x20) takes that flag too. Answers the number of side vertices.
int32_t SetFacePlanarFrame(CrMMeshObj& mesh, CrMFace* face, bool reset);
// A copy (CrMMeshObj::NewVertexCopy, in the original's coincident ring) of every corner
// and every vertex on a side that has none yet; the original's scratch link points at its
// copy. False with no memory recorded.
bool MakeCornerCopies(CrMMeshObj& mesh, CrMFace* face);
// The copies take their originals' flags and group again (a division may have changed
// them since the copies were made).
void CopyVertexAttributesToCopies(CrMMeshObj& mesh, CrMFace* face);

// ---- crossings, regions and labels ----
// Whether a division step looks up that its face is one of the mesh's (a face that is not
// is declined). kKnown is for a caller that takes its faces from the mesh's own face list,
// as the solid boolean does: the look-up's first call indexes the mesh's whole face list,
// and from then on every face made or removed in the mesh updates that index as well.
enum class FaceOwnership : int32_t { kLookUp, kKnown };
// Drawn lines of face that cross each other in the plane. With testOnly the mesh is not
// changed; otherwise each crossing gets a new vertex (appended to made when given), and
// both lines are split there, the new pieces tied to the face. Answers whether
// a crossing was found. Touching or overlapping drawn lines record the declined notice
// and change nothing.
bool IntersectDrawnLines(CrMMeshObj& mesh, CrMFace* face, bool testOnly, CrMPtrArray<CrMVertex>* made,
                         FaceOwnership ownership = FaceOwnership::kLookUp);
// A face's label passed on: nothing when face already has it; a merged label of 3 is a
// conflict (kind kCrErrTopology) unless mode is kOwnVertices; label 1 puts the face on the tracked
// list. The label then spreads over every face connected to face through its sides,
// except faces that carry drawn lines.
void PropagateFaceLabel(CrMMeshObj& mesh, CrMFace* face, DivisorMode mode, int32_t label);
// The label of the region left of face's first drawn line (the OR of the side codes met
// round it); a region on both sides of the drawn lines answers 3 and records a failure of
// kind kCrNoticeDegenerate2D. A face without drawn lines, or one the division refuses,
// records the declined notice and answers 0.
int32_t CheckRegionLabels(CrMMeshObj& mesh, CrMFace* face);

// ---- triangulating a region ----
// The least-squares s, t with s (x1 - x0, y1 - y0) + t (x2 - x0, y2 - y0) = (x - x0, y - y0).
double PlanarParamsOfPoint(const double x[3], const double y[3], double px, double py, double* s, double* t);
// The ring corner i turns against the ring's counter-clockwise run (or its neighbours are
// one vertex, the end of a line the ring goes out and back along).
bool IsReflexCorner(int32_t i, const std::vector<CrMVertex*>& ring);
// Cuts the counter-clockwise ring (planar coordinates) into triangles: ears next to the
// reflex corners first, the sharpest refused while the strictness allows, then a fan.
// Each triangle is three ring indices. False (nothing recorded) when no ear can be cut.
bool EarClipRing(const std::vector<CrMVertex*>& ring, std::vector<std::array<int32_t, 3>>* triangles);
// The ring's triangles as faces on the ring vertices' copies (the vertices themselves when
// they have none), with the material, group (when given), label word, and texture
// coordinates interpolated from the old face's corners (when oldUV is given); the faces
// go to out, and to the tracked list when label is 1 or the mode kKeepAllQuiet. A ring the clipping
// cannot cut records a failure of kind kCrErrTopology.
void TriangulateRegion(CrMMeshObj& mesh, const std::vector<CrMVertex*>& ring, int32_t label, DivisorMode mode,
                       CrMShader* material, CrMGroup* group, const CrVec3 oldCorners[3], const double* oldUV,
                       CrMPtrArray<CrMFace>* out);
// The new face's texture coordinates from the old face's corners and coordinates (nothing
// without oldUV): each corner's s, t against the old corners gives (1 - s - t) u0 + s u1
// + t u2, and v likewise.
void InterpolateTexCoords(const CrVec3 oldCorners[3], const double* oldUV, CrMFace* face);

// ---- the division ----
// Whether the labels a division writes into the faces round it are backed up for undo.
// kScratch is for a caller that uses the label word as scratch (the solid boolean, which
// clears it before each use, like the index word it numbers its faces in): a face whose
// only change is its label then costs no backup copy. Every other change is backed up
// either way.
enum class FaceLabelUndo : int32_t { kBackedUp, kScratch };
// Divides face along its drawn lines and keeps the regions mode asks for (see above).
void DivideFace(CrMMeshObj& mesh, CrMFace* face, DivisorMode mode, FaceLabelUndo labels = FaceLabelUndo::kBackedUp,
                FaceOwnership ownership = FaceOwnership::kLookUp);
// Tidies the faces the divisions tracked and those sharing a corner with them: short
// lines and slivers removed (up to three passes), then the vertices on the border of the
// tracked faces dissolved where they sit in a flat region of one material. Faces split on
// the way join the tracked list; removed ones leave it. Nothing happens without a tracked
// list or with an empty one.
void CleanUpTrackedFaces(CrMMeshObj& mesh);
// Every live face whose label word is label, removed; lines left without faces go with
// the vertices they leave without lines.
void RemoveFacesWithLabel(CrMMeshObj& mesh, int32_t label);
