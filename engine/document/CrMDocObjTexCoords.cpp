// The document's texture-coordinate commands: the editor of
// engine/modeling/texcoords/FaceTextureCoords.h run over every mesh that holds the edited material,
// each with its own material element for it.
#include <limits>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/texcoords/FaceTextureCoords.h"

namespace {

// Runs visit(mesh, material) over the lists, the meshes of hidden or disabled parts left
// out unless every mesh is wanted, until one leaves the error state set.
template <class Visit>
void ForEachEntry(const CrMDocObj& document, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials,
                  bool everyMesh, Visit&& visit) {
  // The two lists are parallel, and the shorter one sets the length: with 3 meshes and 2 materials
  // only entries 0 and 1 are visited.
  const int32_t n = meshes.Count() < materials.Count() ? meshes.Count() : materials.Count();
  for (int32_t i = 0; i < n; ++i) {
    CrMMeshObj* mesh = meshes[i];
    if (!everyMesh && !document.IsObjectPartShownAndEnabled(mesh)) continue;
    visit(*mesh, materials[i]);
    if (CrErrorSet()) return;
  }
}

}  // namespace

// Fills two parallel lists: entry i of materials is the element that mesh i itself holds for the
// given material. Both are appended to, not cleared first. If the second append fails, meshes is
// one longer, and ForEachEntry leaves that last entry out.
void CrMDocObj::CollectMeshesWithShader(const CrMShader* material, CrMMeshArray* meshes,
                                        CrMPtrArray<CrMShader>* materials) {
  CrMMeshArray all;
  CollectMeshObjects(this, &all);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : all) {
    // Only hidden parts are dropped here. A mesh that is shown but disabled still enters the
    // lists, and the passes that ask ForEachEntry for less than every mesh skip it later.
    if (!IsObjectPartShown(mesh)) continue;
    // The purge has to come before the look-up, so that the pointer kept in materials is to an
    // element the purge has left in place.
    PurgeShaders(*mesh, true);
    if (CrErrorSet()) return;
    CrMShader* like = FindShaderLike(*mesh, material);
    if (!like) continue;
    if (!Append(meshes, mesh) || !Append(materials, like)) return;
  }
}

// False can also mean that the meshes could not be collected, so the error state tells the two
// apart. Collecting purges the shaders of the shown meshes, so this question is not free of side
// effects.
bool CrMDocObj::HasUVOutOfRange(const CrMShader* material) {
  CrMMeshArray meshes;
  CrMPtrArray<CrMShader> materials;
  CollectMeshesWithShader(material, &meshes, &materials);
  if (CrErrorSet()) return false;
  bool out = false;
  ForEachEntry(*this, meshes, materials, false, [&](CrMMeshObj& mesh, CrMShader* own) {
    if (!out) out = ::HasUVOutOfRange(mesh, own);
  });
  return out;
}

void CrMDocObj::ClearUVMarks(const CrMMeshArray& meshes) {
  for (CrMMeshObj* mesh : meshes) {
    ::ClearUVMarks(*mesh);
    if (CrErrorSet()) return;
  }
}

// Passing true takes in hidden and disabled parts too, as SelectFromUVMarks does, so selection and
// marks are carried over on the same set of meshes.
void CrMDocObj::MarkUVsFromSelection(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  ForEachEntry(*this, meshes, materials, true,
               [](CrMMeshObj& mesh, CrMShader* own) { ::MarkUVsFromSelection(mesh, own); });
}

void CrMDocObj::SelectFromUVMarks(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  ForEachEntry(*this, meshes, materials, true,
               [](CrMMeshObj& mesh, CrMShader* own) { ::SelectFromUVMarks(mesh, own); });
}

void CrMDocObj::PickUV(CrUVPoint p, double radius, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials,
                       CrMMeshObj** mesh, CrMUVPickArray* picks) {
  double best = std::numeric_limits<double>::infinity();
  ForEachEntry(*this, meshes, materials, false, [&](CrMMeshObj& m, CrMShader* own) {
    CrMUVPickArray found;
    double distance = best;
    ::PickUV(m, p, radius, own, &found, &distance);
    if (CrErrorSet() || found.IsEmpty() || !(distance < best)) return;
    best = distance;
    // The picks are copied before the mesh is named, so a failed copy never pairs the new mesh
    // with them.
    if (!picks->CopyFrom(found)) {
      CrSetNoMemory();
      return;
    }
    *mesh = &m;
  });
}

void CrMDocObj::MarkUVPicks(CrMMeshObj* mesh, const CrMUVPickArray& picks, CrUVMarkMode mode) {
  ::MarkUVPicks(*mesh, picks, mode);
  if (CrErrorSet()) return;
  ExtendSideMarks(*mesh);
}

