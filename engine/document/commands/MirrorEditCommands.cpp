// Commands of the document's mirror-edit mode that work through its meshes.
#include "engine/document/commands/MirrorEditCommands.h"

#include "engine/base/CrError.h"
#include "engine/document/DocumentTree.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/mirror/MirrorPartners.h"

void WalkMirroredEdgeLoopsAt(CrMDocObj& doc, CrMMeshObj* mesh, CrMLine* line) {
  BeginEditIn(doc, &doc);
  if (CrErrorSet() || !mesh || !line) return;
  CrMVertex* a = line->endA;
  CrMVertex* b = line->endB;
  CrMVertex* pa = a->mirrorPartner;
  CrMVertex* pb = b->mirrorPartner;
  if (!pa || !pb) return;
  CrMLine* partnerLine = pa->FindLineTo(pb);
  if (!partnerLine) return;
  // The partner line may lie in another mesh; the walk opens only the given mesh's
  // step, so the owner must be one of the document's (all of them were opened above).
  if (!FindMeshOwningElement(doc, nullptr, partnerLine, nullptr)) return;
  WalkMirroredEdgeLoops(*mesh, a, pa);
  if (CrErrorSet()) return;
  WalkMirroredEdgeLoops(*mesh, b, pb);
}
