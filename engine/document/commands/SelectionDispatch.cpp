// The selection-dispatched mesh commands: the shared frame that picks the meshes and
// their form, carries arguments into each mesh's coordinates and marks the document, over
// the mesh operations of engine/modeling/DispatchedMeshOperations.h.
#include "engine/document/commands/SelectionDispatch.h"

#include <cmath>
#include <memory>

#include "engine/base/CrError.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/VertexRingMoves.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/DispatchedMeshOperations.h"
#include "engine/modeling/construction/Extrusion.h"
#include "engine/modeling/selection/ElementSelectionPieces.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMDocObjOp";

// The meshes a dispatched command works on and the form they run.
struct Targets {
  CrMMeshArray meshes;
  DispatchForm form = DispatchForm::kObject;
};

// With a marked child the meshes under the marked children (object form), else those with
// an element selection (element form). False with the failure recorded.
bool CollectTargets(CrMDocObj& doc, Targets* t) {
  if (AnyChildMarked(doc)) {
    t->form = DispatchForm::kObject;
    CollectSelectedMeshObjects(doc, &t->meshes);
  } else {
    t->form = DispatchForm::kElements;
    CollectMeshesWithSelection(doc, &doc, &t->meshes);
  }
  return !CrErrorSet();
}

// Whether an operation may change which vertices a mesh has: a skeleton and its body are
// bound vertex for vertex, so an operation that adds or takes away vertices is declined
// before anything changes when one of them is a target. kKeptOnElements: only the
// element form adds or takes away vertices; the object form moves them and keeps them all.
enum class Bindings { kUntouched, kKept, kKeptOnElements };

// The dispatch frame: each target, opened first when edit is set, runs op(mesh, form);
// false once a failure or notice is recorded.
template <class Op>
bool Dispatch(CrMDocObj& doc, bool edit, Op op, Bindings bindings = Bindings::kUntouched) {
  Targets t;
  if (!CollectTargets(doc, &t)) return false;
  if (bindings == Bindings::kKept || (bindings == Bindings::kKeptOnElements && t.form == DispatchForm::kElements)) {
    for (CrMMeshObj* mesh : t.meshes) {
      if (CrIsSkeletonOrBody(mesh)) {
        CrSetNotice(kCrNoticeDeclined);
        return false;
      }
    }
  }
  for (CrMMeshObj* mesh : t.meshes) {
    if (edit) {
      mesh->BeginEdit();
      if (CrErrorSet()) return false;
    }
    op(*mesh, t.form);
    if (CrErrorSet()) return false;
  }
  return true;
}

// The frame with the usual closing step: the document marked changed after the last
// target.
template <class Op>
void DispatchAndMark(CrMDocObj& doc, bool edit, Op op, Bindings bindings = Bindings::kUntouched) {
  if (Dispatch(doc, edit, op, bindings)) doc.MarkShapeChanged();
}

CrMatrix FromDocument(CrMDocObj& doc, CrMMeshObj* mesh) {
  CrMatrix from;
  GetObjectDocTransform(doc, mesh, nullptr, &from);
  return from;
}

CrVec3 PointInMesh(CrMDocObj& doc, CrMMeshObj* mesh, const CrVec3& p) {
  const CrMatrix from = FromDocument(doc, mesh);
  CrVec3 out;
  CrTransformPoint(&from, &p, &out);
  return out;
}

// A direction carried into the mesh, not normalised.
CrVec3 DirectionInMesh(CrMDocObj& doc, CrMMeshObj* mesh, const CrVec3& d) {
  const CrMatrix from = FromDocument(doc, mesh);
  CrVec3 out;
  CrTransformDir(&from, &d, &out);
  return out;
}

