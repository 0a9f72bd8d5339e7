#pragma once
// Curved patches over mesh faces, and dividing lines and faces onto them.
//
// A patch is a cubic Bezier patch built over one face from its corners and their corner
// normals: a triangular patch (ten control points) over a triangle, a four-sided patch
// (sixteen) over a quad. Each edge control point lies one third of the edge's length
// from its corner, along the edge turned into the corner's tangent plane; a crease edge
// keeps its control points on the straight edge, so that a crease stays straight.
//
// A division of n pieces per line runs in two passes inside an edit step the caller
// opened. The line pass (DivideLinesOfElements) attaches n - 1 points to every line to
// be divided and to each of its twins: each point is a vertex on the line's attached
// list whose scratch link names its partner, the vertex the new faces will use; the
// partners of twin lines at the same place join one coincident ring. The face pass
// (DivideFaces) then replaces every face beside a divided line by smaller faces over the
// partners (the face builders of PatchFaceBuilders.h) and lets the attached points go.
// Lines without faces are split straight instead.
//
// The division commands over whole meshes and selections wrap the two passes: they first
// make every quad read the same from both its triangles, and afterwards show the hidden
// diagonals of quads that came out degenerate.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// The state of one division: where the points go, the corners that are marked, and the
// points attached to the lines until the face pass has used them.
struct CrPatchDivision {
  // Below 0: the points lie on the patches. 0 or more: they lie on the straight lines, at
  // this distance from either end (the inner grid points by corner frames).
  double spacing = -1.0;
  // The corners whose neighbouring side points the straight grids mark with 4.0 (a
  // corner counts when any vertex of its coincident ring is listed); null for none.
  const CrMPtrArray<CrMVertex>* cornerMarks = nullptr;
  // The attached points and their partners made by the line pass.
  CrMPtrArray<CrMVertex> points;
  // The stamp of the faces that seal a divided line's far side until its other face is
  // divided (see DivideFace); 0 until the first seal is made.
  int32_t sealMark = 0;
};

// The most pieces a division makes of one line: the grids fill each face with the square
// of it, so a larger count is refused before anything changes.
inline constexpr int32_t kMaxDivisionPieces = 64;
// The most faces one division may be expected to make (each listed face, and each face
// beside a listed line, counted once and filled with up to n * n triangles, a quad's two
// with 2 n * n); a larger division is refused.
inline constexpr int64_t kMaxDivisionFaces = int64_t{1} << 20;

// ---- patches ----
// The control point next to p0 on the edge from p0 to p1 (normal n at p0): p0 for an edge
// shorter than 1e-8; one third of the edge along it when straight, or when the edge
// stands on the tangent plane; else one third of the edge's length along the edge's
// direction within p0's tangent plane.
void EdgeControlPoint(CrVec3* out, const CrVec3& p0, const CrVec3& n, const CrVec3& p1, bool straight);
// The triangular patch of face over its corners in running order.
void TrianglePatch(CrMMeshObj& mesh, CrMFace* face, CrMBezierPatch* patch);
// The four-sided patch of the quad face belongs to, its corners in the order of
// CrGetFacePolygon at (0, 0), (1, 0), (1, 1) and (0, 1). A lone triangle is an internal
// error.
void QuadPatch(CrMMeshObj& mesh, CrMFace* face, CrMBezierPatch* patch);
// The triangular patch of the face on the first side of the line joining a and b (else
// of the face on its second side), its edge set to that line so that EdgePoint(t) is the
// point at t from the line's end A. No line, or a line without faces, is an internal
// error.
void LinePatch(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b, CrMBezierPatch* patch);
// The inner point of a corner frame: from o along the bisector of the angle between
// a - o and b - o, as far as the nearer of a and b lies from o over the sine of the half
// angle; 0.8333333333333334 of |f - o| when that half angle vanishes or the distance
// would pass 1 / 1.2 of |f - o|.
void CornerFrame(CrVec3* out, const CrVec3& a, const CrVec3& b, const CrVec3& o, const CrVec3& f);

// ---- lines ----
// Splits a line without faces into n equal pieces, from end B toward end A, each new
// vertex held on the mirror plane when both ends are; with collect, the new lines are
// appended. Nothing with a spacing above 0.
void DivideLineStraight(CrMMeshObj& mesh, CrPatchDivision& division, int32_t n, CrMLine* line,
                        CrMPtrArray<CrMLine>* collect);
// Attaches n - 1 points to line and each of its twins, on the patch beside the line (or
// on the straight line with a spacing of 0 or more). The line itself is not split.
void DivideLineCurved(CrMMeshObj& mesh, CrPatchDivision& division, int32_t n, CrMLine* line);
// Straight for a line without faces, curved otherwise. A line that already carries
// attached vertices is an internal error.
void DivideLine(CrMMeshObj& mesh, CrPatchDivision& division, int32_t n, CrMLine* line, CrMPtrArray<CrMLine>* collect);

