// The mesh record in the document stream, and quads as pairs of triangles.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrQFile.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMMeshHooks.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/model/CrMRecord.h"

namespace {

constexpr const char* kSource = "CrMMeshObjRc";

// The shortest record of each element kind, extension blocks not counted: a count that
// could not fit in the bytes left even at this size is damaged.
constexpr int64_t kMinVertexBytes = 4 + 3 * 8 + 7 * 4 + 3 * 8;
constexpr int64_t kMinLineBytes = 14 * 4;
constexpr int64_t kMinFaceBytes = 10 * 4;
constexpr int64_t kMinShaderBytes = 4 + 11 * 8 + 4;
constexpr int64_t kMinGroupBytes = 2 * 4;

// At most the bytes the stream can still deliver: the file's length less the file's
// position, plus what the read buffer may hold ahead of the reader.
int64_t RemainingBytesBound(CrQFile* file) {
  uint32_t length = 0;
  uint32_t position = 0;
  file->GetLength(&length);
  file->GetPosition(&position);
  return std::max<int64_t>(0, int64_t{length} - int64_t{position}) + CrQFile::kBufferSize;
}

// True when count records of at least recordBytes bytes each can still be in the file;
// else a damaged file is recorded.
bool CountFits(CrQFile* file, uint32_t count, int64_t recordBytes) {
  if (count <= INT32_MAX && int64_t{count} * recordBytes <= RemainingBytesBound(file)) return true;
  CrSetError(kCrErrDamaged);
  return false;
}

// One element section: the count, then that many records, each made by make, appended
// to array and read. False when anything failed.
template <class T, class Make>
bool ReadSection(CrQFile* file, int64_t recordBytes, CrMPtrArray<T>* array, Make make) {
  uint32_t count = 0;
  file->ReadInt32BE(&count);
  if (CrFailIfTruncated(file)) return false;
  if (!CountFits(file, count, recordBytes)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    T* element = make();
    if (!element || !array->AddOrFail(element)) return false;
    element->Read(file);
    if (CrFailed() || CrFailIfTruncated(file)) return false;
  }
  return true;
}

// The ids of one element section, a row of words per element, read before the elements
// they name exist and turned into pointers once every section is in (vertices and faces;
// lines keep theirs in their own link fields, see ParkLineIds). Each section kind has
// one block kept for the life of the process and grown when a larger section comes, so
// that loading touches no fresh memory for them once a document of that size was read.
class IndexTable {
 public:
  enum Slot : int32_t { kVertexIds = 0, kFaceIds, kSlotCount };

  explicit IndexTable(Slot slot) : slot_(slot) {}

  // Room for count rows of width words; false (no memory recorded) when it cannot be had.
  bool Make(uint32_t count, int32_t width) {
    width_ = width;
    const std::size_t words = std::size_t{count} * static_cast<std::size_t>(width);
    Block& block = blocks_[slot_];
    if (words <= block.capacity) return true;
    int32_t* grown = static_cast<int32_t*>(CrAlloc(words * sizeof(int32_t)));
    if (!grown) {
      CrSetNoMemory();
      return false;
    }
    CrFree(block.words);
    block.words = grown;
    block.capacity = words;
    return true;
  }
  int32_t* Row(int32_t index) const {
    return blocks_[slot_].words + static_cast<std::size_t>(index) * static_cast<std::size_t>(width_);
  }

 private:
  struct Block {
    int32_t* words;
    std::size_t capacity;
  };
  static inline Block blocks_[kSlotCount] = {};

