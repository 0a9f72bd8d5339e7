#pragma once
// The texture-coordinate editor over several meshes.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// One material may stand in several meshes, each with a material element of its own:
// the commands take parallel lists of the meshes and of each mesh's material for the
// one being edited (CollectMeshesWithShader). They pass over meshes whose part is not
// both shown and enabled, except ClearUVMarks, MarkUVsFromSelection and
// SelectFromUVMarks, which work on every mesh given. Each stops at the first mesh that
// leaves the error state set; the meshes before it keep their changes in their own
// edit steps. engine/modeling/texcoords/FaceTextureCoords.h does the work on each mesh.
//
// The meshes with a face of the material's like (colours ignored) out of range.
bool HasUVOutOfRange(CrMDocObj& doc, const CrMShader* material);
// The meshes of shown parts holding a material like this one (colours ignored), each
// mesh's materials purged and merged first, with the material found in each.
void CollectMeshesWithShader(CrMDocObj& doc, const CrMShader* material, CrMMeshArray* meshes,
                             CrMPtrArray<CrMShader>* materials);
void ClearUVMarks(CrMDocObj& doc, const CrMMeshArray& meshes);
void MarkUVsFromSelection(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
void SelectFromUVMarks(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
// The nearest pick within radius over all meshes (the earlier mesh on a tie): *mesh and
// *picks become it. Without a hit neither is touched.
void PickUV(CrMDocObj& doc, CrUVPoint p, double radius, const CrMMeshArray& meshes,
            const CrMPtrArray<CrMShader>& materials, CrMMeshObj** mesh, CrMUVPickArray* picks);
// Sets or clears the marks of the picks on mesh, then extends its side marks.
void MarkUVPicks(CrMDocObj& doc, CrMMeshObj* mesh, const CrMUVPickArray& picks, CrUVMarkMode mode);
// Marks what lies inside the rectangle between a and b on every mesh. With toggle, a
// rectangle holding more marked than unmarked (a side weighing five corners) is
// cleared instead.
void MarkUVsInRect(CrMDocObj& doc, CrUVPoint a, CrUVPoint b, bool toggle, const CrMMeshArray& meshes,
                   const CrMPtrArray<CrMShader>& materials);
// With a mesh: the corner picks on it move; without: the marked corners of every mesh.
void OffsetUVs(CrMDocObj& doc, CrUVPoint offset, CrMMeshObj* mesh, const CrMUVPickArray* picks,
               const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
// About the centre of the marked corners: turned, scaled, collapsed onto it, flipped.
void RotateUVs(CrMDocObj& doc, double angle, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
void ScaleUVs(CrMDocObj& doc, double factorU, double factorV, const CrMMeshArray& meshes,
              const CrMPtrArray<CrMShader>& materials);
void CollapseMarkedUVs(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
void FlipMarkedUVs(CrMDocObj& doc, CrUVAxis axis, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
// The mean of the marked corners of every mesh; (0, 0) without any.
CrUVPoint MarkedUVCentre(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
// Coincident marked coordinates moved apart, then the quads' halves matched again.
void SplitMarkedUVs(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
