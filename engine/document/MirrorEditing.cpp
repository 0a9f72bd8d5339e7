// Preparing mirror-edit mode's merged mesh: built, or dropped on a failure, then paired
// across the mirror plane and made symmetric.
#include "engine/document/MirrorEditing.h"
#include <memory>
#include <utility>
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/mirror/MirrorPartners.h"

// Builds the merged mesh that mirror editing works on and reports whether it still has vertices
// without a partner. The mesh is kept by the document, so the functions hand it on through doc.
// Building must come before pairing, and a failed build ends the mirror edit.
void BuildMirrorMeshOrDrop(CrMDocObj& doc) {
  doc.BuildMirrorMesh();
  if (CrFailed()) doc.EndMirrorEdit();
}

bool MirrorMeshNeedsPairing(const CrMDocObj& doc) {
  const CrMMeshObj* merged = doc.GetMirrorMesh();
  if (!merged) return false;
  for (const CrMVertex* v = merged->VertexList()->First(); v; v = static_cast<const CrMVertex*>(v->GetNext())) {
    // A vertex on the mirror plane needs no partner, so it does not count as unpaired.
    if (!(v->flags & CrMVertex::kOnMirrorPlane) && !v->mirrorPartner) return true;
  }
  return false;
}

void PrepareMirrorMesh(CrMDocObj& doc) {
  BuildMirrorMeshOrDrop(doc);
  if (!CrErrorSet()) doc.PairAndSymmetrizeMirrorMesh();
}