  Slot slot_;
  int32_t width_ = 0;
};

// The step of a section whose elements need nothing more once read.
struct NoStep {
  template <class T>
  bool operator()(T*, const int32_t*) const {
    return true;
  }
};

// An element section of a pooled kind: the count, checked against the bytes left, sizes
// the pool's free cells and the section's index table before any element is made; then
// each record is read with its ids going to its row of the table (without a table, to a
// scratch row that the next record overwrites), and after is given the element and its
// row while both are at hand (false stops the section; none by default). The factory puts each
// element at the front of list; when the list held nothing before, the element moves at
// once behind the one read before it, so that the list is in file order without a pass
// of its own (*inOrder answers whether it is).
template <class T, class Make, class After = NoStep>
bool ReadIndexedSection(CrQFile* file, int64_t recordBytes, CrMPoolKind kind, int32_t idWords, CrMPtrArray<T>* array,
                        IndexTable* table, CrMElemList<T>* list, bool* inOrder, Make make, After after = After()) {
  *inOrder = list->IsEmpty();
  uint32_t count = 0;
  file->ReadInt32BE(&count);
  if (CrFailIfTruncated(file)) return false;
  if (!CountFits(file, count, recordBytes)) return false;
  if (!CrReserveElementPool<T>(kind, static_cast<int32_t>(count))) {
    CrSetNoMemory();
    return false;
  }
  constexpr int32_t kScratchWords = 16;
  int32_t scratch[kScratchWords] = {};
  if (!table && idWords > kScratchWords) CrInternalErrorAt(kSource, __LINE__);
  if (table && !table->Make(count, idWords)) return false;
  if (!array->Reserve(static_cast<int32_t>(count))) {
    CrSetNoMemory();
    return false;
  }
  CrMElement* last = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    T* element = make();
    if (!element) return false;
    if (*inOrder && last) {
      CrMElemList<T>::Unlink(element);
      CrMElemList<T>::LinkAfter(last, element);
    }
    last = element;
    if (!array->AddOrFail(element)) return false;
    int32_t* row = table ? table->Row(static_cast<int32_t>(i)) : scratch;
    element->Read(file, row);
    if (CrFailed() || CrFailIfTruncated(file)) return false;
    if (!after(element, row)) return false;
  }
  return true;
}

// A line's row of ids: ends A and B, wings before A, after A, after B and before B, faces
// AB and BA, group, link face.
enum LineRow : int32_t { kEndA = 0, kEndB, kBeforeA, kAfterA, kAfterB, kBeforeB, kFaceAB, kFaceBA, kGroup, kLinkFace };
static_assert(kLinkFace + 1 == CrMLine::kIndexRecordSize, "a line's row names every id of its record");

// Lines are the most numerous records: a table of their ids beside the lines would add a
// third to what a loaded model holds while it loads. Instead each line keeps the ids its
// record names in the link fields they will resolve into, each as the 32 bits of the id
// in place of an address, until every section is in; the link faces, which few lines
// have, wait in a list of their own (line position, face id). Nothing between reading and
// resolving follows a line's links, and a line is cleared of them before it is resolved,
// or when reading stops first (ParkedLines), so that no parked id is ever followed.
template <class T>
T* ParkId(int32_t id) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(static_cast<uint32_t>(id)));
}
int32_t ParkedId(const void* parked) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parked)));
}

void ParkLineIds(CrMLine* line, const int32_t* row) {
  line->endA = ParkId<CrMVertex>(row[kEndA]);
  line->endB = ParkId<CrMVertex>(row[kEndB]);
  line->wingBeforeA = ParkId<CrMLine>(row[kBeforeA]);
  line->wingAfterA = ParkId<CrMLine>(row[kAfterA]);
  line->wingAfterB = ParkId<CrMLine>(row[kAfterB]);
  line->wingBeforeB = ParkId<CrMLine>(row[kBeforeB]);
  line->faceAB = ParkId<CrMFace>(row[kFaceAB]);
  line->faceBA = ParkId<CrMFace>(row[kFaceBA]);
  line->group.SetRaw(static_cast<uint32_t>(row[kGroup]));
}

// The row of a parked line but for the link face.
void TakeParkedLineIds(const CrMLine* line, int32_t* row) {
  row[kEndA] = ParkedId(line->endA);
  row[kEndB] = ParkedId(line->endB);
  row[kBeforeA] = ParkedId(line->wingBeforeA);
  row[kAfterA] = ParkedId(line->wingAfterA);
  row[kAfterB] = ParkedId(line->wingAfterB);
  row[kBeforeB] = ParkedId(line->wingBeforeB);
  row[kFaceAB] = ParkedId(line->faceAB);
  row[kFaceBA] = ParkedId(line->faceBA);
  row[kGroup] = static_cast<int32_t>(line->group.Raw());
}

void ClearLineLinks(CrMLine* line) {
  line->endA = line->endB = nullptr;
  line->wingBeforeA = line->wingAfterA = line->wingAfterB = line->wingBeforeB = nullptr;
  line->faceAB = line->faceBA = nullptr;
  line->group = nullptr;
}

