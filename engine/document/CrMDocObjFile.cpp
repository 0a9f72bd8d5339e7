// The document record: reading a whole model's object tree and the document's own fields
// from the document stream, the passes that settle a freshly read document, and writing
// the record back.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMWireObj.h"
#include "engine/modeling/attributes/MaterialPurge.h"

namespace {

// A guide grid of more divisions than this is no drawing anyone made: the file is taken
// for damaged rather than spending memory and time on millions of guide lines.
constexpr int32_t kMaxGuideDivisions = 10000;
// A sub-count of 0 or less in the record stands for this one.
constexpr int32_t kDefaultGuideSubCount = 5;

// The mode word's ranges of mirror-edit mode: base + hundredths of the mode pair's value,
// the base telling the mode pair's flag.
constexpr int32_t kModeWordBaseFlagSet = 10;
constexpr int32_t kModeWordBaseFlagClear = 120;
constexpr int32_t kModeWordMaxHundredths = 108;
constexpr int32_t kModeWordMirrored = 1;
constexpr int32_t kModeWordMirrorEdit = 2;

constexpr int32_t kPartFlagBytes = CrMDocObj::kParts;

bool Damaged() {
  if (!CrFailed()) CrSetError(kCrErrDamaged);
  return false;
}

bool ReadI32(CrQFile* file, int32_t* value) {
  file->ReadInt32BE(value);
  return !CrFailIfTruncated(file);
}

// A real of the record; one that is no finite number marks a damaged file.
bool ReadFinite(CrQFile* file, double* value) {
  file->ReadF64BE(value);
  if (CrFailIfTruncated(file)) return false;
  return std::isfinite(*value) ? true : Damaged();
}

bool ReadPoint(CrQFile* file, CrVec3* p) {
  return ReadFinite(file, &p->x) && ReadFinite(file, &p->y) && ReadFinite(file, &p->z);
}

void WritePoint(CrQFile* file, const CrVec3& p) {
  file->WriteF64BE(&p.x);
  file->WriteF64BE(&p.y);
  file->WriteF64BE(&p.z);
}

// The guide layout that a W code stands for; false for a code that no writer makes.
bool GuideLayoutOfCode(int32_t code, CrGuideLayout* layout) {
  switch (code) {
    case 0: *layout = CrGuideLayout::kFloorOnly; return true;
    case 1: *layout = CrGuideLayout::kFloorAndBox; return true;
    case 2: *layout = CrGuideLayout::kFloorAndWalls; return true;
    default: return false;
  }
}

int32_t CodeOfGuideLayout(CrGuideLayout layout) {
  // A layout without a code of its own is stored as the floor and box.
  switch (layout) {
    case CrGuideLayout::kFloorOnly: return 0;
    case CrGuideLayout::kFloorAndWalls: return 2;
    default: return 1;
  }
}

}  // namespace

void CrMDocObj::Read(CrQFile* file) {
  if (CrFailed()) return;

  // A merged mirror mesh on show is a child the document also owns: the children it
  // stands in for come back and it goes, so that each old object is deleted once.
  EndMirrorEdit();
  // The file brings its own children, its guide line object among them.
  {
    CrMObjectArray old;
    CollectChildren(&old);
    if (CrFailed()) return;
    for (CrMObject* child : old) {
      RemoveChild(child);
      delete child;
    }
  }

  morphs_.Clear();
  anims_.Clear();

  int32_t kind = 0;
  if (!ReadI32(file, &kind)) return;
  CrMGroupObj::Read(file);
  if (CrErrorSet()) return;
  CheckBoneObjects();
  if (CrErrorSet()) return;
  // Every pass of the document takes child 0 for the guide line object.
  if (GetChildCount() == 0 || GetChild(0)->GetKind() != kCrObjWire) {
    Damaged();
    return;
  }

  int32_t w = 0, divisions = 0;
  double size = 0;
  CrVec3 colourA{}, colourB{};
  if (!ReadI32(file, &w) || !ReadFinite(file, &size) || !ReadI32(file, &divisions) || !ReadPoint(file, &colourA) ||
      !ReadPoint(file, &colourB))
    return;
  CrGuideLayout layout = CrGuideLayout::kFloorAndBox;
  if (!GuideLayoutOfCode(w % 10, &layout) || divisions > kMaxGuideDivisions) {
    Damaged();
    return;
  }
  int32_t subCount = w / 10;
  if (subCount <= 0) subCount = kDefaultGuideSubCount;
  SetWireSettings(*this, layout, size, divisions, subCount, colourA, colourB);
  if (CrErrorSet()) return;

  int32_t m = 0;
  if (!ReadI32(file, &m)) return;
  mirrorFlag_ = m == kModeWordMirrored ? 1 : 0;
  SetModeByte(0);
  if (m >= kModeWordBaseFlagSet && m <= kModeWordBaseFlagSet + kModeWordMaxHundredths) {
    SetModeByte(1);
    modePairFlag_ = 1;
    modePairValue_ = (m - kModeWordBaseFlagSet) * 0.01;
  } else if (m >= kModeWordBaseFlagClear && m <= kModeWordBaseFlagClear + kModeWordMaxHundredths) {
    SetModeByte(1);
    modePairFlag_ = 0;
    modePairValue_ = (m - kModeWordBaseFlagClear) * 0.01;
  } else if (m == kModeWordMirrorEdit) {
    SetModeByte(1);
  }

  if (gEngine.docVersion < -1) {
    int32_t unit = 0, p = 0;
    if (!ReadI32(file, &unit) || !ReadI32(file, &p)) return;
    unitIndex_ = unit & 15;
    if (p % 2 == 1) SetPartTableMark(-1);
  }

  if (CrHasExtensionBlocks()) {
    int32_t length = 0;
    if (!ReadI32(file, &length)) return;
    if (length < 0) {
      Damaged();
      return;
    }
    int64_t n = length;
    if (n >= kPartFlagBytes) {
      uint8_t flags[kPartFlagBytes];
      file->Read(flags, kPartFlagBytes);
      if (CrFailIfTruncated(file)) return;
      SetPartFlagBytes(flags);
      n -= kPartFlagBytes;
    }
    if (n > 0) {
      const int64_t used = ReadMorphList(file, n);
      if (used == 0) return void(Damaged());
      n -= used;
    }
    if (n > 0) {
      const int64_t used = ReadAnimations(file, n);
      if (used == 0) return void(Damaged());
      n -= used;
    }
    // What newer writers append behind the lists.
    file->Skip(n);
    if (CrFailIfTruncated(file)) return;
  }

  // ---- after-load passes ----
  GetWireObj()->SetExtraFlag(mirrorFlag_);
  // Materials no face uses and groups nothing belongs to are dropped, and runs of equal
  // materials folded into one, so that every mesh starts tidy.
  {
    CrMMeshArray meshes;
    CollectMeshObjects(this, &meshes);
    if (CrErrorSet()) return;
    for (CrMMeshObj* mesh : meshes) {
      PurgeShaders(*mesh, true);
      if (CrErrorSet()) return;
      PurgeGroups(*mesh);
      if (CrErrorSet()) return;
    }
  }
  DeleteEmptyObjects();
  if (CrErrorSet()) return;
  // Animations must not keep objects that the pass above deleted.
  DropMissingAnimObjects();
  int32_t count = 0, current = 0;
  int32_t perPart[kParts];
  uint8_t shown[kParts], enabled[kParts];
  QueryParts(*this, &count, &current, perPart, shown, enabled);
  // A work whose morph target names have no order yet gets them numbered in mesh order.
  NumberMorphNamesIfNoneHasOrder(*this);
}

