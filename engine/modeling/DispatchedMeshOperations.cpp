// The mesh operations behind the document's selection-dispatched commands: argument checks
// and the choice between the whole mesh and its selection, over the modelling operations
// of the subject folders.
#include "engine/modeling/DispatchedMeshOperations.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/modeling/construction/BorderBridging.h"
#include "engine/modeling/construction/Extrusion.h"
#include "engine/modeling/construction/FacesFromLines.h"
#include "engine/modeling/construction/Revolution.h"
#include "engine/modeling/division/CurvedPatches.h"
#include "engine/modeling/division/SmoothingAndSimplification.h"
#include "engine/modeling/mirror/MirrorPartners.h"
#include "engine/modeling/mirror/MirrorPlaneAndVisibility.h"
#include "engine/modeling/selection/Selection.h"
#include "engine/modeling/selection/SelectionWalks.h"

namespace {

void Decline() { CrSetNotice(kCrNoticeDeclined); }

// The strength levels the smoothing knows; any other is refused before it is asked.
constexpr int32_t kMaxSmoothLevel = 6;

// A percentage of line ends a simplification keeps: 0 to 99 (all of them is no
// simplification).
constexpr int32_t kMaxKeptPercent = 99;

// The object form of the segment operation without a segment moves each vertex along its
// normal by this share of the diagonal of the mesh's box.
constexpr double kDefaultOffsetShare = 0.01;

// Tests CrErrorSet rather than CrFailed, so a notice still pending stops the operation as well as
// a failure, before the caller touches an element.
bool Opened(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  return !CrErrorSet();
}

// The first vertex sets both corners, so the box never stretches to the origin for a mesh that
// lies away from it. Vertices (1, 0, 0) and (4, 4, 0) give d = (3, 4, 0) and a diagonal of 5. A
// mesh without vertices gives 0.
double BoxDiagonal(const CrMMeshObj& mesh) {
  bool any = false;
  CrVec3 lo{}, hi{};
  for (const CrMVertex* v : *mesh.VertexList()) {
    const CrVec3& p = v->position;
    if (!any) {
      lo = hi = p;
      any = true;
      continue;
    }
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const CrVec3 d = CrVecSub(hi, lo);
  return CrVecLength(&d);
}

}  // namespace

bool BackUpSelectionBits(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrErrorSet()) return false;
  // Stops at the first backup that fails; callers then return before they alter a selected bit, so
  // no bit changes without its backup.
  for (CrMVertex* v : *mesh.VertexList()) {
    v->Backup();
    if (CrFailed()) return false;
  }
  for (CrMLine* l : *mesh.LineList()) {
    l->BackUp();
    if (CrFailed()) return false;
  }
  return true;
}

void RunDocumentCommand(CrMMeshObj& mesh, CrMMeshObj::DocumentCommand command, int32_t arg) {
  switch (static_cast<int32_t>(command)) {
    case 0: ShowAll(mesh); return;
    case 1: SharpenAllLines(mesh); return;
    case 2: ClearAllSharpness(mesh); return;
    case 3: SmoothOperationOn(mesh, DispatchForm::kObject, arg); return;
    case 4: FillAll(mesh); return;
    case 5:
      if (!BackUpSelectionBits(mesh)) return;
      SelectBorderLines(mesh);
      mesh.RefreshSelection();
      return;
    case 6:
      if (arg < 0 || arg > kMaxKeptPercent) {
        Decline();
        return;
      }
      // The argument counts hundredths: 25 goes on as 25 out of 100 and reaches SimplifyAll as the
      // ratio 0.25.
      SmoothOperation2On(mesh, DispatchForm::kObject, arg, 100);
      return;
    case CrMMeshObj::kSelectionOperation:
    case CrMMeshObj::kWholeObjectOperation:
      if (arg < 3 || arg > kMaxRevolveSteps) {
        Decline();
        return;
      }
      if (command == CrMMeshObj::kSelectionOperation)
        RevolveSelected(mesh, arg, mesh.IsMirrored());
      else
        RevolveAll(mesh, arg, mesh.IsMirrored());
      return;
    default: Decline(); return;
  }
}