// Clears the links of the lines from position from on when reading stops before they are
// resolved, so that they hold no parked ids when the mesh goes.
struct ParkedLines {
  const CrMPtrArray<CrMLine>& lines;
  int32_t from = 0;
  ~ParkedLines() {
    for (int32_t i = from; i < lines.Count(); ++i) ClearLineLinks(lines.GetAt(i));
  }
};
// A vertex's row: the ids its record names, then the number of lines the record counts,
// kept beside them so that the topology check finds it without visiting the vertex again.
constexpr int32_t kVertexLineCount = CrMVertex::kIndexRecordSize;
constexpr int32_t kVertexRowWords = CrMVertex::kIndexRecordSize + 1;

// The checks of CrCheckResolvedTopology made once every id has been resolved, on the
// vertices' and faces' tables of ids and the lines' resolved links: an id then stands for
// exactly one element, so that comparing ids compares the elements they name, and the
// tables are a fraction of the elements' size, which the walks below would otherwise
// visit all over again. The same rules in the same order: each line's wings lead back to
// it at both ends, each vertex's walk meets exactly the lines it counts, each face's walk
// closes after three sides that name the face, and the faces' different sides add up to
// the face slots the lines fill (faceSlots). A breach records a damaged file and answers
// false.
bool CheckTopologyByIds(const CrMPtrArray<CrMVertex>& vertices, const IndexTable& vertexIds,
                        const CrMPtrArray<CrMLine>& lines, const CrMPtrArray<CrMFace>& faces, const IndexTable& faceIds,
                        const CrMIntArray& degree, int64_t faceSlots) {
  auto damaged = [] {
    CrSetError(kCrErrDamaged);
    return false;
  };
  for (const CrMLine* line : lines) {
    if (line->faceAB && line->faceAB == line->faceBA) return damaged();
    for (int32_t end = 0; end < 2; ++end) {
      const CrMVertex* v = end == 0 ? line->endA : line->endB;
      const CrMLine* before = end == 0 ? line->wingBeforeA : line->wingBeforeB;
      const CrMLine* after = end == 0 ? line->wingAfterA : line->wingAfterB;
      if (!before->HasEnd(v) || !after->HasEnd(v)) return damaged();
      if ((before->endA == v ? before->wingAfterA : before->wingAfterB) != line) return damaged();
      if ((after->endA == v ? after->wingBeforeA : after->wingBeforeB) != line) return damaged();
    }
  }
  // The walk round a vertex goes on to each line's wing before at that vertex and is
  // bounded, as the vertex's own walk is, by the lines that exist.
  const int64_t budget = int64_t{CrMLine::ExistingCount()} + 1;
  for (int32_t i = 0; i < vertices.Count(); ++i) {
    const CrMVertex* v = vertices.GetAt(i);
    const int32_t* vertexRow = vertexIds.Row(i);
    const int32_t count = vertexRow[kVertexLineCount];
    if (degree[i] != count) return damaged();
    const int32_t firstId = vertexRow[CrMVertex::kFirstLineId];
    if (firstId < 0) {
      if (count != 0) return damaged();
      continue;
    }
    const CrMLine* first = lines.GetAt(firstId);
    if (!first->HasEnd(v)) return damaged();
    int32_t walked = 0;
    bool closed = false;
    const CrMLine* e = first;
    for (int64_t left = budget; left > 0 && !closed; --left) {
      const CrMLine* next = e->endA == v ? e->wingBeforeA : e->endB == v ? e->wingBeforeB : nullptr;
      if (!next) break;
      // Stopping after one line too many is a walk that ended: the count decides below.
      closed = ++walked > count || next == first;
      e = next;
    }
    if (!closed || walked != count) return damaged();
  }
  int64_t sidesNamingTheirFace = 0;
  for (int32_t f = 0; f < faces.Count(); ++f) {
    const CrMFace* face = faces.GetAt(f);
    const CrMLine* first = lines.GetAt(faceIds.Row(f)[0]);
    const CrMLine* sides[3];
    const CrMLine* side = first;
    for (int32_t k = 0; k < 3; ++k) {
      if (side->faceAB != face && side->faceBA != face) return damaged();
      sides[k] = side;
      side = side->faceAB == face ? side->wingAfterB : side->wingAfterA;
    }
    if (side != first) return damaged();
    sidesNamingTheirFace += 1 + (sides[1] != sides[0] ? 1 : 0) + (sides[2] != sides[0] && sides[2] != sides[1] ? 1 : 0);
  }
  if (sidesNamingTheirFace != faceSlots) return damaged();
  return true;
}

