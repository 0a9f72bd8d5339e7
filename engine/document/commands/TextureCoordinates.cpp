// The document's texture-coordinate commands: the editor of
// engine/modeling/texcoords/FaceTextureCoords.h run over every mesh that holds the edited material,
// each with its own material element for it.
#include <limits>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/document/commands/TextureCoordinates.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/texcoords/FaceTextureCoords.h"

namespace {

// Runs visit(mesh, material) over the lists, the meshes of hidden or disabled parts left
// out unless every mesh is wanted, until one leaves the error state set.
template <class Visit>
void ForEachEntry(const CrMDocObj& document, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials,
                  bool everyMesh, Visit&& visit) {
  // The two lists are parallel, so materials[i] belongs to meshes[i]. Bounding the walk by the
  // shorter one keeps both reads in range when one list has an unmatched tail.
  const int32_t n = meshes.Count() < materials.Count() ? meshes.Count() : materials.Count();
  for (int32_t i = 0; i < n; ++i) {
    CrMMeshObj* mesh = meshes[i];
    if (!everyMesh && !IsObjectPartShownAndEnabled(document, mesh)) continue;
    visit(*mesh, materials[i]);
    // The state is tested after the visit, so a visitor ends the walk just by setting an error or
    // a notice.
    if (CrErrorSet()) return;
  }
}

}  // namespace

void CollectMeshesWithShader(CrMDocObj& doc, const CrMShader* material, CrMMeshArray* meshes,
                             CrMPtrArray<CrMShader>* materials) {
  CrMMeshArray all;
  doc.CollectMeshObjects(&doc, &all);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : all) {
    // Being shown is enough here. A mesh of a disabled part is still collected, and ForEachEntry
    // drops it later for the commands that need it enabled as well.
    if (!IsObjectPartShown(doc, mesh)) continue;
    // Purging comes before the search, because the pointer kept in the list must name a material
    // element that is still there after the merge.
    PurgeShaders(*mesh, true);
    if (CrErrorSet()) return;
    CrMShader* like = FindShaderLike(*mesh, material);
    if (!like) continue;
    // Both lists grow together to stay parallel. If the second append fails, meshes is one longer,
    // which ForEachEntry tolerates.
    if (!AppendOrRecordNoMemory(meshes, mesh) || !AppendOrRecordNoMemory(materials, like)) return;
  }
}

// This builds its own lists through CollectMeshesWithShader, so asking the question also purges
// the materials of the meshes it looks at. A failed collection answers false with the error left
// set.
bool HasUVOutOfRange(CrMDocObj& doc, const CrMShader* material) {
  CrMMeshArray meshes;
  CrMPtrArray<CrMShader> materials;
  CollectMeshesWithShader(doc, material, &meshes, &materials);
  if (CrErrorSet()) return false;
  bool out = false;
  ForEachEntry(doc, meshes, materials, false, [&](CrMMeshObj& mesh, CrMShader* own) {
    // After the first hit the walk goes on, but the remaining meshes are no longer tested.
    if (!out) out = ::HasUVOutOfRange(mesh, own);
  });
  return out;
}

void ClearUVMarks(CrMDocObj& doc, const CrMMeshArray& meshes) {
  for (CrMMeshObj* mesh : meshes) {
    ::ClearUVMarks(*mesh);
    if (CrErrorSet()) return;
  }
}

void MarkUVsFromSelection(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  ForEachEntry(doc, meshes, materials, true,
               [](CrMMeshObj& mesh, CrMShader* own) { ::MarkUVsFromSelection(mesh, own); });
}

void SelectFromUVMarks(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  ForEachEntry(doc, meshes, materials, true, [](CrMMeshObj& mesh, CrMShader* own) { ::SelectFromUVMarks(mesh, own); });
}

void PickUV(CrMDocObj& doc, CrUVPoint p, double radius, const CrMMeshArray& meshes,
            const CrMPtrArray<CrMShader>& materials, CrMMeshObj** mesh, CrMUVPickArray* picks) {
  // Starting from infinity lets any finite distance win the first comparison.
  double best = std::numeric_limits<double>::infinity();
  ForEachEntry(doc, meshes, materials, false, [&](CrMMeshObj& m, CrMShader* own) {
    CrMUVPickArray found;
    // Seeded with the best so far, so a distance the mesh's pick leaves untouched fails the strict
    // comparison below.
    double distance = best;
    ::PickUV(m, p, radius, own, &found, &distance);
    // With distances 0.3, 0.1 and 0.1 the second mesh wins, and the third is refused because it is
    // not strictly nearer.
    if (CrErrorSet() || found.IsEmpty() || !(distance < best)) return;
    best = distance;
    // The picks are copied before *mesh is set, so *mesh never names a mesh whose picks could not
    // be stored. The error set on failure also ends the walk.
    if (!picks->CopyFrom(found)) {
      CrSetNoMemory();
      return;
    }
    *mesh = &m;
  });
}

// mesh must not be null. The side marks are extended last, so that they follow the corner marks
// just changed.
void MarkUVPicks(CrMDocObj& doc, CrMMeshObj* mesh, const CrMUVPickArray& picks, CrUVMarkMode mode) {
  ::MarkUVPicks(*mesh, picks, mode);
  if (CrErrorSet()) return;
  ExtendSideMarks(*mesh);
}