// Every case returns, so the Decline after the switch is reached only by a code that names no
// operation.
void LineOperationOn(CrMMeshObj& mesh, DispatchForm form, int32_t code) {
  const bool all = form == DispatchForm::kObject;
  switch (static_cast<LineOperation>(code)) {
    case LineOperation::kLoop:
    case LineOperation::kRing: {
      // A growth needs lines to grow from; without one nothing would change, which the
      // command must not report as work done.
      bool anySelected = false;
      for (const CrMLine* l : *mesh.LineList())
        if (l->flags & CrMLine::kSelected) {
          anySelected = true;
          break;
        }
      if (!anySelected) {
        Decline();
        return;
      }
      // The backup has to come before the growth sets new bits, and the refresh after it, so that
      // undo finds the old selection and the caches match the new one.
      if (!BackUpSelectionBits(mesh)) return;
      ExtendLineSelection(mesh, code == 0 ? LineGrowth::kLoop : LineGrowth::kRing);
      mesh.RefreshSelection();
      return;
    }
    case LineOperation::kSharpen:
      if (!Opened(mesh)) return;
      all ? SharpenAllLines(mesh) : SharpenSelectedLines(mesh);
      return;
    case LineOperation::kClearSharpness:
      if (!Opened(mesh)) return;
      all ? ClearAllSharpness(mesh) : ClearSelectedSharpness(mesh);
      return;
  }
  Decline();
}

void PatchOperationOn(CrMMeshObj& mesh, DispatchForm form, int32_t pieces) {
  // The division refuses a count out of its range itself, before anything changes.
  if (form == DispatchForm::kObject)
    DivideWholeMesh(mesh, pieces);
  else
    DivideSelection(mesh, pieces);
}

void SmoothOperationOn(CrMMeshObj& mesh, DispatchForm form, int32_t level) {
  // The smoothing takes an unknown level for a broken caller; a user's number is checked.
  if (level < 0 || level > kMaxSmoothLevel) {
    Decline();
    return;
  }
  // The edit step opens only once the level has passed, so a declined level begins none.
  if (!Opened(mesh)) return;
  if (form == DispatchForm::kObject)
    SmoothAll(mesh, level);
  else
    SmoothSelected(mesh, level);
}

void SmoothOperation2On(CrMMeshObj& mesh, DispatchForm form, int32_t kept, int32_t outOf) {
  // Testing outOf first keeps the division below from a zero divisor, and kept < outOf holds the
  // ratio in 0 to just under 1: 3 of 4 gives 0.75, while 4 of 4 declines. Without the casts 3 / 4
  // would be 0.
  if (outOf <= 0 || kept < 0 || kept >= outOf) {
    Decline();
    return;
  }
  const double ratio = static_cast<double>(kept) / static_cast<double>(outOf);
  if (form == DispatchForm::kObject)
    SimplifyAll(mesh, ratio);
  else
    SimplifySelected(mesh, ratio);
}

void FaceBuildOn(CrMMeshObj& mesh, DispatchForm form) {
  if (form == DispatchForm::kObject)
    FillAll(mesh);
  else
    FillSelected(mesh);
}

void FaceBuild2On(CrMMeshObj& mesh, DispatchForm form) {
  if (!BackUpSelectionBits(mesh)) return;
  if (form == DispatchForm::kElements) {
    FillSelectedBorderLoops(mesh);
    return;
  }
  // The whole mesh's border loops are its border lines selected; the selection the
  // object form borrowed is given back cleared.
  mesh.ClearElementSelection();
  SelectBorderLines(mesh);
  mesh.RefreshSelection();
  FillSelectedBorderLoops(mesh);
  // Runs whether or not the filling succeeded, so the borrowed border selection never outlives the
  // call. The selection held before is not put back here; it stays in the backups for undo.
  mesh.ClearElementSelection();
}

void MirrorOperationOn(CrMMeshObj& mesh, DispatchForm form, int32_t code) {
  const bool all = form == DispatchForm::kObject;
  switch (static_cast<MirrorOperation>(code)) {
    case MirrorOperation::kHide:
    case MirrorOperation::kHideLinesAndVertices: {
      const bool linesAndVerticesOnly = code == 1;
      if (!Opened(mesh)) return;
      all ? HideAll(mesh, linesAndVerticesOnly) : HideSelection(mesh, linesAndVerticesOnly);
      return;
    }
    case MirrorOperation::kShow: ShowAll(mesh); return;
  }
  Decline();
}

void AxisOperationOn(CrMMeshObj& mesh, DispatchForm form, bool fit, const CrVec3& direction) {
  // The direction matters only with fit clear, so a zero vector passes when fit is set. The finite
  // test is needed beside the length test because a NaN length compares false with 1e-12 and would
  // get through.
  if (!fit && (!CrVecIsFinite(direction) || CrVecLength(&direction) < 1e-12)) {
    Decline();
    return;
  }
  if (!Opened(mesh)) return;
  if (form == DispatchForm::kObject) {
    FlattenAllToPlane(mesh, fit, direction);
    return;
  }
  if (fit) {
    FlattenSelectionToBestPlane(mesh);
    return;
  }
  CrMPtrArray<CrMVertex> selected;
  mesh.CollectSelectedVertices(&selected);
  // Checked before the count: a collection that failed could leave the array empty, and the
  // failure would then be taken for a missing selection and declined.
  if (CrErrorSet()) return;
  if (selected.Count() == 0) {
    Decline();
    return;
  }
  FlattenToPlane(mesh, &selected, direction);
}