// One index list the record carries for older readers: a count and that many words.
void SkipIndexList(CrQFile* file) {
  uint32_t count = 0;
  file->ReadInt32BE(&count);
  if (CrFailIfTruncated(file)) return;
  if (!CountFits(file, count, 4)) return;
  file->Skip(int64_t{count} * 4);
  CrFailIfTruncated(file);
}

template <class T>
void WriteSection(CrQFile* file, int32_t count, const CrMElemList<T>* list) {
  file->WriteInt32BE(&count);
  for (const CrMElement* e = list->First(); e; e = CrNextAsking(e)) static_cast<const T*>(e)->Write(file);
}

}  // namespace

// ---- the record ----

void CrMMeshObj::Read(CrQFile* file) {
  CrMObject::Read(file);
  if (CrErrorSet()) return;
  uint32_t reserved = 0;
  int32_t flags = 0;
  file->ReadInt32BE(&reserved);
  file->ReadInt32BE(&flags);
  file->ReadF64BE(&tolerance_);
  if (CrFailIfTruncated(file)) return;
  // Taken on the signed word, so that a negative word sets neither.
  mirrored_ = flags % 2 == 1 ? 1 : 0;
  smooth_ = flags % 4 > 1 ? 1 : 0;

  const int64_t extension = CrHasExtensionBlocks() ? 4 : 0;
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMShader> shaders;
  CrMPtrArray<CrMGroup> groups;
  IndexTable vertexIds(IndexTable::kVertexIds);
  IndexTable faceIds(IndexTable::kFaceIds);
  ParkedLines parked{lines};
  CrMIntArray linkFaces;  // (line position, face id) for each line that names a link face
  bool verticesInOrder = false;
  bool linesInOrder = false;
  bool facesInOrder = false;
  // Hidden diagonals with an open side, the only lines the repairs after reading change,
  // are picked out while each line is read, instead of in a pass over all lines: a side is
  // open when the record names no face there.
  CrMPtrArray<CrMLine> openDiagonals;
  if (!ReadIndexedSection(
          file, kMinVertexBytes + extension, kCrPoolVertices, kVertexRowWords, &vertices, &vertexIds, vertices_,
          &verticesInOrder, [&] { return NewVertex(); },
          [](CrMVertex* v, int32_t* row) {
            row[kVertexLineCount] = v->lineCount;
            return true;
          }))
    return;
  if (!ReadIndexedSection(
          file, kMinLineBytes + extension, kCrPoolLines, CrMLine::kIndexRecordSize, &lines, nullptr, lines_,
          &linesInOrder, [&] { return NewLine(); },
          [&](CrMLine* line, const int32_t* row) {
            ParkLineIds(line, row);
            // A negative link face id names none, as any negative id where none is allowed.
            if (row[kLinkFace] >= 0 &&
                (!linkFaces.AddOrFail(lines.Count() - 1) || !linkFaces.AddOrFail(row[kLinkFace])))
              return false;
            return !(line->flags & CrMLine::kQuadDiagonal) || (row[kFaceAB] >= 0 && row[kFaceBA] >= 0) ||
                   openDiagonals.AddOrFail(line);
          }))
    return;
  if (!ReadIndexedSection(file, kMinFaceBytes + extension, kCrPoolFaces, CrMFace::kIndexBlockSize, &faces, &faceIds,
                          faces_, &facesInOrder, [&] { return NewFace(); }))
    return;
  if (!ReadSection(file, kMinShaderBytes, &shaders, [&] { return NewShader(); })) return;
  // Faces always find a material.
  if (shaders.Count() == 0) {
    CrMShader* shader = NewShader();
    if (!shader || !shaders.AddOrFail(shader)) return;
  }
  if (!ReadSection(file, kMinGroupBytes + extension, &groups, [&] { return NewGroup(); })) return;

  SkipIndexList(file);
  if (CrFailed()) return;
  SkipIndexList(file);
  if (CrFailed()) return;
  int32_t selection = 0;
  file->ReadInt32BE(&selection);
  if (CrFailIfTruncated(file)) return;
  selectionCache_[0] = selection != 0 ? 1 : 0;

  if (CrHasExtensionBlocks()) {
    uint32_t length = 0;
    file->ReadInt32BE(&length);
    if (CrFailIfTruncated(file)) return;
    // The length is unsigned and comes from the file: it is held in 64 bits, must fit in
    // what is left, and each part taken from it must fit in what it has left, so that no
    // subtraction can wrap round.
    int64_t left = length;
    if (left > RemainingBytesBound(file)) {
      CrSetError(kCrErrDamaged);
      return;
    }
    if (left > 0) {
      left -= ReadMorphs(file, left);
      if (CrFailed()) return;
    }
    if (left > 0) {
      if (left < 4) {
        CrSetError(kCrErrDamaged);
        return;
      }
      int32_t value = 0;
      file->ReadInt32BE(&value);
      if (CrFailIfTruncated(file)) return;
      SetExtraValue(value);
      left -= 4;
    }
    file->Skip(left);
    if (CrFailIfTruncated(file)) return;
  }

  // What the topology check counts of rings and lines is taken from the ids while each
  // element is resolved, instead of in passes of their own: a vertex's id becomes its
  // position here, the number the ids of the section stand for.
  const int32_t vertexCount = vertices.Count();
  CrMIntArray ringPredecessors;
  CrMIntArray degree;
  if (!ringPredecessors.Reserve(vertexCount) || !degree.Reserve(vertexCount)) {
    CrSetNoMemory();
    return;
  }
  for (int32_t i = 0; i < vertexCount; ++i)
    if (!ringPredecessors.AddOrFail(0) || !degree.AddOrFail(0)) return;
  for (int32_t i = 0; i < vertexCount; ++i) {
    CrMVertex* v = vertices.GetAt(i);
    const int32_t* row = vertexIds.Row(i);
    v->ResolveIndices(&vertices, &lines, &faces, &shaders, &groups, row);
    if (CrFailed()) return;
    v->id = i;
    // A vertex alone is its own ring; two vertices that both lead to a third break the
    // rings.
    const int32_t ringNext = row[CrMVertex::kRingNextId] >= 0 ? row[CrMVertex::kRingNextId] : i;
    if (++ringPredecessors[ringNext] > 1) {
      CrSetError(kCrErrDamaged);
      return;
    }
  }
  // What the topology check compares with the faces' sides, counted from the rows: once
  // resolved, a line has a face on a side exactly where its row names one.
  int64_t faceSlots = 0;
  int32_t nextLinkFace = 0;
  for (int32_t i = 0; i < lines.Count(); ++i) {
    CrMLine* line = lines.GetAt(i);
    int32_t row[CrMLine::kIndexRecordSize];
    TakeParkedLineIds(line, row);
    row[kLinkFace] = -1;
    if (nextLinkFace < linkFaces.Count() && linkFaces[nextLinkFace] == i) {
      row[kLinkFace] = linkFaces[nextLinkFace + 1];
      nextLinkFace += 2;
    }
    ClearLineLinks(line);
    parked.from = i + 1;
    line->ResolveIndices(&vertices, &lines, &faces, &shaders, &groups, row);
    if (CrFailed()) return;
    ++degree[row[kEndA]];
    ++degree[row[kEndB]];
    faceSlots += (row[kFaceAB] >= 0 ? 1 : 0) + (row[kFaceBA] >= 0 ? 1 : 0);
  }
  for (int32_t i = 0; i < faces.Count(); ++i) {
    faces.GetAt(i)->ResolveIndices(&vertices, &lines, &faces, &shaders, &groups, faceIds.Row(i));
    if (CrFailed()) return;
  }
  for (CrMGroup* g : groups) g->ResolveParent(&vertices, &lines, &faces, &shaders, &groups);
  // Links that would send a walk round for ever are refused before anything walks them.
  if (!CheckTopologyByIds(vertices, vertexIds, lines, faces, faceIds, degree, faceSlots) ||
      !CrMGroup::CheckForest(groups))
    return;

  // The factories pushed at the front; reversed, the lists are in file order again.
  if (!verticesInOrder) vertices_->Reverse();
  if (!linesInOrder) lines_->Reverse();
  if (!facesInOrder) faces_->Reverse();
  shaders_->Reverse();
  groups_->Reverse();
  for (CrMMorphSet* m : morphSets_) m->ResolveIndices(&vertices);
  // Checking the rings left the vertices' positions in their ids; fresh marks must lie
  // above them.
  SetRevision(std::max(GetRevision(), vertices.Count() + 1));

  SpreadMirrorFlags(vertices);
  if (CrFailed()) return;
  // The repairs are modelling operations; the hook is installed with every document.
  CrMeshHooks().fixUpAfterRead(*this, vertices, openDiagonals);
  if (CrFailed()) return;
  UpdateMirroredFlag(vertices);
}

