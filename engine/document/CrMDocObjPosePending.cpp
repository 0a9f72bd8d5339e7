// Applying a pose to the document is not built yet: the call records the declined notice
// and changes nothing.
#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"

int32_t CrMDocObj::ApplyPose(const CrMPose& pose, CrMObject* object, int32_t mode) {
  (void)pose;
  (void)object;
  (void)mode;
  CrSetNotice(kCrNoticeDeclined);
  return 1;
}