void SegmentOperation(CrMMeshObj& mesh, DispatchForm form, const CrVec3& a, const CrVec3& b) {
  const CrVec3 d = CrVecSub(b, a);
  // The difference is tested as well as the ends, since two finite ends can overflow it: -1e308 to
  // 1e308 gives infinity.
  if (!CrVecIsFinite(a) || !CrVecIsFinite(b) || !CrVecIsFinite(d)) {
    Decline();
    return;
  }
  if (form == DispatchForm::kObject) {
    if (!Opened(mesh)) return;
    OffsetVertices(mesh, OffsetMode::kByVector, 0.0, d);
    return;
  }
  // The element form keeps only the length and drops the segment's direction: a segment from (0,
  // 0, 0) to (0, 3, 4) pulls out by 5. A zero length is declined here, whereas the object form
  // above accepts a zero move.
  const double length = CrVecLength(&d);
  if (length <= 0.0) {
    Decline();
    return;
  }
  ExtrudeElements(mesh, ExtrudeMode::kDistance, length);
}

void SegmentDefaultOn(CrMMeshObj& mesh, DispatchForm form) {
  if (form == DispatchForm::kElements) {
    ExtrudeElements(mesh, ExtrudeMode::kDefaultOffset, 0.0);
    return;
  }
  const double distance = BoxDiagonal(mesh) * kDefaultOffsetShare;
  // Written as a negated comparison so that NaN is declined too. Zero comes from a mesh with no
  // vertices or with all of them at one point; a diagonal of 5 gives a distance of 0.05.
  if (!(distance > 0.0) || !std::isfinite(distance)) {
    Decline();
    return;
  }
  if (!Opened(mesh)) return;
  OffsetVertices(mesh, OffsetMode::kVertexNormals, distance, CrVec3{});
}

void SelectionOperation(CrMMeshObj& mesh) {
  if (!BackUpSelectionBits(mesh)) return;
  // Reads vertex bits and writes line bits only, so the order of the lines does not matter. Bits
  // are added and never cleared: a line already selected stays so even if an end is not.
  for (CrMLine* l : *mesh.LineList()) {
    if ((l->endA->flags & CrMVertex::kSelected) && (l->endB->flags & CrMVertex::kSelected))
      l->flags |= CrMLine::kSelected;
  }
  mesh.RefreshSelection();
}

void FinishSelectionOperation(CrMMeshObj& mesh) {
  // The refresh can itself alter the bits of quad diagonals and line ends, so every vertex and
  // line is backed up before it.
  if (!BackUpSelectionBits(mesh)) return;
  mesh.RefreshSelection();
}

void LinePairOperationOnLines(CrMMeshObj& mesh, LinePair pair, const CrMPtrArray<CrMLine>& lines) {
  if (lines.Count() != 2) {
    Decline();
    return;
  }
  CrMLine* l1 = lines[0];
  CrMLine* l2 = lines[1];
  // Bridging stands on border lines: one face each. Anything else would be a state the
  // bridge itself calls impossible.
  for (const CrMLine* l : {l1, l2}) {
    // The two sides are equal when the line has both faces or neither, so only a line with exactly
    // one face goes on.
    if ((l->faceAB != nullptr) == (l->faceBA != nullptr)) {
      Decline();
      return;
    }
  }
  if (!Opened(mesh)) return;
  if (pair == LinePair::kZip)
    ZipBorderLines(mesh, l1, l2);
  else
    BridgeBorderLines(mesh, l1, l2, CrBridgeMode::kQuad);
}

void LinePairOperationOnObject(CrMMeshObj& mesh, LinePair pair) {
  CrMPtrArray<CrMLine> lines;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &lines, nullptr);
  // Leaves before the count is judged, so a failed collection is not reported as a wrong number of
  // lines.
  if (CrErrorSet()) return;
  LinePairOperationOnLines(mesh, pair, lines);
}

void MirrorVisibleMesh(CrMMeshObj& mesh) {
  if (!Opened(mesh)) return;
  CutToMirrorHalf(mesh);
}

// Takes the same range of steps as document commands 7 and 8, but the caller chooses half here
// instead of the mesh's own mirrored state deciding it.
void RevolveOperation(CrMMeshObj& mesh, int32_t steps, bool half) {
  if (steps < 3 || steps > kMaxRevolveSteps) {
    Decline();
    return;
  }
  RevolveAll(mesh, steps, half);
}