void LinePairCommand(CrMDocObj& doc, LinePair pair) {
  int32_t worked = 0;
  CrMMeshArray marked;
  CollectSelectedMeshObjects(doc, &marked);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : marked) {
    ++worked;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    LinePairOperationOnObject(*mesh, pair);
    if (CrErrorSet()) return;
  }
  CrMMeshArray withSelection;
  CollectMeshesWithSelection(doc, &doc, &withSelection);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : withSelection) {
    CrMPtrArray<CrMLine> lines;
    CollectSelected(*mesh, CollectMode::kSelected, nullptr, &lines, nullptr);
    if (CrErrorSet()) return;
    if (lines.IsEmpty()) continue;
    ++worked;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    LinePairOperationOnLines(*mesh, pair, lines);
    if (CrErrorSet()) return;
  }
  if (worked > 0) return;
  // Only vertices are selected: there is no pair of lines, so the selection is completed
  // and the selected vertices lose their sharpness instead.
  for (CrMMeshObj* mesh : withSelection) {
    CrMPtrArray<CrMVertex> vertices;
    mesh->CollectSelectedVertices(&vertices);
    if (CrErrorSet()) return;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    SelectionOperation(*mesh);
    for (CrMVertex* v : vertices) {
      if (!(v->flags & CrMVertex::kSharp)) continue;
      v->Backup();
      if (CrFailed()) return;
      v->flags &= ~CrMVertex::kSharp;
    }
    mesh->MarkShapeChanged();
  }
}

// The copy of the selection that kCopy and kNewObject move; null with the failure or
// notice recorded.
CrMMeshObj* ExtrusionPiece(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, const CrMPtrArray<CrMLine>* lines) {
  CrMMeshObj* piece = MakeMeshFromElements(mesh, &faces, lines, nullptr);
  if (!piece) {
    if (!CrErrorSet()) CrSetNoMemory();
    return nullptr;
  }
  // The piece has nothing to undo inside it: it goes into the mesh or into the tree whole.
  piece->EndEdit(false);
  piece->ClearElementSelection();
  return piece;
}

// Every element of the piece counts as made in the edit step of the mesh that takes it
// in, so that the mesh's undo takes the whole piece out again.
void MarkMadeInStep(CrMMeshObj& piece) {
  auto made = [](const auto* list) {
    for (CrMElement* e = list->First(); e; e = CrNextAsking(e)) e->editState = CrMElement::kCreated;
  };
  made(piece.VertexList());
  made(piece.LineList());
  made(piece.FaceList());
  made(piece.ShaderList());
  made(piece.GroupList());
}

// One mesh of ExtrudeSelection; false with the failure or notice recorded.
bool ExtrudeOne(CrMDocObj& doc, CrMMeshObj* mesh, SelectionExtrusion mode, double distance) {
  SelectionOperation(*mesh);
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  const bool withLines = mode != SelectionExtrusion::kNormals && mode != SelectionExtrusion::kNewObject;
  CollectSelected(*mesh, CollectMode::kSelected, &faces, withLines ? &lines : nullptr, nullptr);
  if (CrErrorSet()) return false;

  double length = 0.0;
  if (mode != SelectionExtrusion::kCopy) {
    const CrVec3 along = DirectionInMesh(doc, mesh, CrVec3{0.0, 0.0, distance});
    length = CrVecLength(&along);
    if (distance < 0.0) length = -length;
    if (!std::isfinite(length)) {
      CrSetNotice(kCrNoticeDeclined);
      return false;
    }
  }

  switch (mode) {
    case SelectionExtrusion::kDistance:
    case SelectionExtrusion::kNormals: {
      const ExtrudeMode how =
          mode == SelectionExtrusion::kDistance ? ExtrudeMode::kDistance : ExtrudeMode::kVertexNormals;
      mesh->BeginEdit();
      if (CrErrorSet()) return false;
      if (!faces.IsEmpty())
        ExtrudeFaces(*mesh, faces, how, length);
      else if (!lines.IsEmpty())
        ExtrudeBorderLines(*mesh, lines, how, length);
      else
        CrSetNotice(kCrNoticeDeclined);
      return !CrErrorSet();
    }
    case SelectionExtrusion::kNewObject: {
      std::unique_ptr<CrMMeshObj> piece(ExtrusionPiece(*mesh, faces, nullptr));
      if (!piece) return false;
      OffsetVertices(*piece, OffsetMode::kMeanNormal, length, CrVec3{});
      if (CrErrorSet()) return false;
      piece->EndEdit(false);
      auto* parent = static_cast<CrMGroupObj*>(mesh->GetParent());
      if (!parent) CrInternalErrorAt(kSource, __LINE__);
      CrMatrix placement;
      mesh->GetTransform(&placement);
      piece->SetTransform(&placement);
      piece->SetEditState(1);
      CrMPtrArray<CrMLine> pieceLines;
      CollectAll(*piece, nullptr, &pieceLines, nullptr);
      if (CrErrorSet()) return false;
      SelectElements(*piece, nullptr, &pieceLines, nullptr);
      mesh->ClearElementSelection();
      parent->AddChild(piece.get());
      if (CrFailed()) return false;
      piece.release();
      return true;
    }
    case SelectionExtrusion::kCopy: {
      std::unique_ptr<CrMMeshObj> piece(ExtrusionPiece(*mesh, faces, &lines));
      if (!piece) return false;
      CrVec3 offset{};
      if (distance >= -0.5) {
        double paste[3];
        PasteOffset(doc, paste);
        offset = DirectionInMesh(doc, mesh, CrVec3{paste[0], paste[1], paste[2]});
      }
      OffsetVertices(*piece, OffsetMode::kByVector, 0.0, offset);
      if (CrErrorSet()) return false;
      piece->EndEdit(false);
      MarkMadeInStep(*piece);
      CrMPtrArray<CrMLine> pieceLines;
      CollectAll(*piece, nullptr, &pieceLines, nullptr);
      if (CrErrorSet()) return false;
      mesh->BeginEdit();
      if (CrErrorSet()) return false;
      // The piece's elements are new within the mesh's open step, so its undo takes them
      // out again.
      mesh->ClearElementSelection();
      CrMatrix identity;
      CrMatIdentity(&identity);
      mesh->MergeMesh(piece.get(), &identity, nullptr, nullptr);
      if (CrErrorSet()) return false;
      SelectElements(*mesh, nullptr, &pieceLines, nullptr);
      mesh->RefreshSelection();
      mesh->MarkShapeChanged();
      return true;
    }
  }
  CrInternalErrorAt(kSource, __LINE__);
  return false;
}

}  // namespace