void CrMDocObj::MarkUVsInRect(CrUVPoint a, CrUVPoint b, bool toggle, const CrMMeshArray& meshes,
                              const CrMPtrArray<CrMShader>& materials) {
  // The corners may come in any order: (0.8, 0.1) and (0.2, 0.6) give low (0.2, 0.1) and high
  // (0.8, 0.6).
  const CrUVPoint low = {a.u < b.u ? a.u : b.u, a.v < b.v ? a.v : b.v};
  const CrUVPoint high = {a.u < b.u ? b.u : a.u, a.v < b.v ? b.v : a.v};
  CrUVMarkMode mode = CrUVMarkMode::kSet;
  if (toggle) {
    // A side weighs five corners; a tie marks.
    int64_t marked = 0, unmarked = 0;
    // The counts are summed over all the visited meshes before anything is decided, so that one
    // mode holds for the whole rectangle instead of each mesh toggling its own way.
    ForEachEntry(*this, meshes, materials, false, [&](CrMMeshObj& mesh, CrMShader* own) {
      CrUVRectCounts counts;
      ::MarkUVsInRect(mesh, low, high, own, CrUVMarkMode::kSet, &counts);
      // For example, 7 corners and 1 side marked weigh 12, 3 corners and 2 sides unmarked weigh
      // 13, so the rectangle is marked.
      marked += counts.markedCorners + 5 * int64_t{counts.markedSides};
      unmarked += counts.unmarkedCorners + 5 * int64_t{counts.unmarkedSides};
    });
    if (CrErrorSet()) return;
    if (unmarked < marked) mode = CrUVMarkMode::kClear;
  }
  ForEachEntry(*this, meshes, materials, false, [&](CrMMeshObj& mesh, CrMShader* own) {
    ::MarkUVsInRect(mesh, low, high, own, mode, nullptr);
    if (!CrErrorSet()) ExtendSideMarks(mesh);
  });
}

void CrMDocObj::OffsetUVs(CrUVPoint offset, CrMMeshObj* mesh, const CrMUVPickArray* picks, const CrMMeshArray& meshes,
                          const CrMPtrArray<CrMShader>& materials) {
  // A given mesh limits the move to its picks, and the lists are then ignored; without picks
  // nothing moves.
  if (mesh) {
    if (picks) OffsetListUVs(*mesh, offset, *picks);
    return;
  }
  ForEachEntry(*this, meshes, materials, false,
               [&](CrMMeshObj& m, CrMShader* own) { OffsetShaderUVs(m, offset, own); });
}

// One sum and one count run through all the meshes, so this is not a mean of the meshes' means:
// sums of 0.6 from 3 and 0.6 from 1 give 1.2 / 4 = 0.3.
CrUVPoint CrMDocObj::MarkedUVCentre(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  CrUVPoint sum;
  int32_t count = 0;
  ForEachEntry(*this, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { SumMarkedUVs(mesh, own, &sum, &count); });
  // With nothing marked there is no mean, and the division below must not be reached.
  if (count == 0) return {};
  return {sum.u / count, sum.v / count};
}

void CrMDocObj::RotateUVs(double angle, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  // The centre is taken once, before any mesh turns; taken anew for each mesh, it would shift with
  // those already turned and pull the layout apart.
  const CrUVPoint centre = MarkedUVCentre(meshes, materials);
  ForEachEntry(*this, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { RotateShaderUVs(mesh, centre, angle, own); });
}

void CrMDocObj::ScaleUVs(double factorU, double factorV, const CrMMeshArray& meshes,
                         const CrMPtrArray<CrMShader>& materials) {
  const CrUVPoint centre = MarkedUVCentre(meshes, materials);
  ForEachEntry(*this, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { ScaleShaderUVs(mesh, centre, factorU, factorV, own); });
}

void CrMDocObj::CollapseMarkedUVs(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  // All the meshes get the same centre, so the coordinates set in different meshes meet in one
  // point.
  const CrUVPoint centre = MarkedUVCentre(meshes, materials);
  ForEachEntry(*this, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { SetShaderUVs(mesh, own, centre); });
}

void CrMDocObj::FlipMarkedUVs(CrUVAxis axis, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  const CrUVPoint centre = MarkedUVCentre(meshes, materials);
  ForEachEntry(*this, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { ::FlipMarkedUVs(mesh, axis, own, centre); });
}

void CrMDocObj::SplitMarkedUVs(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  ForEachEntry(*this, meshes, materials, false, [](CrMMeshObj& mesh, CrMShader* own) {
    SplitCoincidentUVs(mesh, own);
    // The partner step works on the result of the split, so it is left out when the split failed.
    if (!CrErrorSet()) MatchQuadPartnerUVs(mesh);
  });
}
