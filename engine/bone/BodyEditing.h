#pragma once
// Body editing by colour: tools that work on the body and skeleton by colour, namely
// selections by a line's colour class or a face's colour code, the walks along control
// lines and bone chains, and the rebinding of the body vertices an edit moved.
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"
#include "engine/model/LineStyle.h"

// Tools that work on the body and skeleton by colour: selections by a line's colour
// class or a face's colour code, the walks along control lines and bone chains, and
// the rebinding of the body vertices an edit moved.
//
// Pushes v so that b + v keeps a clearance from the line through a along n: when v is
// not tiny and b lies in front of a (the cosine between b - a and -n at least 0.2) and
// b + v as well, v gains m (c - (b - a) . m), m = -unit(n), with c the clearance
// sqrt(L^2 - h^2) (L = |b - a|, h = unit(v) . (b + v - a)), or 0.2 L once h is beyond
// L sqrt(1 - 0.2^2).
void BendBackCorrection(const CrVec3& a, const CrVec3& n, const CrVec3& b, CrVec3* v);
// Appends vertex and everything joined to it through cyan or yellow lines, depth first,
// each once: a vertex whose id holds stamp is visited already, and each visited one is
// given it. No memory: recorded, with the vertices met so far appended.
void CollectControlVertices(CrMBoneObj& skeleton, int32_t stamp, CrMVertex* vertex, CrMPtrArray<CrMVertex>* out);
// Each face of every driven mesh keeps its colour code (FaceColourCode) in its work
// value, where FaceHasColourCode and SelectFacesWithCode read it.
void StoreFaceColourCodes(CrMBoneObj& skeleton);
bool FaceHasColourCode(const CrMFace* face, CrFaceColourCode code);
// Selects the three lines and three corners of every body face whose stored code is
// code (bone objects aside).
void SelectFacesWithCode(CrMBoneObj& skeleton, CrFaceColourCode code);
// Selects every bone line of colour class k and both its joints.
void SelectLinesOfClass(CrMBoneObj& skeleton, CrLineColourClass k);
// From both ends of line, along the chain through joints of exactly two lines: every
// line met (line itself included) whose two ends each have fewer than three lines is
// selected.
void SelectChainThroughLine(CrMBoneObj& skeleton, CrMLine* line);
// Every body vertex backed up in its mesh's open step is selected and its binding
// freed (fixed flag cleared), with the lines and joints of its bones; then, per such
// vertex, the lines of its first bone's class pair (magenta for a magenta first bone,
// red and magenta for a red one), or with chain set the chain through its first bone
// (SelectChainThroughLine). False, with nothing selected, without a binding or when the
// binding no longer covers the body's vertices.
bool SelectMovedBodyVertices(CrMBoneObj& skeleton, bool chain);
// The moved body vertices bound again to the bones they select: the bone edit pass first
// (their rest positions follow where they were moved), then SelectMovedBodyVertices and
// RebindInfluences in kSelectedFree, each driven mesh inside its edit step; then
// RunBodyObjectsStep.
void RebindMovedVertices(CrMBoneObj& skeleton, bool chain);
// The step every driven mesh runs after its binding or selection changed: each body mesh
// (bone objects aside) tells its selection afresh and rebuilds what it draws. Nothing
// without a binding.
void RunBodyObjectsStep(CrMBoneObj& skeleton);
// The body painted by colour bound to the red bones: the faces' colour codes stored, the
// faces of code 21 (red) and 23 (magenta, with magenta) selected with their lines and
// corners, every red bone line and its joints selected; then SetRedBone (kSelectedClamped)
// binds the selected body to the selected bones, fixes it and locks them; then
// RunBodyObjectsStep. Declined, with nothing changed, without a binding that covers the
// body.
void PrepareBindingSelection(CrMBoneObj& skeleton, bool red, bool magenta);
// The binding made afresh from the colour marks, inside the bone object's edit step: the
// older documents' blend distances (ScanBoneRecords), the start and end parameters,
// PrepareBindingSelection (red, magenta), the bone edit pass, the bone update pair
// (everything not fixed bound again) and the bound flag set. Declined, with nothing
// changed, without a binding that covers the body or with a joint the edit pass refuses.
void RebindFromMarks(CrMBoneObj& skeleton, bool red, bool magenta);
// RebindFromMarks from both the red and the magenta marks.
void ResetBindingSelection(CrMBoneObj& skeleton);
// 0.0 for exactly two bones that share no joint; else 1 - the weight of the first item
// whose bone is red, meets a red line at either joint, or has a sibling bone leaving the
// same head (the line before it at its head); 1.0 when no item is such.
double InfluenceStiffness(CrMBoneObj& skeleton, const CrMBoneInfluence& influence);
// Where point lies over the triangle: -1 for a triangle without area (squared normal
// below 1e-8) or a point whose triangle parameters (s, t and s + t) leave [-1e-8,
// 1.00000001]; otherwise point is moved along the normal onto the triangle's plane,
// height gets how far it stood above it (along the unit normal), and the answer is 1
// for a point on the plane or on its front, -1 behind it.
int32_t PointInTriangle(const CrVec3 triangle[3], CrVec3* point, double* height);
// Each vertex of the array becomes the member of its coincident ring that stands on
// the surface (the first, from the vertex on, whose first line has a face), or stays
// itself when no member does; the one kept is given stamp.
void CanonicalRingVertices(CrMBoneObj& skeleton, int32_t stamp, CrMPtrArray<CrMVertex>* vertices);
// The yellow lines of the driven meshes (bone objects aside): each end whose id is not
// stamp is stamped and appended to vertices; first gets the first such line met, null
// when there is none. No memory: recorded, with what was met so far appended.
void CollectYellowLines(CrMBoneObj& skeleton, int32_t stamp, CrMPtrArray<CrMVertex>* vertices, CrMLine** first);
// The corners of the driven meshes' faces of magenta colour code (bone objects aside):
// each whose id is not stamp is stamped and appended. No memory: recorded, with what was
// met so far appended.
void CollectMagentaFaceVertices(CrMBoneObj& skeleton, int32_t stamp, CrMPtrArray<CrMVertex>* vertices);
// The face trace tool: the corners of the body's magenta faces (CollectMagentaFaceVertices)
// are placed over the other faces of their mesh, those that have none of those corners
// (PlaceVerticesOverTriangles), and halfway back toward the skin (SmoothMovedBody); every
// target is worked out before any vertex moves. Each then moves with its coincident
// ring, backed up inside its mesh's edit step; the bone edit pass follows. Declined, with
// nothing changed, when the body is not bound, the binding no longer covers the body,
// no face is magenta, or a corner has no bones or no finite target.
void TraceEditFaces(CrMBoneObj& skeleton);