void ApplyLineOperation(CrMDocObj& doc, int32_t code) {
  DispatchAndMark(doc, true, [&](CrMMeshObj& m, DispatchForm f) { LineOperationOn(m, f, code); });
}

void ApplyPatchOperation(CrMDocObj& doc, int32_t pieces) {
  DispatchAndMark(
      doc, false, [&](CrMMeshObj& m, DispatchForm f) { PatchOperationOn(m, f, pieces); }, Bindings::kKept);
}

void ApplySmoothOperation(CrMDocObj& doc, int32_t level) {
  Targets t;
  if (!CollectTargets(doc, &t)) return;
  for (CrMMeshObj* mesh : t.meshes) {
    SmoothOperationOn(*mesh, t.form, level);
    if (CrErrorSet()) return;
  }
  // A skeleton whose joints moved brings its bones and bound body along.
  for (CrMMeshObj* mesh : t.meshes) {
    CrUpdateMovedBones(mesh, true);
    if (CrErrorSet()) return;
  }
  doc.MarkShapeChanged();
}

void ApplySmoothOperation2(CrMDocObj& doc, int32_t kept, int32_t outOf) {
  DispatchAndMark(
      doc, false, [&](CrMMeshObj& m, DispatchForm f) { SmoothOperation2On(m, f, kept, outOf); }, Bindings::kKept);
}

void ApplyFaceBuild(CrMDocObj& doc) {
  DispatchAndMark(doc, true, [](CrMMeshObj& m, DispatchForm f) { FaceBuildOn(m, f); });
}

void ApplyFaceBuild2(CrMDocObj& doc) {
  DispatchAndMark(doc, true, [](CrMMeshObj& m, DispatchForm f) { FaceBuild2On(m, f); });
}

void ApplyMirrorOperation(CrMDocObj& doc, int32_t code) {
  if (!Dispatch(doc, false, [&](CrMMeshObj& m, DispatchForm f) { MirrorOperationOn(m, f, code); })) return;
  // The selection goes with what was hidden; undo gives it back.
  CrMMeshArray selected;
  CollectMeshesWithSelection(doc, &doc, &selected);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : selected)
    if (!BackUpSelectionBits(*mesh)) return;
  SetAllSelected(doc, 0);
}

