// The collapse tool: one click, one vertex removal, line collapse or quad join.
#include "engine/track/CrQTrackCollapse.h"

#include "engine/base/CrError.h"
#include "engine/base/CrOSUtils.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/division/Collapse.h"

namespace {

constexpr int32_t kKeyControl = 17;

// With the document's mirror mode on, the vertex lets go of its partner and the partner
// of it, so that no partner is left pointing at a vertex the edit removes.
void ReleasePartner(CrMVertex* v) {
  if (v->mirrorPartner) v->SetMirrorPartner(nullptr);
}

}  // namespace

CrQTrackCollapse::~CrQTrackCollapse() = default;

bool CrQTrackCollapse::Drag(CrQMousePoint, int32_t) { return false; }

bool CrQTrackCollapse::Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) {
  CrQTrack::Press(mouse, viewFlag, view, document);
  CrMObject* object = nullptr;
  CrVec3 point = {0, 0, 0};
  CrMElement* element = PickAt(mouse.x, mouse.y, &object, &point);
  if (CrErrorSet()) return false;
  if (!object) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  if (!element) {
    // An object picked without an element of it.
    CrSetError(kCrErrInternal);
    return false;
  }
  auto* mesh = dynamic_cast<CrMMeshObj*>(object);
  if (!mesh || object->IsBoneObject()) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  CrMatrix toDocument, fromDocument;
  document_->GetObjectDocTransform(object, &toDocument, &fromDocument);
  mesh->BeginEdit();
  if (CrFailed()) return false;

  const bool control = CrModifierKeyDown(kKeyControl);
  const bool mirror = document_->GetTrackModeByte() != 0;
  // The pool an element came from tells a vertex from a line.
  if (CrPoolHolds(kCrPoolVertices, element)) {
    auto* vertex = static_cast<CrMVertex*>(element);
    if (!control) {
      if (mirror) ReleasePartner(vertex);
      if (CrFailed()) return false;
      mesh->TouchVertexNeighbourhood(vertex);
      if (CrFailed()) return false;
      CollapseShortestLineAt(*mesh, vertex);
      if (CrFailed()) return false;
    }
  } else if (CrPoolHolds(kCrPoolLines, element)) {
    auto* line = static_cast<CrMLine*>(element);
    if (!control) {
      CrVec3 local;
      CrTransformPoint(&fromDocument, &point, &local);
      CrMVertex* dissolve = line->DistanceRatio(local) >= 0.5 ? line->endB : line->endA;
      if (mirror) {
        ReleasePartner(line->endA);
        if (CrFailed()) return false;
        ReleasePartner(line->endB);
        if (CrFailed()) return false;
      }
      TouchForCollapse(*mesh, line);
      if (CrFailed()) return false;
      CollapseLine(*mesh, line, dissolve, nullptr, nullptr, nullptr);
      if (CrFailed()) return false;
    } else {
      mesh->JoinQuad(line);
      if (CrFailed()) return false;
    }
  }
  object->MarkShapeChanged();
  if (mesh->VertexList()->CountElements() == 0) {
    mesh->SwapWithSavedLists(false);
    if (CrFailed()) return false;
    mesh->EndEdit(false);
    if (CrFailed()) return false;
    document_->RemoveTrackObject(object);
  }
  return !CrErrorSet();
}
