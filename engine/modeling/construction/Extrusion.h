#pragma once
// Extrusion: a set of faces pulled out of the surface, or a chain of border lines pulled
// out as a wall, with the default offsets they use and the collectors of the vertices
// they work on; every vertex of a mesh moved by a vector or along the normals; vertex
// pairs named by forward links joined by lines; and a face set copied into a new mesh.
//
// The collectors use the mesh's revision stamp as their mark (the ids of the elements
// they reach get GetRevision()): the caller moves the stamp on before and after, so that
// no element carries the mark beforehand.
//
// Extrusions and offsets open an edit step (nothing when one is open already) and back
// up every element they change, so that undo takes them back element for element. An
// extrusion that is refused (no faces or lines to work on, a face with lines lying inside
// it) records the declined notice and changes nothing.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// How far an extrusion moves what it pulls out.
enum class ExtrudeMode : int32_t {
  kDefaultOffset = 0,  // by the default offset of the faces or lines
  kDistance = 1,       // along the default offset's direction by the distance given
  kVertexNormals = 2,  // each vertex along its own vertex normal by the distance given
};

// How OffsetVertices moves the vertices.
enum class OffsetMode : int32_t {
  kByVector = 0,       // every vertex by the vector given
  kMeanNormal = 1,     // along the unit sum of all vertex normals by the distance
  kVertexNormals = 2,  // each along its own normal by the distance, rings then evened out
};

// The default offset of a face set: the unit sum of the faces' normals ((0, 0, 1) when
// they cancel) times a quarter of the diagonal of the corners' bounding box. Zero for no
// faces.
CrVec3 MeanFaceNormalOffset(const CrMPtrArray<CrMFace>& faces);
// The default offset of border lines: each line with a face adds the direction in that
// face's plane that points away from the face across the line; the unit sum ((0, 0, 1)
// when they cancel) times a quarter of the diagonal of the ends' bounding box. Lines
// without faces add nothing to the direction. Zero for no lines.
CrVec3 BorderLineOffset(const CrMPtrArray<CrMLine>& lines);

// The corners of the faces, each once.
void CollectFaceCorners(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, CrMPtrArray<CrMVertex>* out);
// Marks the faces and appends, once each, both ends of every side line of a face whose
// other face is missing or not in the set.
void CollectFaceSetBorderVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, CrMPtrArray<CrMVertex>* out);
// Marks every face round each end of the lines and appends the ends once each.
void CollectLineEnds(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, CrMPtrArray<CrMVertex>* out);

// The run of faces with id mark round v (each line's face on its side at v, stepping
// FacePredecessorAt): last is the line before the run's first face, first the line after
// its last face. Both null when no such run is bounded (no face of v carries the mark, or
// every one does without a gap).
void FaceRunAroundVertex(CrMMeshObj& mesh, int32_t mark, CrMVertex* v, CrMLine** first, CrMLine** last);

// Pulls the faces out: each vertex on the set's border splits so that its copy takes the
// set's faces, the copies move (ExtrudeMode), and the new side walls come as quads whose
// diagonals are hidden. The set's rim lines become sharp, the lines along the extrusion
// sharp where the bend is sharp, and every line and corner of the set joins a new group.
// A mode outside ExtrudeMode is an internal error.
void ExtrudeFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, ExtrudeMode mode, double distance);

// Pulls a chain of border lines out as a wall: each end gets a copy moved (ExtrudeMode,
// with the default offset of BorderLineOffset), and each line a quad of two triangles on
// its open side up to the line between the copies, its diagonal hidden. Lines with faces
// on both sides or none, and lines lying on the mirror plane, are left out. Lines along
// the wall with a sharp bend (the cosine between their faces below 0.34) become sharp,
// and the new vertices and lines join a new group. An end whose fan is open in more than
// one place has no single side to build on: the extrusion is then declined.
void ExtrudeBorderLines(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, ExtrudeMode mode, double distance);

// ExtrudeFaces on the mesh's stored face list when it holds faces, else ExtrudeBorderLines
// on the selected lines.
void ExtrudeElements(CrMMeshObj& mesh, ExtrudeMode mode, double distance);

// Joins each vertex to the vertex its forward link names, when that is another live
// vertex of this mesh and no line joins their coincident rings yet: a new line without
// faces, put into an open side of each end, is appended to made. Vertices backed up in
// the open edit step are passed over (their forward link names their backup), and so is
// a pair of which an end has no open side (a line without faces cannot pass through a
// face). Then the rings of the joined vertices and the lines of made are tidied
// (TidyVerticesAndLines). Runs inside the edit step it opens.
void ConnectVertexPairs(CrMMeshObj& mesh, CrMPtrArray<CrMLine>* made);

// The forward links of every vertex, line and face become null, except those of elements
// backed up in the open edit step, which hold their backups for undo.
void ClearBackupLinks(CrMMeshObj& mesh);

// A new mesh holding copies of the faces (with their lines and corners) and of the lines
// given (with their ends), linked as they are here, with this mesh's object part,
// mirrored flag, tolerance and revision stamp. Every material and group of this mesh is
// copied, used or not; the copies keep materials, texture coordinates, face flags, groups
// and group parents, and copies of the members of a coincident ring form a ring again.
// This mesh keeps its links and its open edit step. Null on a failure; a face with lines
// lying inside it is an internal error. The caller owns the new mesh.
CrMMeshObj* CopyFacesToNewMesh(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, const CrMPtrArray<CrMLine>& lines);

// Every vertex moves (OffsetMode); vertices on the mirror plane keep x = 0.
void OffsetVertices(CrMMeshObj& mesh, OffsetMode mode, double distance, const CrVec3& vector);