bool CrMMeshObj::WroteTidyCopy(CrQFile* file) {
  // The mesh itself stays as it is: its edit steps and the materials an undo may bring back
  // to its faces are the user's. A mesh with morph targets is tidied like any other: its
  // copy carries the targets, remapped to the copied vertices, and the reader tidies it all
  // the same. A skeleton's copy carries its bone record, which names joints and bone lines
  // by their places in lists the tidying leaves alone.
  static bool writingTidyCopy = false;
  if (writingTidyCopy || CrMeshHooks().materialsAndGroupsAreTidy(*this)) return false;
  std::unique_ptr<CrMObject> clone(Clone());
  if (!clone) {
    if (!CrFailed()) CrSetNoMemory();
    return true;
  }
  auto* copy = static_cast<CrMMeshObj*>(clone.get());
  if (CrFailed()) return true;
  copy->SetId(GetId());
  for (int i = 0; i < 3; ++i) copy->selectionCache_[i] = selectionCache_[i];
  // The file keeps the mesh's own morph order and placements.
  copy->TakeMorphOrderOf(*this);
  CrMeshHooks().tidyMaterialsAndGroups(*copy);
  if (CrErrorSet()) return true;
  writingTidyCopy = true;
  copy->Write(file);
  writingTidyCopy = false;
  return true;
}