void ApplyAxisOperation(CrMDocObj& doc, FlattenAxis axis) {
  CrVec3 direction{};
  bool fit = false;
  switch (axis) {
    case FlattenAxis::kX: direction = {1.0, 0.0, 0.0}; break;
    case FlattenAxis::kY: direction = {0.0, 1.0, 0.0}; break;
    case FlattenAxis::kZ: direction = {0.0, 0.0, 1.0}; break;
    case FlattenAxis::kFit:
    case FlattenAxis::kFitAlso: fit = true; break;
    default: CrInternalErrorAt(kSource, __LINE__);
  }
  DispatchAndMark(doc, false, [&](CrMMeshObj& m, DispatchForm f) {
    CrVec3 d = direction;
    if (!fit) {
      d = DirectionInMesh(doc, &m, direction);
      CrVecNormalize(&d);
    }
    AxisOperationOn(m, f, fit, d);
  });
}

void ApplySegmentOperation(CrMDocObj& doc, const CrVec3* segment) {
  // On selected elements the segment extrudes them, which adds vertices; on objects it
  // offsets their vertices.
  DispatchAndMark(
      doc, true,
      [&](CrMMeshObj& m, DispatchForm f) {
        if (!segment) {
          SegmentDefaultOn(m, f);
          return;
        }
        SegmentOperation(m, f, PointInMesh(doc, &m, segment[0]), PointInMesh(doc, &m, segment[1]));
      },
      Bindings::kKeptOnElements);
}

void ApplySelectionOperation(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    SelectionOperation(*mesh);
    FinishSelectionOperation(*mesh);
    if (CrErrorSet()) return;
  }
  doc.MarkShapeChanged();
}

void ApplyLinePairOperation(CrMDocObj& doc) { LinePairCommand(doc, LinePair::kBridge); }

void ApplyLinePairOperation2(CrMDocObj& doc) { LinePairCommand(doc, LinePair::kZip); }

void RevolveWireMeshes(CrMDocObj& doc, int32_t steps) {
  CrMMeshArray targets;
  CollectSelectedMeshObjects(doc, &targets);
  if (CrErrorSet()) return;
  // Every target is checked before any changes: a revolution is of a profile drawn as a
  // wire at the top of the document, whose own frame is the document's.
  for (CrMMeshObj* mesh : targets) {
    if (mesh->GetParent() != &doc || mesh->HasFaces()) {
      CrSetError(kCrErrRevolveTargets);
      return;
    }
  }
  for (CrMMeshObj* mesh : targets) {
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    mesh->ApplyTransformToVertices();
    if (CrErrorSet()) return;
    RevolveOperation(*mesh, steps, doc.GetMirrorFlag() != 0);
    if (CrErrorSet()) return;
  }
}

void ApplyMirrorToVisibleMeshes(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  // Cutting a mesh to its mirror half takes vertices and lines away: a skeleton and its
  // body are bound vertex for vertex and line for line, so a shown one declines the whole
  // command before any mesh is cut.
  for (CrMMeshObj* mesh : meshes) {
    if (IsObjectPartShownAndEnabled(doc, mesh) && CrIsSkeletonOrBody(mesh)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }
  for (CrMMeshObj* mesh : meshes) {
    if (!IsObjectPartShownAndEnabled(doc, mesh)) continue;
    MirrorVisibleMesh(*mesh);
    if (CrErrorSet()) return;
  }
  doc.SetDrawMirrored(1);
}

void ApplyFaceBuildToVisibleMeshes(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    if (!IsObjectPartShownAndEnabled(doc, mesh)) continue;
    CrMObject* top = GetTopLevelAncestor(doc, mesh);
    if (top && top != mesh && top->GetKind() == 2 && static_cast<CrMGroupObj*>(top)->ContainsBoneObject()) continue;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    FaceBuildOn(*mesh, DispatchForm::kObject);
    if (CrErrorSet()) return;
  }
  doc.MarkShapeChanged();
}

void ExtrudeSelection(CrMDocObj& doc, SelectionExtrusion mode, double distance) {
  if (!std::isfinite(distance)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return;
  // Every form adds vertices to the mesh or a mesh beside it, which a character's binding
  // has no place for: declined before any mesh changes.
  for (CrMMeshObj* mesh : meshes) {
    if (CrIsSkeletonOrBody(mesh)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }
  for (CrMMeshObj* mesh : meshes) {
    if (!ExtrudeOne(doc, mesh, mode, distance)) return;
  }
  doc.MarkShapeChanged();
}

void BooleanSelectionStub(CrMDocObj& doc) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return;
  doc.MarkShapeChanged();
}