// ---- faces ----
// The points of the face side along side (which shares an end with next, the following
// side): its first corner, the partners of the side's attached points in order along
// the side, its last corner. Sides that share no end are an internal error.
void SidePoints(CrMLine* side, CrMLine* next, CrMPtrArray<CrMVertex>* out);
// Replaces the triangle or quad of face, whose sides carry division points, by smaller
// faces. When face (or its quad partner) carries mark, the new faces are appended to
// newFaces; the new pieces of each side line that carried mark go to newLines. Every
// side keeps its line's flags, group and colour on its pieces.
//
// A divided side whose old line still has the face across it (not yet divided) leaves a
// thin gap between that line and the side's new pieces. The gap is sealed with a fan of
// stamped faces, which the division of the face across takes away before anything else,
// so that while a face is rebuilt each of its corners has no open place but the one the
// face left: the new faces' lines are laid by where a vertex is open, and a corner left
// with several open gaps would take lines into the wrong one.
void DivideFace(CrMMeshObj& mesh, CrPatchDivision& division, CrMFace* face, int32_t mark,
                CrMPtrArray<CrMFace>* newFaces, CrMPtrArray<CrMLine>* newLines);
// DivideFace on each live face of the list, then the attached points go; stops at the
// first failure (the attached points go even then).
void DivideFaces(CrMMeshObj& mesh, CrPatchDivision& division, const CrMPtrArray<CrMFace>* faces, int32_t mark,
                 CrMPtrArray<CrMFace>* newFaces, CrMPtrArray<CrMLine>* newLines);
// Takes every attached point of the division off its line and out of the mesh, with
// every partner that no face came to use.
void ReleaseDivisionPoints(CrMMeshObj& mesh, CrPatchDivision& division);

// ---- the division ----
// Whether a division of n pieces may run over these elements: n from 2 to
// kMaxDivisionPieces (exactly 3 with a spacing of 0 or more, the one count the straight
// triangle grid fills), no more faces to be made than kMaxDivisionFaces (the faces'
// ids take a fresh mark), and no line to
// divide (a side of a listed face, a listed line that is no quad diagonal, or a twin of
// either) carrying attached vertices or lying inside a face. Otherwise the declined
// notice is recorded and false answered.
bool CanDivideElements(CrMMeshObj& mesh, const CrPatchDivision& division, int32_t n, const CrMPtrArray<CrMFace>* faces,
                       const CrMPtrArray<CrMLine>* lines);
// The line pass: every side line of the listed faces' polygons and every listed line
// (quad diagonals excepted) is divided with its twins; the faces beside them are
// appended to toDivide. *mark is the stamp of the listed faces (of the listed lines when
// no face is listed), which DivideFaces reads. Run CanDivideElements first, and bring
// the corner normals up to date (CrMMeshObj::UpdateCornerNormals) when the patches are
// to follow the surface as it stands. After a failure here, ReleaseDivisionPoints takes
// the points out again.
void DivideLinesOfElements(CrMMeshObj& mesh, CrPatchDivision& division, int32_t n, const CrMPtrArray<CrMFace>* faces,
                           const CrMPtrArray<CrMLine>* lines, CrMPtrArray<CrMFace>* toDivide, int32_t* mark,
                           CrMPtrArray<CrMLine>* newLines);
// Selects the live faces and lines of the two lists (each may be null).
void SelectNewElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines);
// The clean-up after the face pass: the hidden diagonals of quads that came out
// degenerate are shown (UnhideDegenerateDiagonals).
void CleanUpAfterDivision(CrMMeshObj& mesh);
// The end of a division command: the selection passes run again (the selected pieces of
// a side select their new ends, quad diagonals follow their outer lines) and the shape is
// marked changed, so that the drawing, the box and the smooth surface are made again.
void FinishDivision(CrMMeshObj& mesh);
// The division commands. Each opens its edit step (nothing when one is open), so that
// undo takes the division back element for element. DivideElements over the given faces
// and lines: the quad pass (ForEachQuadDiagonalFace), the corner normals brought up to
// date, the line pass, the face pass, the clean-up, with select the made faces and lines
// selected, then FinishDivision. Nothing to divide, or what CanDivideElements refuses,
// records the declined notice and changes nothing.
void DivideElements(CrMMeshObj& mesh, int32_t n, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                    bool select);
// Every face and line of the mesh, all backed up first; the selection is cleared.
void DivideWholeMesh(CrMMeshObj& mesh, int32_t n);
// The selected faces and the other selected lines (CollectMode::kFacesAndLines); what
// the division made is added to the selection.
void DivideSelection(CrMMeshObj& mesh, int32_t n);
