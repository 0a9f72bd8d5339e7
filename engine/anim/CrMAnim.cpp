// Animations and the record of the document's animation list.
#include "engine/anim/CrMAnim.h"

#include "engine/anim/CrMAnimHost.h"
#include "engine/anim/CrMAnimRecordIn.h"
#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/model/CrMGroupObj.h"

namespace {

constexpr const char* kSource = "CrMAnim";

// Behind the animations: four settings and the extension word.
constexpr int64_t kTrailerBytes = 20;
// An animation's object and track count words.
constexpr int64_t kAnimCountBytes = 8;

void WriteWord(CrQFile* file, int32_t value) { file->WriteInt32BE(&value); }

}  // namespace

// ---- animation ----

void* CrMAnim::operator new(std::size_t size) noexcept { return CrAlloc(size); }

void CrMAnim::operator delete(void* p) noexcept { CrFree(p); }

CrMAnim::~CrMAnim() {
  for (CrMAnimTrack* track : tracks_) delete track;
}

// ---- list ----

CrMAnimList::~CrMAnimList() { Clear(); }

void CrMAnimList::Clear() {
  for (CrMAnim* anim : anims_) delete anim;
  anims_.Clear();
}

CrMObject* CrMAnimList::ResolveObject(const CrMAnimHost* document, int64_t index) {
  if (!document || index < 0 || index >= document->GetAnimObjectCount()) {
    CrMAnimRecordIn::Damaged();
    return nullptr;
  }
  return document->GetAnimObject(static_cast<int32_t>(index));
}

int32_t CrMAnimList::IndexOfChild(const CrMAnimHost* document, const CrMObject* object) {
  if (!document) return -1;
  for (int32_t i = 0; i < document->GetAnimObjectCount(); ++i)
    if (document->GetAnimObject(i) == object) return i;
  return -1;
}

namespace {

// The object's place among the document's children as the file numbers them: children the
// writer leaves out (CrLeftOutOfFile) take no place, and have none.
int32_t WrittenIndexOfChild(const CrMAnimHost* document, const CrMObject* object) {
  int32_t written = 0;
  for (int32_t i = 0; i < document->GetAnimObjectCount(); ++i) {
    const CrMObject* child = document->GetAnimObject(i);
    const bool leftOut = CrLeftOutOfFile(child);
    if (child == object) return leftOut ? -1 : written;
    if (!leftOut) ++written;
  }
  return -1;
}

}  // namespace

int32_t CrMAnimList::Read(CrQFile* file, CrMAnimHost* document, int64_t room) {
  if (!document) CrInternalErrorAt(kSource, __LINE__);
  Clear();
  CrMAnimRecordIn in(file);
  int32_t count = 0;
  if (!in.Begin(room, kFixedBytes) || !in.Count(&count, kAnimCountBytes, kTrailerBytes)) return 0;
  for (int32_t a = 0; a < count; ++a) {
    CrMAnim* anim = new CrMAnim;
    if (!anim || !Append(anim)) {
      delete anim;
      CrSetNoMemory();
      Clear();
      return 0;
    }
    int32_t m = 0;
    if (!in.Count(&m, 4, 4 + kTrailerBytes)) {
      Clear();
      return 0;
    }
    for (int32_t i = 0; i < m; ++i) {
      int32_t index = 0;
      if (!in.I32(&index)) {
        Clear();
        return 0;
      }
      CrMObject* object = ResolveObject(document, static_cast<uint32_t>(index));
      if (!object || !anim->Objects().AddOrFail(object)) {
        Clear();
        return 0;
      }
    }
    int32_t t = 0;
    if (!in.Count(&t, CrMAnimTrack::kFixedBytes, kTrailerBytes)) {
      Clear();
      return 0;
    }
    for (int32_t i = 0; i < t; ++i) {
      CrMAnimTrack* track = new CrMAnimTrack;
      if (!track || !anim->AddTrack(track)) {
        delete track;
        CrSetNoMemory();
        Clear();
        return 0;
      }
      const int32_t used = track->Read(file, in.Left() - kTrailerBytes);
      if (used == 0 || !in.Take(used)) {
        Clear();
        return 0;
      }
    }
  }
  int32_t current = 0, second = 0, frame = 0, third = 0;
  if (!in.I32(&current) || !in.I32(&second) || !in.I32(&frame) || !in.I32(&third) || !in.Extension() || !in.End()) {
    Clear();
    return 0;
  }
  // The settings are taken only from a record read whole. The current animation index is
  // kept as stored; its users check it against the count.
  document->SetAnimIndex(current);
  secondSetting_ = second;
  document->SetAnimValue(frame);
  document->SetAnimValueC(third);
  return in.Length();
}

void CrMAnimList::Write(CrQFile* file, const CrMAnimHost* document, int32_t* sizeOut, int32_t lengthWord) const {
  if (!document) CrInternalErrorAt(kSource, __LINE__);
  if (sizeOut) {
    int32_t size = kFixedBytes;
    for (const CrMAnim* anim : anims_) {
      size += static_cast<int32_t>(kAnimCountBytes);
      for (const CrMObject* object : anim->Objects())
        if (WrittenIndexOfChild(document, object) >= 0) size += 4;
      for (const CrMAnimTrack* track : anim->Tracks()) {
        int32_t trackSize = 0;
        track->Write(nullptr, &trackSize, 0);
        size += trackSize;
      }
    }
    *sizeOut = size;
    return;
  }
  if (!file) return;
  WriteWord(file, lengthWord);
  WriteWord(file, anims_.Count());
  for (const CrMAnim* anim : anims_) {
    // An object that left the document, or that the writer leaves out of the file, has no
    // index to be stored by; leaving it out keeps the record readable.
    int32_t m = 0;
    for (const CrMObject* object : anim->Objects())
      if (WrittenIndexOfChild(document, object) >= 0) ++m;
    WriteWord(file, m);
    for (const CrMObject* object : anim->Objects()) {
      const int32_t index = WrittenIndexOfChild(document, object);
      if (index >= 0) WriteWord(file, index);
    }
    WriteWord(file, anim->Tracks().Count());
    for (const CrMAnimTrack* track : anim->Tracks()) {
      int32_t trackSize = 0;
      track->Write(nullptr, &trackSize, 0);
      track->Write(file, nullptr, trackSize);
    }
  }
  WriteWord(file, document->GetAnimIndex());
  WriteWord(file, secondSetting_);
  WriteWord(file, document->GetAnimValue());
  WriteWord(file, document->GetAnimValueC());
  WriteWord(file, 0);
}
