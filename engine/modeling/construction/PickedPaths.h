#pragma once
// Paths of points picked in the scene, as the document hands them to one mesh: the face
// two picked points share, a path of vertex and line points cut into the faces it
// crosses, and a path of any points built into a mesh as vertices joined one after the
// other (the cut-point pipeline of CutPoints.h, which takes the faces out for the
// face-building operations to close again).
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

class CrMElement;

// Kinds of a picked point.
enum CrPickKind : int32_t {
  kPickUnset = -1,   // a point in free space
  kPickMirror = -2,  // a point that asks for a mirrored result
  kPickVertex = -3,  // element: the vertex
  kPickLine = -4,    // element: the line the point lies on
  kPickFace = -5,    // element: the face the point lies in
};

// One picked point: where it lies (in document coordinates as picked), what it lies on,
// and the mesh it was picked on (null for a point in free space). extra belongs to
// whoever fills the path and is carried along unread.
struct CrMPickPoint {
  CrVec3 position = {0, 0, 0};
  CrMElement* element = nullptr;
  int32_t kind = kPickUnset;
  CrMMeshObj* mesh = nullptr;
  uint32_t extra = 0;
};
using CrMPickPathArray = CrMArray<CrMPickPoint>;

// The face of mesh that holds both points, each a vertex (a corner of the face, or of its
// coincident ring) or a line (a side of the face); null when a point is missing or no face
// holds both. joined (may be null, cleared first) tells that a visible side of that face
// already joins the two points.
CrMFace* FindCommonFace(CrMMeshObj& mesh, CrMVertex* vertexA, CrMLine* lineA, CrMVertex* vertexB, CrMLine* lineB,
                        bool* joined);

// The cut: entry i of the three index-aligned lists is point i of a path on mesh, either a
// vertex (lines[i] null) or a point on a line (vertices[i] null), with points[i] in mesh
// coordinates. Each line point splits its line (and the faces beside it, towards their
// far corners); then every two neighbouring points are joined by a visible line across
// the face they share (a hidden quad diagonal is shown, or a quad's diagonal turned to
// join opposite corners). Opens the mesh's edit step. Lists of unequal length are the
// program's own mistake. Declined without change: fewer than two points, an entry that
// is both or neither kind, an element not in the mesh, a point that is no number, a line
// point at an end of its line, and two neighbouring points that share no face.
void CopyMatchingLists(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                       const CrMVec3Array& points);

// Opens the mesh's edit step and backs up what building the path into it reaches: the
// picked vertices, lines and faces of this mesh with their neighbourhoods. Positions are
// not read.
void PreparePathElements(CrMMeshObj& mesh, const CrMPickPathArray& path);
// Builds the path, its positions in mesh coordinates, into mesh as vertices joined one
// after the other: a vertex point through its vertex's ring, a line point splitting its
// line, a face point taking its face out, and free points (held on the mirror plane for
// mirror points) as new vertices (CutPoints.h). A picked element that is not in this mesh
// counts as a free point at its position. Opens the edit step itself (when
// PreparePathElements has not) and backs up what it changes.
void BuildPathGeometry(CrMMeshObj& mesh, const CrMPickPathArray& path);

// Whether two vertices of mesh have nothing to join: the same vertex or coincident ring,
// or a visible line between their rings.
bool VertexPairJoined(CrMVertex* a, CrMVertex* b);
// After a path joined a and b: the loops of three or four lines that the path's new
// faceless lines at their rings close with the border lines there are filled with faces
// (FillBetween, the border lines as its rails), so that a bridge across a gap leaves no
// sliver hole; the new lines end selected. Nothing to fill changes nothing. Runs in the
// open edit step.
void FillLoopsAtJoinedPath(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b);
