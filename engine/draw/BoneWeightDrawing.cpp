// The bone weight display: in the settings' display style 2 a bone object draws, over the
// meshes it drives, their drawn lines shaded from black to green by how strongly the
// selected bones pull on each end, so that the user sees a bone's reach while choosing
// bones. The weights live in the driven vertices' planarV, written on every draw
// (ComputeSelectedBoneWeights, engine/bone/WeightDisplay.h).
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/WeightDisplay.h"
#include "engine/draw/SkeletonDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/LineStyle.h"
#include "engine/view/CrQView.h"

namespace {

// The projection kind whose lines are shifted by a fixed offset instead of pulled toward
// the reference point.
constexpr int32_t kOffsetProjection = 1603;
// Hidden quad diagonals and lines kept out of the curves are never drawn.
constexpr uint32_t kNotDrawn = CrMLine::kNoCurve | CrMLine::kQuadDiagonal;

}  // namespace

void DrawBoneWeights(CrMBoneObj& skeleton, CrQView* view, const CrVec3& reference) {
  if (!view) return;
  const CrDisplayMode mode = view->GetDisplayMode();
  // Faces alone show no lines to shade.
  if (mode == CrDisplayMode::kSmoothFacesOnly || mode == CrDisplayMode::kFlatFacesOnly) return;
  ComputeSelectedBoneWeights(skeleton);
  if (CrErrorSet()) return;
  DrawBoneWeightLines(skeleton, view, reference);
}

void DrawBoneWeightLines(CrMBoneObj& skeleton, CrQView* view, const CrVec3& reference) {
  if (!view || skeleton.BoneRecords().IsEmpty() || skeleton.Influences().IsEmpty()) return;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  // Nothing in this program asks to lift the lines off the faces: no pull toward the
  // reference point and no offset, so they are drawn where they lie.
  const double pull = 0.0;
  const CrVec3 offset = {0.0, 0.0, 0.0};
  int32_t projection = 0;
  view->GetProjectionKind(&projection);
  CrMatrix own;
  skeleton.GetTransform(&own);
  auto place = [&](const CrVec3& p) {
    if (projection == kOffsetProjection) return CrVecAdd(p, offset);
    return CrVecAdd(p, CrVecScale(CrVecSub(reference, p), pull));
  };
  for (int32_t i = 0; i < driven.meshes.Count() && !CrErrorSet(); ++i) {
    CrMMeshObj* mesh = driven.meshes[i];
    if (mesh->IsBoneObject()) continue;
    // The bone object's own transform first, then the mesh's way up to the parent.
    CrMatrix carry;
    CrMatMultiply(&driven.forward[i], &own, &carry);
    for (CrMLine* line : *mesh->LineList()) {
      if (line->flags & kNotDrawn) continue;
      const int32_t width = CrLineWidthByte(line);
      if (width == 0) continue;
      CrVec3 p0, p1;
      CrTransformPoint(&carry, &line->endA->position, &p0);
      CrTransformPoint(&carry, &line->endB->position, &p1);
      p0 = place(p0);
      p1 = place(p1);
      CrGlLineWidth(static_cast<float>(width * CrPixelScale()));
      if (CrErrorSet()) break;
      const float a[3] = {static_cast<float>(p0.x), static_cast<float>(p0.y), static_cast<float>(p0.z)};
      const float b[3] = {static_cast<float>(p1.x), static_cast<float>(p1.y), static_cast<float>(p1.z)};
      const float ca[3] = {0.0f, static_cast<float>(line->endA->Work().planarV), 0.0f};
      const float cb[3] = {0.0f, static_cast<float>(line->endB->Work().planarV), 0.0f};
      CrGlDrawLineTwoColors(a, b, ca, cb);
    }
  }
  CrGlLineWidth(1.0f);
}