void MarkUVsInRect(CrMDocObj& doc, CrUVPoint a, CrUVPoint b, bool toggle, const CrMMeshArray& meshes,
                   const CrMPtrArray<CrMShader>& materials) {
  // The corners may come in any order: a = (0.8, 0.1) and b = (0.2, 0.6) give low = (0.2, 0.1) and
  // high = (0.8, 0.6).
  const CrUVPoint low = {a.u < b.u ? a.u : b.u, a.v < b.v ? a.v : b.v};
  const CrUVPoint high = {a.u < b.u ? b.u : a.u, a.v < b.v ? b.v : a.v};
  CrUVMarkMode mode = CrUVMarkMode::kSet;
  if (toggle) {
    // A side weighs five corners; a tie marks.
    int64_t marked = 0, unmarked = 0;
    // Totals are taken over all the meshes before a mode is chosen, so the whole rectangle is
    // either marked or cleared, never a mixture from mesh to mesh.
    ForEachEntry(doc, meshes, materials, false, [&](CrMMeshObj& mesh, CrMShader* own) {
      CrUVRectCounts counts;
      ::MarkUVsInRect(mesh, low, high, own, CrUVMarkMode::kSet, &counts);
      // The 64-bit five makes the product and the sum 64-bit, so large side counts cannot
      // overflow.
      marked += counts.markedCorners + 5 * int64_t{counts.markedSides};
      unmarked += counts.unmarkedCorners + 5 * int64_t{counts.unmarkedSides};
    });
    // Totals cut short by an error must not decide the mode, so nothing further is done.
    if (CrErrorSet()) return;
    // Four marked corners and one marked side weigh 9; against eight unmarked corners the
    // rectangle is cleared, against nine it is marked.
    if (unmarked < marked) mode = CrUVMarkMode::kClear;
  }
  ForEachEntry(doc, meshes, materials, false, [&](CrMMeshObj& mesh, CrMShader* own) {
    ::MarkUVsInRect(mesh, low, high, own, mode, nullptr);
    if (!CrErrorSet()) ExtendSideMarks(mesh);
  });
}

void OffsetUVs(CrMDocObj& doc, CrUVPoint offset, CrMMeshObj* mesh, const CrMUVPickArray* picks,
               const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  if (mesh) {
    // With a mesh given, the lists are ignored, and null picks means nothing moves.
    if (picks) OffsetListUVs(*mesh, offset, *picks);
    return;
  }
  ForEachEntry(doc, meshes, materials, false, [&](CrMMeshObj& m, CrMShader* own) { OffsetShaderUVs(m, offset, own); });
}

CrUVPoint MarkedUVCentre(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  CrUVPoint sum;
  int32_t count = 0;
  ForEachEntry(doc, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { SumMarkedUVs(mesh, own, &sum, &count); });
  // Without marked corners this avoids dividing by zero.
  if (count == 0) return {};
  return {sum.u / count, sum.v / count};
}

void RotateUVs(CrMDocObj& doc, double angle, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  // The centre is found in a complete pass before any coordinate moves. Taken during the turning,
  // it would shift as the earlier meshes changed, and the meshes would not turn as one.
  const CrUVPoint centre = MarkedUVCentre(doc, meshes, materials);
  ForEachEntry(doc, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { RotateShaderUVs(mesh, centre, angle, own); });
}

void ScaleUVs(CrMDocObj& doc, double factorU, double factorV, const CrMMeshArray& meshes,
              const CrMPtrArray<CrMShader>& materials) {
  // One centre for all the meshes keeps marked corners on different meshes in proportion to each
  // other.
  const CrUVPoint centre = MarkedUVCentre(doc, meshes, materials);
  ForEachEntry(doc, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { ScaleShaderUVs(mesh, centre, factorU, factorV, own); });
}

void CollapseMarkedUVs(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  // The shared centre brings the marked corners of all the meshes to the same point: corners at
  // (0, 0) and (0.4, 0.2) both end at (0.2, 0.1).
  const CrUVPoint centre = MarkedUVCentre(doc, meshes, materials);
  ForEachEntry(doc, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { SetShaderUVs(mesh, own, centre); });
}

void FlipMarkedUVs(CrMDocObj& doc, CrUVAxis axis, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  // Flipping about the common centre mirrors the marked group as a whole, instead of each mesh
  // about a middle of its own.
  const CrUVPoint centre = MarkedUVCentre(doc, meshes, materials);
  ForEachEntry(doc, meshes, materials, false,
               [&](CrMMeshObj& mesh, CrMShader* own) { ::FlipMarkedUVs(mesh, axis, own, centre); });
}

void SplitMarkedUVs(CrMDocObj& doc, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials) {
  ForEachEntry(doc, meshes, materials, false, [](CrMMeshObj& mesh, CrMShader* own) {
    // Splitting moves coordinates apart one by one and can leave a quad's two halves disagreeing,
    // so the matching has to come second. It is skipped when the split fails.
    SplitCoincidentUVs(mesh, own);
    if (!CrErrorSet()) MatchQuadPartnerUVs(mesh);
  });
}