void CrMMeshObj::Write(CrQFile* file) {
  // A skeleton's own record follows the mesh's: it asks for the tidied copy itself, so
  // that the copy writes both.
  if (!IsBoneObject() && WroteTidyCopy(file)) return;
  CrMObject::Write(file);
  const uint32_t reserved = 0;
  const int32_t flags = (mirrored_ ? 1 : 0) + (smooth_ ? 2 : 0);
  file->WriteInt32BE(&reserved);
  file->WriteInt32BE(&flags);
  file->WriteF64BE(&tolerance_);

  // Ids in the file are list positions. The document writer numbers every object first;
  // numbering the lists again here gives the same ids and keeps a record written any
  // other way readable.
  SetRevision(std::max(GetRevision(), NumberListPositions()));

  WriteSection(file, numberedCounts_[kVertexKind], vertices_);
  WriteSection(file, numberedCounts_[kLineKind], lines_);
  WriteSection(file, numberedCounts_[kFaceKind], faces_);
  file->WriteInt32BE(&numberedCounts_[kShaderKind]);
  for (CrMElement* e = shaders_->First(); e; e = e->next) {
    static_cast<CrMShader*>(e)->Write(file);
    if (CrFailed()) return;
  }
  WriteSection(file, numberedCounts_[kGroupKind], groups_);

  const int32_t emptyList = 0;
  file->WriteInt32BE(&emptyList);
  file->WriteInt32BE(&emptyList);
  file->WriteInt32BE(&selectionCache_[0]);

  if (CrHasExtensionBlocks()) {
    int64_t morphBytes = 0;
    WriteMorphs(nullptr, &morphBytes);
    const uint32_t length = static_cast<uint32_t>(morphBytes + 4);
    file->WriteInt32BE(&length);
    WriteMorphs(file, &morphBytes);
    if (CrFailed()) return;
    const int32_t value = GetExtraValue();
    file->WriteInt32BE(&value);
  }
}

// ---- quads ----

