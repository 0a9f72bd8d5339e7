// The document object: construction, collection of objects and meshes, selection, the
// mode pair and the accessors.
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentDrawing.h"

#include <string>
#include <utility>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMWireObj.h"
#include "engine/modeling/MeshHooks.h"
#include "platform/StringTable.h"

namespace {

// The program's text for a new part's name.
constexpr uint32_t kDefaultPartNameId = 33712;

}  // namespace

CrMDocObj::CrMDocObj() {
  kind_ = kCrObjDocument;
  // Documents read every stored kind, the classes of higher layers included, and every
  // mesh they read or morph runs the modelling layer's repairs and material operations.
  CrMBoneObj::RegisterKind();
  InstallMeshHooks();
  RegisterDocumentDrawer();
  // A failure already recorded (a caller that went on after one) stops the construction
  // before anything is made.
  if (CrFailed()) return;
  CrMWireObj* wire = new CrMWireObj;
  if (!wire) {
    CrSetNoMemory();
    return;
  }
  AddChild(wire);
  if (CrFailed()) {
    delete wire;
    return;
  }

  const std::string name = platform::LoadString(kDefaultPartNameId);
  for (int32_t i = 0; i < kParts; ++i) SetPartName(i, name.c_str());

  const int32_t startMode = gEngine.settings ? gEngine.settings->initialMode : 0;
  switch (startMode) {
    case 1:
      mirrorFlag_ = 1;
      prevMirrorFlag_ = 1;
      wire->SetExtraFlag(1);
      break;
    case 2: modeByte_ = 1; break;
    case 3: startModeInt_ = 1; break;
    default: break;
  }
}

CrMDocObj::~CrMDocObj() {
  for (CrMObject* object : removed_) delete object;
  removed_.Clear();
}

// ---- collection ----

void CrMDocObj::CollectMeshObjects(CrMObject* root, CrMMeshArray* meshes) {
  switch (root->GetKind()) {
    case kCrObjGroup:
    case kCrObjDocument: {
      // Nothing here changes the tree, so the children are walked where they are.
      const CrMGroupObj* group = static_cast<CrMGroupObj*>(root);
      for (int32_t i = 0; i < group->GetChildCount(); ++i) {
        CrMDocObj::CollectMeshObjects(group->GetChild(i), meshes);
        if (CrFailed()) return;
      }
      return;
    }
    case kCrObjMesh:
      // The switch leaves hidden parts out only when it is set: by default every mesh
      // takes part in the document's passes.
      if (IsObjectPartShown(*this, root) || parts_.skipHiddenParts == 0) Append(meshes, static_cast<CrMMeshObj*>(root));
      return;
    default: return;
  }
}

void CrMDocObj::AppendRemovedObjects(CrMObjectArray* objects) {
  for (CrMObject* object : removed_) {
    if (!Append(objects, object)) return;
  }
}

// ---- selection ----

// ---- accessors ----

void CrMDocObj::SetDisplayCacheFlags(uint8_t a, uint8_t b, uint8_t c) {
  displayCacheDone_[0] = a;
  displayCacheDone_[1] = b;
  displayCacheDone_[2] = c;
}

void CrMDocObj::GetDisplayCacheFlags(uint8_t* a, uint8_t* b, uint8_t* c) const {
  *a = displayCacheDone_[0];
  *b = displayCacheDone_[1];
  *c = displayCacheDone_[2];
}

void CrMDocObj::LoadModePair() {
  modePairFlag_ = gCopyBuffer.modePairFlag;
  modePairValue_ = gCopyBuffer.modePairValue;
}

void CrMDocObj::StoreModePair() {
  gCopyBuffer.modePairFlag = modePairFlag_;
  gCopyBuffer.modePairValue = modePairValue_;
}

void CrMDocObj::UpdateDisplayCaches(uint8_t needA, uint8_t needB, uint8_t needC) {
  uint8_t doneA = 0, doneB = 0, doneC = 0;
  GetDisplayCacheFlags(&doneA, &doneB, &doneC);
  const bool doA = needA == 1 && !doneA;
  const bool doB = needB == 1 && !doneB;
  const bool doC = needC == 1 && !doneC;
  if (!doA && !doB && !doC) return;

  CrMMeshArray& meshes = cacheMeshes_;
  meshes.Empty();
  CollectMeshObjects(this, &meshes);
  if (CrErrorSet()) return;
  const int32_t levels = gEngine.settings ? gEngine.settings->smoothLevels : 2;
  const bool animated = AnimList()->TrackCount() > 0;
  bool surfacesBuilt = true;
  for (CrMMeshObj* mesh : meshes) {
    const bool smooth = mesh->IsSmooth();
    if ((!smooth && doA) || (smooth && doB)) {
      mesh->RebuildDisplayData();
      if (CrErrorSet()) return;
    }
    if (smooth && doC) {
      if (!mesh->BuildSmoothSurface(levels, animated)) surfacesBuilt = false;
      if (CrErrorSet()) return;
    }
  }
  // A smooth surface that could not be built leaves C clear, so that it is asked for
  // again rather than taken as done.
  SetDisplayCacheFlags(doA ? 1 : doneA, doB ? 1 : doneB, (doC && surfacesBuilt) ? 1 : doneC);
}

namespace {

// The report of a first child that is no guide line object keeps the source name and the
// fixed number it has always been reported under.
constexpr const char* kWireSource = "CrMDocObjOp";
constexpr int kReportFirstChildNotWireObj = 2991;

}  // namespace

CrMWireObj* CrMDocObj::GetWireObj() const {
  // A document that could not make its guide line object has no children.
  if (children_.Count() == 0) return nullptr;
  CrMObject* first = children_[0];
  if (first->GetKind() != kCrObjWire) CrInternalErrorAt(kWireSource, kReportFirstChildNotWireObj);
  return static_cast<CrMWireObj*>(first);
}
