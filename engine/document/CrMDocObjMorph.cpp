// The document's morph list record. The commands over the morphs live in
// engine/document/commands/MorphCommands.
#include <new>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMorph.h"
#include "engine/model/CrMRecord.h"

namespace {

constexpr int64_t kListHeaderBytes = 8;

}  // namespace

int64_t CrMDocObj::ReadMorphList(CrQFile* file, int64_t room) {
  const uint32_t length = CrMMorphIn::OpenPart(file, room, kListHeaderBytes);
  if (length == 0) return 0;
  morphs_.Clear();
  CrMMorphIn in(file, int64_t{length} - 4);
  uint32_t count = 0;
  if (!in.Count(&count, CrMMorph::kFixedBytes, 0)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (CrFailed()) return 0;
    CrMMorph* morph = new CrMMorph;
    if (!morph) {
      CrSetNoMemory();
      return 0;
    }
    const bool ok = morph->Read(&in);
    morphs_.PushFront(morph);
    if (!ok) return 0;
  }
  // Bytes the length counts behind the records are passed over, keeping the reader in step
  // with the animation list behind.
  if (!in.Skip(in.Left())) return 0;
  morphs_.Reverse();
  return length;
}

void CrMDocObj::WriteMorphList(CrQFile* file, int64_t* size, int64_t lengthWord) {
  if (!file) {
    int64_t bytes = kListHeaderBytes;
    for (CrMMorph* m : morphs_) {
      int64_t n = 0;
      m->Write(nullptr, &n);
      bytes += n;
    }
    if (size) *size = bytes;
    return;
  }
  const uint32_t length = static_cast<uint32_t>(lengthWord);
  const uint32_t count = static_cast<uint32_t>(MorphCount(*this));
  file->WriteInt32BE(&length);
  file->WriteInt32BE(&count);
  for (CrMMorph* m : morphs_) {
    m->Write(file, nullptr);
    if (CrFailed()) return;
  }
}