namespace {

// The face on the other side of line from face; null when there is none.
CrMFace* FaceBeyond(const CrMLine* line, const CrMFace* face) {
  return line->faceAB == face ? line->faceBA : line->faceAB;
}

}  // namespace

CrMLine* CrMMeshObj::MakeVisibleLine(CrMVertex* a, CrMVertex* b) {
  if (a == b) CrInternalErrorAt(kSource, __LINE__);
  if (CrMLine* line = a->FindLineTo(b)) {
    if (!(line->flags & CrMLine::kQuadDiagonal)) return nullptr;
    line->BackUp();
    if (CrFailed()) return nullptr;
    line->flags &= ~CrMLine::kQuadDiagonal;
    return line;
  }
  // A quad whose two triangles meet across a diagonal s, with a and b at its other two
  // corners: f runs away from a along e to w, s follows e in f, and g beyond s runs on
  // from w along t to its far corner u. Two triangles across an edge of the shape can
  // have a and b as far corners too: a hidden diagonal between them is the quad's and
  // wins, else the first pair found.
  CrMLine* diagonal = nullptr;
  CrMLine* firstFound = nullptr;
  if (!a->ForEachLine([&](CrMLine* e, CrMLine*) {
        CrMFace* f = e->FaceAt(a);
        if (!f) return true;
        CrMVertex* w = e->OtherEnd(a);
        CrMLine* s = e->FaceSuccessorAt(w);
        if (s->faceAB != f && s->faceBA != f) CrInternalErrorAt(kSource, __LINE__);
        CrMFace* g = FaceBeyond(s, f);
        if (!g) return true;
        if (!s->HasEnd(w)) CrInternalErrorAt(kSource, __LINE__);
        CrMLine* t = s->FaceSuccessorAt(w);
        if (!t->HasEnd(w)) CrInternalErrorAt(kSource, __LINE__);
        if (t->OtherEnd(w) != b) return true;
        if (!firstFound) firstFound = s;
        if (!(s->flags & CrMLine::kQuadDiagonal)) return true;
        diagonal = s;
        return false;
      }))
    return nullptr;
  if (!diagonal) diagonal = firstFound;
  if (!diagonal) return nullptr;
  TouchLineNeighbourhood(diagonal);
  if (CrErrorSet()) return nullptr;
  FlipLine(diagonal);
  if (CrErrorSet()) return nullptr;
  return a->FindLineTo(b);
}

bool CrMMeshObj::CanJoinQuad(const CrMLine* line) const {
  if (!line->faceAB || !line->faceBA) return false;
  for (const CrMFace* face : {line->faceAB, line->faceBA}) {
    CrMLine* sides[3];
    face->GetLines(sides);
    for (const CrMLine* side : sides)
      if (side->flags & CrMLine::kQuadDiagonal) return false;
  }
  return true;
}

bool CrMMeshObj::JoinQuad(CrMLine* line) {
  if (!line) CrInternalErrorAt(kSource, __LINE__);
  if (!CanJoinQuad(line)) return false;
  CrMFace* first = line->faceAB;
  CrMFace* second = line->faceBA;
  line->BackUp();
  first->BackUp();
  second->BackUp();
  if (CrFailed()) return false;
  // The diagonal of a quad is neither sharp nor levelled.
  line->flags = (line->flags & 0xf0fffffeu) | CrMLine::kQuadDiagonal;
  if (second->GetShader() != first->GetShader()) second->SetShader(first->GetShader());
  return !CrFailed();
}

CrMFace* CrMMeshObj::GetQuadPartner(const CrMFace* face) const {
  CrMLine* sides[3];
  face->GetLines(sides);
  for (const CrMLine* side : sides)
    if (side->flags & CrMLine::kQuadDiagonal) return FaceBeyond(side, face);
  return nullptr;
}

namespace {

// Corner i's place among a face's corners, -1 when it is not one.
int32_t CornerIndex(CrMVertex* const corners[3], const CrMVertex* v) {
  for (int32_t i = 0; i < 3; ++i)
    if (corners[i] == v) return i;
  return -1;
}

bool HasPixelsToDraw(const CrMFace* face) { return face->GetShader() && face->GetShader()->HasTextureToDraw(); }

void PutNormal(const CrMFace* face, int32_t corner, double* out) {
  if (face->Work().cornerVectors) {
    const CrVec3& n = face->Work().cornerVectors->vectors[corner];
    out[0] = n.x;
    out[1] = n.y;
    out[2] = n.z;
  } else {
    out[0] = 0.0;
    out[1] = 1.0;
    out[2] = 0.0;
  }
}

}  // namespace

