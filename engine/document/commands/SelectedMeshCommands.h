#pragma once
// More commands over the selected meshes: the selection stepped or grown to whole parts,
// faces averaged and scaled, placements frozen into the vertices, open border vertices
// joined in pairs, texture records rebuilt, and the part and join tests. Each chooses its
// meshes as the others of its family do (MeshCommands.h): those under the marked
// children, else those holding an element selection; each mesh is opened for editing
// before it changes, and the first failure or notice ends the command.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "engine/document/CrMDocObj.h"

// Sweeps a profile along a path: of the two marked objects, the one marked first holds
// the profile (a mesh without faces) and the other the path (an open chain of lines with
// two ends), each exactly one mesh. The profile's lines are copied row by row to every
// point of the path after its nearer end, each row joined to the one before by quads and
// moved along the path (turning with its bends when turn is set); the path's top-level
// object then goes to the removed list. Not two marked objects or not one mesh each:
// failure kind kCrErrSweepPath; a profile with faces or a path that is no open chain:
// kCrErrSweepPath2; both change nothing.
void SweepAlongLineChain(CrMDocObj& doc, bool turn);
// Of the chosen meshes (the marked ones, else those with an element selection) the one
// whose box in the document is largest (its selected vertices' box for an element
// selection; the sum of the box's three sides; the first of equals) is taken: the
// connected part holding element, a vertex of that mesh, becomes its selection and moves
// so that element stands on the ground (y = 0 in the document), or with toOrigin at the
// document's origin. Answers 1 when more than one mesh was chosen, else 0 (also on a
// refusal). No mesh chosen, or element not a live vertex of the largest: declined.
uint8_t PlaceOnLargestSelection(CrMDocObj& doc, bool toOrigin, CrMVertex* element);
// Each chosen mesh's selection grows by one step round itself (the meshes with an element
// selection), or becomes the whole mesh (the meshes under the marked children).
void SelectionStep(CrMDocObj& doc);
// The mean unit normal and the mean centre, in document coordinates, of the faces of the
// chosen meshes: all faces of a marked mesh, the faces of the parts holding the selection
// of the others. No face: both (0, 0, 0).
void AverageFaceVectors(CrMDocObj& doc, CrVec3* normal, CrVec3* centre);
// The selection of each chosen mesh grows to the whole connected parts it touches.
void ComponentStep(CrMDocObj& doc);
// Each marked child takes its placement into what it holds: a mesh's vertices move by it,
// a group's children are placed by it; the child's own placement becomes the identity and
// its origin moves to the centre of its box (onto the mirror plane for a held object).
void FreezeTransformsAndCentre(CrMDocObj& doc);
// Pairs of selected open-border vertices, nearest first, joined by lines
// (JoinPickedVertices): each vertex pairs with the nearest later one not yet joined, no
// further than a fifth of the diagonal of the selected vertices' box when there are more
// than three.
void JoinNearestOpenVertices(CrMDocObj& doc);
// The selected faces of the meshes with an element selection, or every face of the marked
// meshes, scaled by factor about their box's centre in document space. A factor that is
// no number, not above 0 or above kMaxFaceScale declines.
void ScaleFaces(CrMDocObj& doc, double factor);
inline constexpr double kMaxFaceScale = 1e6;
// Each mesh with an element selection brings its faces' texture records in line with
// their materials (RebuildTextureShaders).
void RebuildTextureMaterials(CrMDocObj& doc);
// A mesh: whether its selected vertices lie in more than one connected part; a group:
// whether any of its meshes answers so. Any other kind is the program's own mistake.
bool HasVertexInOtherComponent(CrMDocObj& doc, CrMObject* object);
// The two selected vertices of the meshes with an element selection joined by a line
// (JoinPickedVertices); any other number selected: a beep and nothing more.
void JoinTwoSelectedVertices(CrMDocObj& doc);