void CrMDocObj::Write(CrQFile* file) {
  int32_t counter = 0;
  AssignId(&counter);
  // In mirror-edit mode the document is stored as its guide line object and one merged
  // mesh of its shown meshes, built for the write and dropped after it.
  if (modeByte_)
    WriteObjectTree(file);
  else
    CrMGroupObj::Write(file);
  if (CrErrorSet()) return;

  CrGuideLayout layout = CrGuideLayout::kFloorAndBox;
  int32_t divisions = 0, subCount = 0;
  double size = 0;
  CrVec3 colourA{}, colourB{};
  GetWireSettings(*this, &layout, &size, &divisions, &subCount, &colourA, &colourB);
  // A sub-count of 0 or less reads back as the default whatever it was, so it is stored
  // as 0; one too large for the word is cut.
  const int64_t storedSubCount = std::clamp<int64_t>(subCount, 0, (INT32_MAX - 2) / 10);
  const int32_t w = static_cast<int32_t>(storedSubCount * 10 + CodeOfGuideLayout(layout));
  file->WriteInt32BE(&w);
  file->WriteF64BE(&size);
  file->WriteInt32BE(&divisions);
  WritePoint(file, colourA);
  WritePoint(file, colourB);

  int32_t m = mirrorFlag_ ? kModeWordMirrored : 0;
  if (modeByte_) {
    LoadModePair();
    // The hundredths are cut toward zero, as readers of the format expect; a value outside
    // the word's range is held at its end, so that the mode survives the round trip.
    double t = std::trunc(modePairValue_ * -100.0);
    if (!std::isfinite(t)) t = 0;
    t = std::clamp(t, -static_cast<double>(kModeWordMaxHundredths), 0.0);
    const int32_t base = modePairFlag_ ? kModeWordBaseFlagSet : kModeWordBaseFlagClear;
    m = base - static_cast<int32_t>(t);
  }
  file->WriteInt32BE(&m);
  // Files older than version -2 end the record here; their readers know no unit and no
  // part table.
  if (gEngine.docVersion < -1) {
    file->WriteInt32BE(&unitIndex_);
    const int32_t p = 1;
    file->WriteInt32BE(&p);
  }

  if (CrHasExtensionBlocks()) {
    DropMissingAnimObjects();
    int64_t morphBytes = 0;
    WriteMorphList(nullptr, &morphBytes, 0);
    int32_t animBytes = 0;
    WriteAnimations(nullptr, &animBytes, 0);
    const int32_t n = static_cast<int32_t>(kPartFlagBytes + morphBytes + animBytes);
    file->WriteInt32BE(&n);
    uint8_t flags[kPartFlagBytes];
    GetPartFlagBytes(flags);
    file->Write(flags, kPartFlagBytes);
    WriteMorphList(file, nullptr, morphBytes);
    if (CrFailed()) return;
    WriteAnimations(file, nullptr, animBytes);
    if (CrFailed()) return;
  }
  SetId(0);
}
