// The document's animation list record and its housekeeping. The list holds the
// animations and does the work; the commands over it live in
// engine/document/commands/AnimationCommands.
#include "engine/anim/CrMAnim.h"
#include "engine/document/CrMDocObj.h"

int64_t CrMDocObj::ReadAnimations(CrQFile* file, int64_t room) { return anims_.Read(file, AnimHost(), room); }

void CrMDocObj::WriteAnimations(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const {
  anims_.Write(file, AnimHost(), sizeOut, lengthWord);
}

void CrMDocObj::DropMissingAnimObjects() { anims_.DropMissingObjects(AnimHost()); }
