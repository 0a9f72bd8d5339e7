#pragma once
// Sharpness and visibility switches over all or the selected elements, the element
// statistics of the mesh's status line, flattening vertices onto a plane, and the half a
// mirrored mesh implies built for real and cut away again.
//
// Hidden elements: a face hides through its flag byte (CrMFace::kHidden), a line through
// the bit that drawing already leaves out of the edges (CrMLine::kNoCurve, named
// kHiddenLine here) and a vertex through flag 8 (kHiddenVertex).
//
// Every operation here opens the mesh's edit step itself and backs up each element
// before it changes, so that undo takes it back element for element. Each stops at the
// first failure recorded in the engine error state.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

inline constexpr uint32_t kHiddenLine = CrMLine::kNoCurve;
inline constexpr uint32_t kHiddenVertex = 0x8;

// ---- sharpness ----
// Every line (or every selected line) and both its ends lose their crease: the sharp bit
// and the crease level go.
void ClearAllSharpness(CrMMeshObj& mesh);
void ClearSelectedSharpness(CrMMeshObj& mesh);
// Every line (or every selected line) that is neither sharp nor a hidden quad diagonal
// becomes sharp.
void SharpenAllLines(CrMMeshObj& mesh);
void SharpenSelectedLines(CrMMeshObj& mesh);

// ---- visibility ----
// Every hidden face, line and vertex is shown again.
void ShowAll(CrMMeshObj& mesh);
// Every line and vertex is hidden, and every face when linesAndVerticesOnly is false.
void HideAll(CrMMeshObj& mesh, bool linesAndVerticesOnly);
// The selected lines and their ends are hidden, and the selected faces when
// linesAndVerticesOnly is false.
void HideSelection(CrMMeshObj& mesh, bool linesAndVerticesOnly);

// ---- statistics ----
struct CrElementStats {
  int32_t planeVertices = 0;  // vertices held on the mirror plane
  int32_t vertices = 0;
  int32_t visibleLines = 0;  // lines that are not hidden quad diagonals
  int32_t faces = 0;
  int32_t plainTriangles = 0;  // faces without a hidden quad diagonal among their sides
  int32_t groupsInUse = 0;     // groups holding a counted vertex or line
};
// Counts the elements, or only the selected ones (a face counts when its three sides are
// selected). Changes nothing but the elements' traversal marks.
CrElementStats CountElementStats(CrMMeshObj& mesh, bool selectedOnly);

// ---- flattening ----
// How the faces beside a line that keeps faces on both sides decide its sharpness once
// they are flattened: lines between faces that became coplanar (dot of their unit normals
// above 0.9998) lose their crease, a fold back onto itself (dot below -0.9998) becomes a
// crease unless the line is a hidden quad diagonal. Anything else keeps its flags.
uint32_t FlattenedLineFlags(uint32_t flags, double normalDot);
// Moves the vertices (all of the mesh's when vertices is null), each with its coincident
// ring, onto the plane with normal n through their mean height along n, then gives the
// lines round them the sharpness FlattenedLineFlags asks for. Vertices held on the mirror
// plane keep x = 0. A normal that is not finite declines and changes nothing.
void FlattenToPlane(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>* vertices, const CrVec3& n);
// Flattens the whole mesh onto a plane through its vertices: with fit, the plane faces
// the mean of the faces' normals (or, without faces, the plane fitted to the vertices),
// else it faces normal. Opens the edit step.
void FlattenAllToPlane(CrMMeshObj& mesh, bool fit, const CrVec3& normal);
// Flattens the selected vertices onto the plane facing the mean normal of the selected
// faces (or, without any, the plane fitted to the selected vertices). Opens the edit step;
// nothing selected declines.
void FlattenSelectionToBestPlane(CrMMeshObj& mesh);

// ---- the mirrored half ----
// Vertex flag 0x20: the vertex stood on the mirror plane before the other half was built
// with a material, and goes back onto it when that half is cut away. Line flag 0x40: the
// line lay in the mirror plane then.
inline constexpr uint32_t kFormerPlaneVertex = 0x20;
inline constexpr uint32_t kFormerPlaneLine = 0x40;
// Builds the half the mirrored flag implies: every vertex, line, face and group not shared
// with the plane gets a twin mirrored through x = 0, the twins' faces running the other
// way, and the two halves are welded along the plane. Faces lying in the plane are not
// copied; groups of plane vertices and plane lines (with their trees) are shared by both
// halves. The mirror-plane flags go and the mirrored flag is cleared. With a material, the
// new faces take it and the former plane vertices and lines keep the marks above, so that
// RemoveShaderFacesAtPlane with the same material takes the mesh back to its half; without
// one, each new face keeps its source's material. In the open edit step.
void BuildMirroredHalf(CrMMeshObj& mesh, CrMShader* material);
// Removes every face of the material with the lines and vertices it leaves alone, then
// puts the vertices marked kFormerPlaneVertex back on the mirror plane (x = 0) and clears
// kFormerPlaneLine. Everything it changes is backed up in the open edit step, and the
// mirrored flag follows the plane vertices. A null material declines.
void RemoveShaderFacesAtPlane(CrMMeshObj& mesh, CrMShader* material);

// ---- deleting and filling ----
// Deletes the selected faces (those whose three sides are selected) and the selected lines
// between two of them that have no twin; the outline of the deleted region stays as lines
// where it leaves no vertex with faced and faceless lines mixed (such a line goes too),
// and a quad diagonal left with one face shows. No selected face declines. In the open
// edit step, everything backed up first.
void DeleteSelectedFacesAndInnerLines(CrMMeshObj& mesh);
// Fills each closed loop of selected border lines (lines with a face on one side only)
// that has no vertex on the mirror plane with faces of the current material, running
// against the faces along the loop. Nothing without a selected vertex; loops that do not
// close or cannot be filled are left alone. In the open edit step.
void FillSelectedBorderLoops(CrMMeshObj& mesh);
// Deletes the given elements, by the first array given: faces (their lines stay, and then
// each given line left without faces goes), else lines (each with the faces on both its
// sides, a quad taken whole), else vertices (each lone vertex joining exactly two faceless
// lines is dissolved into its shorter line). The rings and twin sets round what went are
// tidied, unused materials dropped when faces went, and the mirrored flag follows. In the
// open edit step, everything backed up first; nothing given declines.
void DeleteElements(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMLine>* lines,
                    const CrMPtrArray<CrMVertex>* vertices);
