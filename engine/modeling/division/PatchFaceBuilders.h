#pragma once
// The face builders of a patch division (CurvedPatches.h): each fills one old triangle or
// quad, whose side point lists carry the division points, with smaller faces, and marks
// the lines inside it with the element group and, where two new triangles make one quad,
// the hidden-diagonal flag.
//
// What every builder is given:
// - sides: one vertex list per side, side i from corner i to corner i + 1 (cyclically):
//   corner i first, corner i + 1 last, the division points between them in order. A side
//   of two points is undivided. Below, n is a side's point count and m = n - 1 its pieces.
// - uv: the corner texture coordinates (u, v per corner), or null for none, when no new
//   face gets coordinates. A point that is step j of m along a side from corner a to
//   corner b gets T_a + (j / m)(T_b - T_a), whatever its position.
// - shader: the old face's material, which every new face takes.
// - group: the element group the inner lines and points take (null: none; where only a
//   given group is written, null leaves the lines alone).
// - faces: when not null, every new face is appended.
// New faces keep the old face's running direction. The builders run inside the division's
// edit step and stop at the first failure; what they made until then stays for the step
// to take back. A line a builder must mark that is missing is an internal error.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

struct CrPatchDivision;
using CrSideLists = CrMPtrArray<CrMVertex>* const*;

// A fan from the corner facing the first divided side (side 0 when none is divided: then
// the one face (corner 2, corner 0, corner 1)): m faces.
void DivideTriangleOneSide(CrMMeshObj& mesh, const double* uv, CrSideLists sides, CrMShader* shader, CrMGroup* group,
                           CrMPtrArray<CrMFace>* faces);
// Two divided sides meeting at an apex: an apex triangle and a ladder of quads whose
// rungs run beside the undivided side: 2 m - 1 faces. Divided sides of different counts
// are an internal error.
void DivideTriangleTwoSides(CrMMeshObj& mesh, const double* uv, CrSideLists sides, CrMShader* shader, CrMGroup* group,
                            CrMPtrArray<CrMFace>* faces);
// Rows parallel to side 1, the inner points on the patch: m * m faces. With hideRows,
// each row line becomes a hidden diagonal.
void DivideTriangleGridCurved(CrMMeshObj& mesh, const double* uv, const CrMBezierPatch& patch, CrSideLists sides,
                              CrMShader* shader, CrMGroup* group, bool hideRows, CrMPtrArray<CrMFace>* faces);
// Sides in three pieces: three corner quads, three side quads and a centre triangle (13
// faces) round three inner points set by corner frames, with the division marks in the
// vertices' first planar coordinate; no coordinates and no groups.
void DivideTriangleGrid(CrMMeshObj& mesh, const CrPatchDivision& division, CrSideLists sides, CrMShader* shader,
                        CrMPtrArray<CrMFace>* faces);
// An m x m grid of quads (2 m * m faces): the inner points on the patch, or by corner
// frames with a spacing of 0 or more.
void DivideQuadGrid(CrMMeshObj& mesh, const CrPatchDivision& division, const double* uv, const CrMBezierPatch& patch,
                    CrSideLists sides, CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces);
// The one-, two- and three-sided quad builders remove face and partner first and then
// split the quad along a diagonal into two triangles for the triangle builders. One
// divided side: a fan, whose triangle beside the split diagonal joins the undivided
// triangle into a quad: m + 1 faces.
void DivideQuadOneSide(CrMMeshObj& mesh, const double* uv, CrMFace* face, CrMFace* partner, CrSideLists sides,
                       CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces);
// Sides s and s + 1 divided: a ladder over the triangle at corner s + 1, and one face.
void DivideQuadTwoAdjacentSides(CrMMeshObj& mesh, const double* uv, CrSideLists sides, CrMShader* shader,
                                CrMGroup* group, int32_t s, CrMPtrArray<CrMFace>* faces);
// Sides d and d + 2 divided: a ladder of m quads between them.
void DivideQuadTwoOppositeSides(CrMMeshObj& mesh, const double* uv, CrSideLists sides, CrMShader* shader,
                                CrMGroup* group, int32_t d, CrMPtrArray<CrMFace>* faces);
// Two divided sides: 2 m faces, by the two builders above.
void DivideQuadTwoSides(CrMMeshObj& mesh, const double* uv, CrMFace* face, CrMFace* partner, CrSideLists sides,
                        CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces);
// Three divided sides: a fan and a ladder on either side of a diagonal: 3 m - 1 faces.
void DivideQuadThreeSides(CrMMeshObj& mesh, const double* uv, CrMFace* face, CrMFace* partner, CrSideLists sides,
                          CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces);
// A quad with four divided sides cut along the diagonal from corner 0 to corner 2 into two
// curved triangle grids that meet on new points along the diagonal's patch, every row
// line hidden, so that the quad fills with quads: 2 m * m faces. The line from corner 0
// to corner 2 must exist. Removes face and partner after building the patches.
void DivideQuadAlongDiagonal(CrMMeshObj& mesh, const double* uv, CrMFace* face, CrMFace* partner, CrSideLists sides,
                             CrMShader* shader, CrMGroup* group, CrMPtrArray<CrMFace>* faces);

// The score of the triangle (a, b, x) over the side a-b: the sum of the cosines of its
// angles at a and at b. The split diagonal of a quad goes where the triangle cut off
// stands better on the divided side.
double BaseAngleScore(const CrVec3& a, const CrVec3& b, const CrVec3& x);