int32_t CrGetFacePolygon(CrMFace* face, CrMFace** partner, CrMLine* lines[5], CrMVertex* corners[4], double* uv,
                         uint8_t* cornerBytes, double* normals) {
  CrMLine* sides[3];
  CrMVertex* own[3];
  face->GetLines(sides);
  face->GetVertices(own);
  for (int32_t i = 0; i < 5; ++i) lines[i] = i < 3 ? sides[i] : nullptr;
  for (int32_t i = 0; i < 3; ++i) corners[i] = own[i];
  // Of two flagged sides (which joining never makes) the last one counts.
  CrMFace* other = nullptr;
  CrMLine* diagonal = nullptr;
  for (CrMLine* side : sides) {
    if (!(side->flags & CrMLine::kQuadDiagonal)) continue;
    diagonal = side;
    other = FaceBeyond(side, face);
  }

  if (!other) {
    *partner = nullptr;
    if (uv) {
      const CrMFaceTexCoords* coords = HasPixelsToDraw(face) ? face->GetTexCoords() : nullptr;
      for (int32_t i = 0; i < 6; ++i) uv[i] = coords ? coords->uv[i] : 0.0;
    }
    if (cornerBytes)
      for (int32_t i = 0; i < 3; ++i) cornerBytes[i] = face->CornerByte(i);
    if (normals)
      for (int32_t i = 0; i < 3; ++i) PutNormal(face, i, normals + 3 * i);
    return 3;
  }

  CrMLine* theirs[3];
  CrMVertex* theirCorners[3];
  other->GetLines(theirs);
  other->GetVertices(theirCorners);
  const int32_t k = face->SideIndex(diagonal);
  const int32_t j = other->SideIndex(diagonal);
  if (k < 0 || j < 0) CrInternalErrorAt(kSource, __LINE__);
  lines[0] = sides[(k + 1) % 3];
  lines[1] = sides[(k + 2) % 3];
  lines[2] = theirs[(j + 1) % 3];
  lines[3] = theirs[(j + 2) % 3];
  lines[4] = diagonal;
  *partner = other;
  // Line i runs from corner i to the corner it shares with the next line.
  for (int32_t i = 0; i < 4; ++i) {
    const CrMLine* line = lines[i];
    const CrMLine* next = lines[(i + 1) % 4];
    if (next->HasEnd(line->endB))
      corners[i] = line->endA;
    else if (next->HasEnd(line->endA))
      corners[i] = line->endB;
    else
      CrInternalErrorAt(kSource, __LINE__);
  }

  // Each corner's values come from the triangle that has it, the face first.
  struct Owner {
    const CrMFace* face;
    int32_t corner;
  };
  Owner owners[4];
  for (int32_t i = 0; i < 4; ++i) {
    int32_t c = CornerIndex(own, corners[i]);
    if (c >= 0) {
      owners[i] = {face, c};
      continue;
    }
    c = CornerIndex(theirCorners, corners[i]);
    if (c < 0) CrInternalErrorAt(kSource, __LINE__);
    owners[i] = {other, c};
  }
  if (uv) {
    const bool textured = HasPixelsToDraw(face) && HasPixelsToDraw(other);
    for (int32_t i = 0; i < 4; ++i) {
      const CrMFaceTexCoords* coords = textured ? owners[i].face->GetTexCoords() : nullptr;
      uv[2 * i] = coords ? coords->uv[2 * owners[i].corner] : 0.0;
      uv[2 * i + 1] = coords ? coords->uv[2 * owners[i].corner + 1] : 0.0;
    }
  }
  if (cornerBytes)
    for (int32_t i = 0; i < 4; ++i) cornerBytes[i] = owners[i].face->CornerByte(owners[i].corner);
  if (normals)
    for (int32_t i = 0; i < 4; ++i) PutNormal(owners[i].face, owners[i].corner, normals + 3 * i);
  return 4;
}
