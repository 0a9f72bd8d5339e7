// The mesh object: construction and destruction, copying, numbering and counting, the
// element factories, the exchange of live and saved elements, the transforms carried into
// the vertices and the selection basics.
#include "engine/model/CrMMeshObj.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "engine/base/CrError.h"
#include "engine/model/CrMCopyRuns.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMElementTable.h"
#include "engine/model/CrMMeshHooks.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMPrefetchAhead.h"
#include "engine/surface/CrMMetaSurf.h"

namespace {

constexpr const char* kSource = "CrMMeshObj";
// Report codes of the whole-mesh check: a cached selection answer that the flags
// contradict, and a group reached from the mesh that is not in its group list.
constexpr int kReportVertexSelectionCache = 2001;
constexpr int kReportLineSelectionCache = 2002;
constexpr int kReportForeignGroup = 2003;

// ---- swapping the contents of two elements, each keeping its own list links ----
// Vertices, lines and groups own nothing, so their copy routines (every field but the
// list links) can swap through a temporary. Faces and materials own records and pixels:
// their fields are swapped one by one, so that each record keeps exactly one owner and no
// memory is needed while an edit is undone.

template <class T, void (T::*kCopy)(T*) const>
void SwapThroughCopy(T* a, T* b) {
  T held;
  (a->*kCopy)(&held);
  (b->*kCopy)(a);
  (held.*kCopy)(b);
}

// The edit state and the removed-list number share a word as bit-fields, which std::swap
// cannot take.
void SwapStateWords(CrMElement* a, CrMElement* b) {
  const int32_t state = a->editState;
  a->editState = b->editState;
  b->editState = state;
  const uint32_t number = a->removedNumber;
  a->removedNumber = b->removedNumber;
  b->removedNumber = number;
}

void SwapContents(CrMVertex* a, CrMVertex* b) { SwapThroughCopy<CrMVertex, &CrMVertex::CopyInto>(a, b); }
void SwapContents(CrMLine* a, CrMLine* b) { SwapThroughCopy<CrMLine, &CrMLine::CopyTo>(a, b); }
void SwapContents(CrMGroup* a, CrMGroup* b) { SwapThroughCopy<CrMGroup, &CrMGroup::CopyInto>(a, b); }

void SwapContents(CrMFace* a, CrMFace* b) {
  std::swap(a->id, b->id);
  SwapStateWords(a, b);
  std::swap(a->forward, b->forward);
  std::swap(a->firstLine, b->firstLine);
  std::swap(a->shader, b->shader);
  std::swap(a->texCoords, b->texCoords);
  a->SwapWork(b);
  std::swap(a->workValue, b->workValue);
  std::swap(a->workValue16, b->workValue16);
  std::swap(a->flagByte, b->flagByte);
  std::swap(a->cornerBits, b->cornerBits);
}

void SwapContents(CrMShader* a, CrMShader* b) {
  std::swap(a->id, b->id);
  SwapStateWords(a, b);
  std::swap(a->forward, b->forward);
  std::swap(a->ambientColour, b->ambientColour);
  std::swap(a->diffuseColour, b->diffuseColour);
  std::swap(a->specularLevel, b->specularLevel);
  std::swap(a->colourC, b->colourC);
  std::swap(a->alpha, b->alpha);
  std::swap(a->imageWidth, b->imageWidth);
  std::swap(a->imageHeight, b->imageHeight);
  std::swap(a->pixels, b->pixels);
  std::swap(a->textureKind, b->textureKind);
  std::swap(a->removedList, b->removedList);
  std::swap(a->textureSlot, b->textureSlot);
  std::swap(a->bandMode, b->bandMode);
  std::swap(a->darkBand, b->darkBand);
  std::swap(a->brightBand, b->brightBand);
  a->NoteTextureChanged();
  b->NoteTextureChanged();
}

// Which list holds an element the order plan names, while the plan is followed.
enum PlanListing : uint8_t { kInNeither = 0, kInSaved = 1, kInLive = 2 };

// Exchanges the live list L and the saved list R of one kind, so that L holds the other
// form of the step and R the changes that lead back.
template <class T>
void ExchangeLists(CrMElemList<T>* live, CrMElemList<T>* saved, bool checkSavedStates, const CrMElementPairs* order) {
  using E = CrMElement;
  const bool ordered = order && !order->IsBroken();
  // The elements the order plan names, and the list each stands in, noted on the walks
  // below: asking the lists instead makes an address index of each whole list, which
  // then follows every element moved (most of an undo's time on a large mesh). Without
  // room for the table the lists are asked.
  CrMElementTable<uint8_t> named;
  bool noted = ordered && named.Reserve(2 * static_cast<std::size_t>(order->Count()));
  for (int32_t i = 0; noted && i < order->Count(); ++i) {
    const CrMElementPairs::Pair& p = order->At(i);
    noted = named.FindOrAdd(p.element, kInNeither) && (!p.other || named.FindOrAdd(p.other, kInNeither));
  }
  auto note = [&](const CrMElement* e, PlanListing where) {
    if (!noted) return;
    if (auto* entry = named.Find(e)) entry->value = where;
  };
  auto listing = [&](const CrMElement* e) -> PlanListing {
    const auto* entry = named.Find(e);
    return entry ? static_cast<PlanListing>(entry->value) : kInNeither;
  };
  // Elements made and removed within the step belong to neither form and go. A backed-up
  // element that was then removed takes its old contents back from its backup, which is
  // no longer needed either. (A backup is never of an element made within the step.)
  CrForEachElement(saved, [&](T* backup) {
    if (backup->editState == E::kCreatedRemoved) {
      CrMElemList<T>::Unlink(backup);
      delete backup;
      return;
    }
    T* removed = static_cast<T*>(backup->forward);
    if (!removed || removed->editState != E::kRemoved) {
      note(backup, kInSaved);
      return;
    }
    if (backup->editState != E::kBackedUp) CrInternalErrorAt(kSource, __LINE__);
    SwapContents(backup, removed);
    removed->editState = E::kRemoved;
    removed->forward = nullptr;
    CrMElemList<T>::Unlink(backup);
    delete backup;
  });
  // Made elements go out and removed ones come back: behind the elements they stood
  // behind where the order plan says so and still fits, else at the front.
  CrForEachElement(live, [&](T* e) {
    if (e->editState != E::kCreated) {
      note(e, kInLive);
      return;
    }
    CrMElemList<T>::Unlink(e);
    saved->PushFront(e);
    note(e, kInSaved);
  });
  if (ordered) {
    for (const CrMElementPairs::Pair& p : *order) {
      const bool fits = noted ? listing(p.element) == kInSaved && (!p.other || listing(p.other) == kInLive)
                              : saved->Contains(p.element) && (!p.other || live->Contains(p.other));
      if (!fits) continue;
      T* e = static_cast<T*>(p.element);
      if (e->editState != E::kRemoved) continue;
      CrMElemList<T>::Unlink(e);
      if (p.other)
        CrMElemList<T>::LinkAfter(p.other, e);
      else
        live->PushFront(e);
      e->editState = E::kCreated;
      note(e, kInLive);
    }
  }
  // The rest of the removed elements come back at the front. What came back counts as
  // made and what went out as removed, for the way back; changed elements and their
  // backups trade contents. Each list is walked as few times as it can be: on a large
  // mesh every step of a walk waits for memory.
  CrForEachElement(saved, [&](T* e) {
    if (e->editState == E::kRemoved) {
      CrMElemList<T>::Unlink(e);
      live->PushFront(e);
      e->editState = E::kCreated;
      return;
    }
    if (e->editState == E::kCreated) {
      e->editState = E::kRemoved;
      e->forward = nullptr;
      return;
    }
    if (e->editState != E::kBackedUp) {
      if (checkSavedStates) CrInternalErrorAt(kSource, __LINE__);
      return;
    }
    T* original = static_cast<T*>(e->forward);
    if (!original || original->editState != E::kBackedUp) CrInternalErrorAt(kSource, __LINE__);
    SwapContents(e, original);
    e->forward = original;
    original->forward = e;
  });
}

// Copies of every element of a list pushed at the front of the target's list, made in list
// order so that they lie in the pool in that order; copied(source, copy) runs on each pair.
// False on a failure.
template <class T, class Copy, class Copied>
bool CopyElements(const CrMElemList<T>* from, CrMElemList<T>* to, Copy copy, Copied copied) {
  for (CrMElement* e = from->First(); e; e = CrNextAsking(e)) {
    T* made = copy(static_cast<T*>(e));
    if (!made) {
      if (!CrFailed()) CrSetNoMemory();
      return false;
    }
    to->PushFront(made);
    if (!copied(static_cast<T*>(e), made)) {
      CrSetNoMemory();
      return false;
    }
  }
  return true;
}

// CopyElements for the kinds found through runs: the source elements are only read, and
// runs notes where each copy lies.
template <class T, class Copy>
bool CopyElementsNoting(const CrMElemList<T>* from, CrMElemList<T>* to, CrMCopyRuns<T>* runs, Copy copy) {
  if (!CopyElements(from, to, copy, [runs](const T* source, const T* made) { return runs->Note(source, made); }))
    return false;
  runs->Seal();
  return true;
}

// CopyElements for the kinds found through forward links: each source element's forward
// link then points at its copy, whose own forward link holds what the source's held.
template <class T, class Copy>
bool CopyElementsLinking(const CrMElemList<T>* from, CrMElemList<T>* to, Copy copy) {
  return CopyElements(from, to, copy, [](const T*, const T*) { return true; });
}

// The second walk of a copy into a list that held nothing else, over the copies, which
// were pushed at the front and so stand in the reverse of the source's order: each copy
// has its links re-pointed by relink(copy), starts without an edit step of its own (state
// 0), and is chained again behind the one before, so that the list ends in the source's
// order. The list keeps the same elements, so whatever index it has stays true. Answers
// whether any copy still holds its source's own forward link (a source in the middle of an
// edit step): SettleSources then gives those back.
template <class T, class Relink>
bool RelinkCopies(CrMElemList<T>* list, Relink relink) {
  CrMElement* const sentinel = const_cast<T*>(list->Sentinel());
  CrMElement* chained = nullptr;
  bool held = false;
  for (CrMElement* e = list->First(); e;) {
    CrMElement* const following = CrNextAsking(e);
    relink(static_cast<T*>(e));
    held = held || e->forward;
    e->editState = CrMElement::kUnchanged;
    e->next = chained;
    if (chained) chained->prev = e;
    chained = e;
    e = following;
  }
  sentinel->next = chained;
  if (chained) chained->prev = sentinel;
  return held;
}

// The end of a copy, in one walk over the source list: each source element gets its own
// forward link back. When held, the copies still hold them (RelinkCopies), and each copy
// is left without one; else every source held none, and the copies already hold none.
template <class T>
void SettleSources(const CrMElemList<T>* from, bool held) {
  for (CrMElement* e = from->First(); e; e = CrNextAsking(e)) {
    CrMElement* copy = e->forward;
    if (held) {
      e->forward = copy->forward;
      copy->forward = nullptr;
    } else {
      e->forward = nullptr;
    }
  }
}

// After a copy that ran out of memory part way: the source elements copied so far (the
// first of from, as many as to holds) take their own forward links back from their
// copies, which are about to be deleted with the unfinished copy.
template <class T>
void GiveBackForwardLinks(const CrMElemList<T>* from, const CrMElemList<T>* to) {
  int32_t copied = to->CountElements();
  for (CrMElement* e = from->First(); e && copied > 0; e = e->next, --copied) {
    CrMElement* copy = e->forward;
    e->forward = copy->forward;
    copy->forward = nullptr;
  }
}

// Every vertex backed up for a change; false on a failure.
bool BackUpVertices(CrMElemList<CrMVertex>* vertices) {
  for (CrMElement* e = vertices->First(); e; e = CrNextAsking(e)) {
    static_cast<CrMVertex*>(e)->Backup();
    if (CrFailed()) return false;
  }
  return true;
}

}  // namespace

// ---- construction ----

CrMMeshObj::CrMMeshObj() {
  kind_ = kCrObjMesh;
  vertices_ = CrNewElemList<CrMVertex>();
  lines_ = CrNewElemList<CrMLine>();
  faces_ = CrNewElemList<CrMFace>();
  shaders_ = CrNewElemList<CrMShader>();
  groups_ = CrNewElemList<CrMGroup>();
  if (CrFailed()) return;
  if (!vertices_ || !lines_ || !faces_ || !shaders_ || !groups_) {
    CrSetNoMemory();
    return;
  }
  SaveFields();
  removedVertices_ = CrNewElemList<CrMVertex>();
  removedLines_ = CrNewElemList<CrMLine>();
  removedFaces_ = CrNewElemList<CrMFace>();
  removedShaders_ = CrNewElemList<CrMShader>();
  removedGroups_ = CrNewElemList<CrMGroup>();
  if (!removedVertices_ || !removedLines_ || !removedFaces_ || !removedShaders_ || !removedGroups_ ||
      !CrRegisterRemovedList(removedVertices_) || !CrRegisterRemovedList(removedLines_) ||
      !CrRegisterRemovedList(removedFaces_)) {
    CrSetNoMemory();
    return;
  }
  ResetUndo();
}

CrMMeshObj::~CrMMeshObj() {
  // The copy buffer must not keep a material of a mesh that is gone.
  if (gCurrentMaterial.GetMaterialSourceObject() == this) gCurrentMaterial.ForgetMaterialSource();
  // Element destructors free only what each element owns, so the order does not matter.
  CrDeleteElemList(lines_);
  CrDeleteElemList(vertices_);
  CrDeleteElemList(faces_);
  CrDeleteElemList(shaders_);
  CrDeleteElemList(groups_);
  CrForgetRemovedList(removedVertices_);
  CrForgetRemovedList(removedLines_);
  CrForgetRemovedList(removedFaces_);
  CrDeleteElemList(removedLines_);
  CrDeleteElemList(removedVertices_);
  CrDeleteElemList(removedFaces_);
  CrDeleteElemList(removedShaders_);
  CrDeleteElemList(removedGroups_);
  for (UndoStep& step : undoSteps_) ClearUndoStep(&step);
  delete smoothSurface_;
}

void CrMMeshObj::SaveFields() {
  savedMirrored_ = mirrored_;
  for (int i = 0; i < 3; ++i) savedSelectionCache_[i] = selectionCache_[i];
  savedRevision_ = revision_;
  savedSmooth_ = smooth_;
  savedExtraValue_ = extraValue_;
}

// ---- copying ----

void CrMMeshObj::CopyTo(CrMObject* dst) {
  CrMObject::CopyTo(dst);
  CrMMeshObj* target = dynamic_cast<CrMMeshObj*>(dst);
  if (!target) return;
  // Each walk goes over memory a large mesh holds in no cache: the copying walks the source
  // and the copies, noting where the copies of vertices, lines and faces lie (CrMCopyRuns)
  // and giving each material and group a forward link to its copy; the re-pointing of
  // links walks the copies, settling their edit states and list order on the way; and a
  // last walk gives the materials and groups their own forward links back. The cells of the
  // source's vertices, lines and faces are only read.
  if (!target->vertices_->IsEmpty() || !target->lines_->IsEmpty() || !target->faces_->IsEmpty() ||
      !target->shaders_->IsEmpty() || !target->groups_->IsEmpty())
    CrInternalErrorAt(kSource, __LINE__);
  // A copy that runs out of memory is deleted unfinished: the source may not keep links
  // into it.
  auto giveBack = [&] {
    GiveBackForwardLinks(shaders_, target->shaders_);
    GiveBackForwardLinks(groups_, target->groups_);
    GiveBackForwardLinks(&morphSets_, &target->morphSets_);
  };
  CrMCopyMaps maps;
  // Whether a face has lines attached, whose face links go by forward links.
  bool faceLinks = false;
  if (!CopyElementsNoting(faces_, target->faces_, &maps.faces,
                          [&](CrMFace* f) {
                            faceLinks = faceLinks || f->Work().linkList;
                            return CrNewCopyOf<CrMFace>(*f);
                          }) ||
      !CopyElementsNoting(
          vertices_, target->vertices_, &maps.vertices,
          [](CrMVertex* v) { return CrFillNewCopy(new CrMVertex, [v](CrMVertex* c) { v->CopyInto(c); }); }) ||
      !CopyElementsNoting(lines_, target->lines_, &maps.lines, [](CrMLine* l) { return CrNewCopyOf<CrMLine>(*l); }) ||
      !CopyElementsLinking(shaders_, target->shaders_, [](CrMShader* s) { return s->CloneAsBackup(); }) ||
      !CopyElementsLinking(groups_, target->groups_, [](CrMGroup* g) { return g->CloneAsBackup(); })) {
    giveBack();
    return;
  }
  if (!target->faces_->IsEmpty()) target->MarkShapeChanged();
  for (CrMMorphSet* s : morphSets_) {
    CrMMorphSet* made = s->Clone();
    if (!made) {
      if (!CrFailed()) CrSetNoMemory();
      giveBack();
      return;
    }
    target->MorphListAdd(made);
  }

  target->mirrored_ = mirrored_;
  target->tolerance_ = tolerance_;
  target->revision_ = revision_;
  target->smooth_ = smooth_;
  target->extraValue_ = extraValue_;

  // The copies still point at the source's elements. A copy took its source's forward link
  // along (a backup when the source is in the middle of an edit step); it starts without
  // one.
  RelinkCopies(target->vertices_, [&](CrMVertex* v) {
    v->RemapLinks(maps);
    v->forward = nullptr;
    v->SetRemovedList(target->removedVertices_);
  });
  RelinkCopies(target->lines_, [&](CrMLine* l) {
    l->RebindToCopies(maps);
    l->forward = nullptr;
    l->SetRemovedList(target->removedLines_);
  });
  RelinkCopies(target->faces_, [&](CrMFace* f) {
    f->RebindToCopies(maps);
    f->forward = nullptr;
    f->SetRemovedList(target->removedFaces_);
  });
  const bool shadersHeld =
      RelinkCopies(target->shaders_, [&](CrMShader* s) { s->SetRemovedList(target->removedShaders_); });
  const bool groupsHeld = RelinkCopies(target->groups_, [&](CrMGroup* g) {
    g->RelinkParentToCopy();
    g->SetRemovedList(target->removedGroups_);
  });
  CrForEachElement(&target->morphSets_, [&](CrMMorphSet* s) { s->RemapToCopies(maps); });

  // The materials and groups get their own forward links back (from the copies, which
  // hold them when they had any): a source in the middle of an edit step keeps its
  // backups, and no source element is left pointing into the copy, which may be deleted
  // long before it. The copies start without an edit step of their own: no backup to
  // forward to. The face links of attached lines, copied with their faces, go the same way.
  if (faceLinks) {
    CrForEachElement(faces_, [&](CrMFace* f) {
      if (!f->Work().linkList) return;
      CrMFace* copy = maps.faces.CopyOf(f);
      for (CrMFaceLink* link = f->Work().linkList->First(); link; link = CrMFaceLinkList::Next(link))
        if (link->forward) link->forward = link->forward->forward;
      for (CrMFaceLink* link = copy->Work().linkList->First(); link; link = CrMFaceLinkList::Next(link))
        link->forward = nullptr;
    });
  }
  SettleSources(shaders_, shadersHeld);
  SettleSources(groups_, groupsHeld);
  auto restore = [](CrMElement* e) {
    if (e->forward) e->forward = e->forward->forward;
  };
  CrForEachElement(&morphSets_, restore);
  CrForEachElement(&target->morphSets_, [](CrMMorphSet* s) {
    s->forward = nullptr;
    s->editState = CrMElement::kUnchanged;
  });
  // The morph targets were pushed at the front: reversed, the order is the source's.
  target->morphSets_.Reverse();
}

CrMObject* CrMMeshObj::Clone() {
  CrMMeshObj* copy = CrFillNewCopy(NewOfSameClass(), [this](CrMMeshObj* c) { CopyTo(c); });
  if (copy) copy->SetEditState(0);
  return copy;
}

// ---- numbering and counting ----

namespace {

// Gives each element of the list its position as id; answers the number of elements.
template <class List>
int32_t NumberByPosition(const List* list) {
  int32_t n = 0;
  for (CrMElement* e = list->First(); e; e = CrNextAsking(e)) e->id = n++;
  return n;
}

}  // namespace

int32_t CrMMeshObj::NumberListPositions() {
  numberedCounts_[kVertexKind] = NumberByPosition(vertices_);
  numberedCounts_[kLineKind] = NumberByPosition(lines_);
  numberedCounts_[kFaceKind] = NumberByPosition(faces_);
  numberedCounts_[kShaderKind] = NumberByPosition(shaders_);
  numberedCounts_[kGroupKind] = NumberByPosition(groups_);
  int32_t total = 1;
  for (int32_t n : numberedCounts_) total += n;
  return total;
}

void CrMMeshObj::NumberElements(int32_t* counter) {
  id_ = (*counter)++;
  const int32_t total = NumberListPositions();
  NumberByPosition(&morphSets_);
  SetRevision(total);
}

void CrMMeshObj::SetNumber(int32_t id) {
  id_ = id;
  auto clear = [](const auto* list) {
    for (CrMElement* e = list->First(); e; e = CrNextAsking(e)) e->id = 0;
  };
  clear(vertices_);
  clear(lines_);
  clear(faces_);
  clear(shaders_);
  clear(groups_);
  SetRevision(1);
}

void CrMMeshObj::CollectFaces(CrMPtrArray<CrMFace>* out) {
  for (CrMElement* e = faces_->First(); e; e = CrNextAsking(e))
    if (!out->AddOrFail(static_cast<CrMFace*>(e))) return;
}

void CrMMeshObj::CountElements(int32_t* vertices, int32_t* lines, int32_t* faces, int32_t* attachedLines) {
  if (vertices) *vertices = vertices_->CountElements();
  if (lines) *lines = lines_->CountElements();
  if (faces) *faces = faces_->CountElements();
  if (attachedLines) {
    int32_t n = 0;
    for (const CrMElement* e = faces_->First(); e; e = CrNextAsking(e)) {
      const CrMFaceLinkList* links = static_cast<const CrMFace*>(e)->Work().linkList;
      if (!links) continue;
      for (const CrMFaceLink* link = links->First(); link; link = CrMFaceLinkList::Next(link)) ++n;
    }
    *attachedLines = n;
  }
}

// ---- element factories ----

namespace {

// Puts a new element at the front of its list. Null (a failed allocation) records the
// out-of-memory failure and answers null.
template <class T>
T* PushNew(CrMElemList<T>* list, T* element) {
  if (!element) {
    CrSetNoMemory();
    return nullptr;
  }
  list->PushFront(element);
  return element;
}

}  // namespace

CrMVertex* CrMMeshObj::NewVertex() { return NewVertexAt({0.0, 0.0, 0.0}); }

CrMVertex* CrMMeshObj::NewVertexAt(const CrVec3& p) { return PushNew(vertices_, new CrMVertex(p, removedVertices_)); }

CrMVertex* CrMMeshObj::NewVertexCopy(CrMVertex* source) {
  CrMVertex* v = new CrMVertex(source->position, removedVertices_);
  if (!v) {
    CrSetNoMemory();
    return nullptr;
  }
  source->CopyAttributesTo(v);
  source->JoinRing(v);
  vertices_->PushFront(v);
  return v;
}

CrMLine* CrMMeshObj::NewLine() {
  void* cell = CrMLine::operator new(sizeof(CrMLine));
  if (!cell) {
    CrSetNoMemory();
    return nullptr;
  }
  return PlaceLine(cell, nullptr);
}

CrMLine* CrMMeshObj::PlaceLine(void* cell, CrMLine* after) {
  CrMLine* line = new (cell) CrMLine;
  line->SetRemovedList(removedLines_);
  if (after)
    CrMElemList<CrMLine>::LinkAfter(after, line);
  else
    lines_->PushFront(line);
  return line;
}

CrMLine* CrMMeshObj::NewLineBetween(CrMVertex* a, CrMVertex* b, CrMLine* wingBeforeA, CrMLine* wingAfterA,
                                    CrMLine* wingAfterB, CrMLine* wingBeforeB) {
  return PushNew(lines_, new CrMLine(a, b, wingBeforeA, wingAfterA, wingAfterB, wingBeforeB, removedLines_));
}

CrMLine* CrMMeshObj::NewLineOnFace(CrMVertex* a, CrMVertex* b, CrMLine* wingBeforeA, CrMLine* wingAfterA,
                                   CrMLine* wingAfterB, CrMLine* wingBeforeB, CrMFace* face) {
  CrMLine* line = NewLineBetween(a, b, wingBeforeA, wingAfterA, wingAfterB, wingBeforeB);
  if (!line) return nullptr;
  face->AttachLine(line, nullptr);
  return CrFailed() ? nullptr : line;
}

CrMLine* CrMMeshObj::NewLineFindWings(CrMVertex* m, CrMLine* l) {
  CrMLine* line = new CrMLine(m, l, removedLines_);
  if (!line) {
    CrSetNoMemory();
    return nullptr;
  }
  // A conflict is found before anything is linked: the new line is tied to nothing.
  if (CrFailed()) {
    delete line;
    return nullptr;
  }
  lines_->PushFront(line);
  return line;
}

CrMFace* CrMMeshObj::NewFace() {
  CrMFace* face = new CrMFace;
  if (face) face->SetRemovedList(removedFaces_);
  face = PushNew(faces_, face);
  if (face) MarkShapeChanged();
  return face;
}

CrMFace* CrMMeshObj::NewFaceFromVertices(CrMVertex* v0, CrMVertex* v1, CrMVertex* v2, CrMShader* shader) {
  CrMFace* face = new CrMFace;
  if (!face) {
    CrSetNoMemory();
    return nullptr;
  }
  CrMLine* made[3];
  face->InitFromVertices(v0, v1, v2, made, shader, removedFaces_);
  if (CrFailed()) {
    delete face;
    return nullptr;
  }
  for (CrMLine* line : made) {
    if (!line) continue;
    line->SetRemovedList(removedLines_);
    lines_->PushFront(line);
  }
  faces_->PushFront(face);
  MarkShapeChanged();
  return face;
}

CrMFace* CrMMeshObj::NewFaceFromLines(CrMLine* l0, CrMLine* l1, CrMLine* l2, CrMShader* shader) {
  CrMFace* face = PushNew(faces_, new CrMFace(l0, l1, l2, shader, removedFaces_));
  if (face) MarkShapeChanged();
  return face;
}

CrMShader* CrMMeshObj::NewShader() { return PushNew(shaders_, new CrMShader(removedShaders_)); }

CrMGroup* CrMMeshObj::NewGroup() { return PushNew(groups_, new CrMGroup(removedGroups_)); }

// ---- exchange of live and saved elements ----

void CrMMeshObj::ExchangeGroupLists(CrMElemList<CrMGroup>* live, CrMElemList<CrMGroup>* saved,
                                    const CrMElementPairs* order) {
  ExchangeLists(live, saved, true, order);
}

void CrMMeshObj::ExchangeShaderLists(CrMElemList<CrMShader>* live, CrMElemList<CrMShader>* saved,
                                     const CrMElementPairs* order) {
  ExchangeLists(live, saved, true, order);
}

void CrMMeshObj::ExchangeVertexLists(CrMElemList<CrMVertex>* live, CrMElemList<CrMVertex>* saved,
                                     const CrMElementPairs* order) {
  // A vertex may be suspended from its line (state + 10) while an operation runs, so its
  // saved states are not held to the two of a closed change.
  ExchangeLists(live, saved, false, order);
}

void CrMMeshObj::ExchangeLineLists(CrMElemList<CrMLine>* live, CrMElemList<CrMLine>* saved,
                                   const CrMElementPairs* order) {
  ExchangeLists(live, saved, true, order);
}

void CrMMeshObj::ExchangeFaceLists(CrMElemList<CrMFace>* live, CrMElemList<CrMFace>* saved,
                                   const CrMElementPairs* order) {
  ExchangeLists(live, saved, true, order);
}

void CrMMeshObj::RelinkFaceLineBacklinks() {
  if (CrMFaceLinkList::ExistingCount() == 0) return;
  for (CrMElement* e = faces_->First(); e; e = CrNextAsking(e)) {
    CrMFaceLinkList* links = static_cast<CrMFace*>(e)->Work().linkList;
    if (!links) continue;
    for (CrMFaceLink* link = links->First(); link; link = CrMFaceLinkList::Next(link))
      if (link->line) link->line->EditWork().faceLink = link;
  }
}

// ---- transforms carried into the vertices ----

void CrMMeshObj::ApplyTransformToVertices() {
  BeginEdit();
  if (CrFailed()) return;
  // Every vertex is backed up before any moves, so that running out of memory leaves the
  // shape whole.
  if (!BackUpVertices(vertices_)) return;
  CrMatrix m;
  GetTransform(&m);
  for (CrMElement* e = vertices_->First(); e; e = CrNextAsking(e)) {
    CrMVertex* v = static_cast<CrMVertex*>(e);
    CrVec3 p;
    CrTransformPoint(&m, &v->position, &p);
    v->position = p;
  }
  PreMultiplyMorphs(&m);
  CrMatrix identity;
  CrMatIdentity(&identity);
  SetTransform(&identity);
  MarkShapeChanged();
}

namespace {

// The mesh's transform becomes k while its shape stays where it was: every vertex is
// carried by t k^-1 (x held at 0.0 on the mirror plane). The vertices are backed up first.
void CarryIntoVertices(CrMMeshObj* mesh, const CrMatrix& t, const CrMatrix& k) {
  if (!BackUpVertices(mesh->VertexList())) return;
  mesh->SetTransform(&k);
  CrMatrix kInverse;
  mesh->GetDerivedTransform(&kInverse);
  CrMatrix carry;
  CrMatMultiply(&kInverse, &t, &carry);
  for (CrMElement* e = mesh->VertexList()->First(); e; e = CrNextAsking(e)) {
    CrMVertex* v = static_cast<CrMVertex*>(e);
    CrVec3 p;
    CrTransformPoint(&carry, &v->position, &p);
    v->SetPosition(p);
  }
  mesh->PreMultiplyMorphs(&carry);
  mesh->MarkShapeChanged();
  mesh->MarkTransformChanged();
}

// The mesh's transform taken apart, its scale and translation changed by change(&scale,
// &translation), and composed again with its own rotation; the vertices are carried so
// that the shape stays where it was.
template <class Change>
void RecomposeKeepingShape(CrMMeshObj* mesh, Change&& change) {
  CrMatrix t;
  mesh->GetTransform(&t);
  double rotY = 0, rotX = 0, rotZ = 0;
  CrVec3 scale, translation;
  CrMatDecompose(&t, &rotY, &rotX, &rotZ, &scale, &translation);
  change(&scale, &translation);
  CrMatrix k;
  CrMatCompose(rotY, rotX, rotZ, &scale, &translation, nullptr, &k);
  CarryIntoVertices(mesh, t, k);
}

}  // namespace

void CrMMeshObj::SetPivot(const CrVec3* origin) {
  BeginEdit();
  if (CrFailed()) return;
  RecomposeKeepingShape(this, [origin](CrVec3*, CrVec3* translation) { *translation = *origin; });
}

void CrMMeshObj::BakeScale() {
  BeginEdit();
  if (CrFailed()) return;
  RecomposeKeepingShape(this, [](CrVec3* scale, CrVec3*) { *scale = {1.0, 1.0, 1.0}; });
}

void CrMMeshObj::FreezeRotation() {
  BeginEdit();
  if (CrFailed()) return;
  CrMatrix t;
  GetTransform(&t);
  double rotY = 0, rotX = 0, rotZ = 0;
  CrVec3 scale, translation;
  CrMatDecompose(&t, &rotY, &rotX, &rotZ, &scale, &translation);
  // The x translation goes into the vertices with the turn, so that a mesh modelled on
  // the mirror plane keeps its plane at x = 0 of its own frame.
  translation.x = 0.0;
  CrMatrix k;
  CrMatCompose(0.0, 0.0, 0.0, &scale, &translation, nullptr, &k);
  CarryIntoVertices(this, t, k);
}

// ---- selection ----

namespace {

// Whether any element of the list is selected, from the cache (-1 unknown, else 0 or 1);
// an unknown answer is worked out and kept.
template <class T>
bool CachedAnySelected(int32_t* cache, const CrMElemList<T>* list) {
  if (*cache < 0) {
    *cache = 0;
    for (const CrMElement* e = list->First(); e; e = CrNextAsking(e))
      if (static_cast<const T*>(e)->flags & T::kSelected) {
        *cache = 1;
        break;
      }
  }
  return *cache != 0;
}

}  // namespace

bool CrMMeshObj::HasSelectedVertex() { return CachedAnySelected(&selectionCache_[0], vertices_); }

bool CrMMeshObj::HasElementSelection() { return HasSelectedVertex() || CachedAnySelected(&selectionCache_[1], lines_); }

void CrMMeshObj::ClearElementSelection() {
  for (CrMElement* e = vertices_->First(); e; e = CrNextAsking(e))
    static_cast<CrMVertex*>(e)->flags &= ~CrMVertex::kSelected;
  for (CrMElement* e = lines_->First(); e; e = CrNextAsking(e)) static_cast<CrMLine*>(e)->flags &= ~CrMLine::kSelected;
  for (int32_t& cache : selectionCache_) cache = 0;
}

void CrMMeshObj::CollectSelectedVertices(CrMPtrArray<CrMVertex>* out) {
  for (CrMElement* e = vertices_->First(); e; e = CrNextAsking(e)) {
    CrMVertex* v = static_cast<CrMVertex*>(e);
    if ((v->flags & CrMVertex::kSelected) && !out->AddOrFail(v)) return;
  }
}

void CrMMeshObj::RefreshSelection() {
  // The document's pass after a change: the caches are recomputed on their next use, a
  // quad's diagonal follows its four outer lines, and selected lines select their ends.
  InvalidateSelectionCache();
  SyncQuadDiagonalSelection();
  SelectLineEnds();
}

bool CrMMeshObj::CountTexturedShaders(int32_t* count) {
  int32_t n = 0;
  for (const CrMElement* e = shaders_->First(); e; e = e->next)
    if (static_cast<const CrMShader*>(e)->HasTextureToDraw()) ++n;
  if (count) *count = n;
  return n > 0;
}

namespace {
// Alpha strictly below this is translucent; green strictly above it is full green.
constexpr double kOpaqueThreshold = 0.99999999;
// Red and blue strictly below this count as none.
constexpr double kZeroThreshold = 1e-8;
// One step of 8-bit colour below full green.
constexpr double kNudgedGreen = 254.0 / 255.0;
}  // namespace

bool CrMMeshObj::HasTranslucentShader() const {
  for (const CrMElement* e = shaders_->First(); e; e = e->next)
    if (static_cast<const CrMShader*>(e)->alpha < kOpaqueThreshold) return true;
  return false;
}

void CrMMeshObj::NudgePureGreenShaders() {
  for (CrMElement* e = shaders_->First(); e; e = e->next) {
    double* colour = static_cast<CrMShader*>(e)->diffuseColour;
    if (colour[0] < kZeroThreshold && colour[1] > kOpaqueThreshold && colour[2] < kZeroThreshold)
      colour[1] = kNudgedGreen;
  }
}

// ---- the mirror-plane marks and the mirrored flag ----

namespace {

// The vertices in list order: the live list, or the reader's array of them.
template <class Vertices>
void SpreadRingMirrorFlags(CrMMeshObj* mesh, const Vertices& vertices) {
  // Each ring is visited once, its members marked with a fresh stamp, so that a ring of
  // many vertices costs its length and not its length squared.
  mesh->TouchRevision();
  const int32_t mark = mesh->GetRevision();
  for (CrMVertex* v : vertices) {
    if (v->id == mark) continue;
    // Most vertices stand alone: a ring of one has nothing to spread.
    if (v->ringNext == v) {
      v->id = mark;
      continue;
    }
    int32_t members = 0;
    int32_t held = 0;
    const bool closed = v->ForEachInRing([&](CrMVertex* m) {
      m->id = mark;
      ++members;
      if (m->flags & CrMVertex::kOnMirrorPlane) ++held;
      return true;
    });
    if (!closed || CrFailed()) return;
    if (held > 0 && held < members) v->SpreadMirrorFlag();
  }
  mesh->TouchRevision();
}

// The vertices: the live list, or the reader's array of them.
template <class Vertices>
bool AnyOnMirrorPlane(const Vertices& vertices) {
  for (const CrMVertex* v : vertices)
    if (v->flags & CrMVertex::kOnMirrorPlane) return true;
  return false;
}

}  // namespace

void CrMMeshObj::SpreadMirrorFlags() { SpreadRingMirrorFlags(this, *vertices_); }

void CrMMeshObj::SpreadMirrorFlags(const CrMPtrArray<CrMVertex>& vertices) { SpreadRingMirrorFlags(this, vertices); }

void CrMMeshObj::UpdateMirroredFlag() { SetMirrored(AnyOnMirrorPlane(*vertices_) ? 1 : 0); }

void CrMMeshObj::UpdateMirroredFlag(const CrMPtrArray<CrMVertex>& vertices) {
  SetMirrored(AnyOnMirrorPlane(vertices) ? 1 : 0);
}

void CrMMeshObj::FlipLine(CrMLine* line) { CrMeshHooks().flipLine(*this, line); }

void CrMMeshObj::ReverseOrientation() {
  BeginEdit();
  if (CrErrorSet()) return;
  // Each line turns its sides round and keeps its ends, as reversing a part line by line
  // does: the two faces swap slots and each wing changes places with its counterpart of
  // the other side at the same end, so that every face runs the other way while a line
  // without faces keeps its direction.
  for (CrMLine* l = lines_->First(); l; l = static_cast<CrMLine*>(l->GetNext())) {
    l->BackUp();
    if (CrErrorSet()) return;
    std::swap(l->faceAB, l->faceBA);
    std::swap(l->wingBeforeA, l->wingAfterA);
    std::swap(l->wingAfterB, l->wingBeforeB);
  }
  // A face's first two corners change places; its coordinates go with them.
  for (CrMFace* f = faces_->First(); f; f = static_cast<CrMFace*>(f->GetNext())) {
    if (!f->HasTexture()) continue;
    f->BackUp();
    if (CrErrorSet()) return;
    if (!f->texCoords) CrInternalErrorAt("CrMMeshObjSl", 216);
    double* uv = f->texCoords->uv;
    std::swap(uv[0], uv[2]);
    std::swap(uv[1], uv[3]);
  }
  MarkShapeChanged();
}

// ---- queries over the elements ----

bool CrMMeshObj::IsClosed() const {
  for (const CrMElement* e = lines_->First(); e; e = CrNextAsking(e)) {
    const CrMLine* line = static_cast<const CrMLine*>(e);
    if (line->GetLinkFace()) continue;
    if (!line->faceAB || !line->faceBA) return false;
  }
  return true;
}

namespace {

// The check's walks go over every element and from each round its neighbours, cells met one
// after the other through links: on meshes larger than the caches each is a wait. Each walk
// asks for the first cells an element's check reads some elements ahead, in two stages: the
// links of the farther element, then what they lead to for the nearer one; each stage reads
// only cells an earlier one asked for (or the walk itself has read).
constexpr int32_t kCheckFarAhead = 8;
constexpr int32_t kCheckNearAhead = 4;

}  // namespace

void CrMMeshObj::VerifyMesh(int32_t level) {
  {
    // A vertex's check walks round its lines from the first.
    CrMElementAhead far(vertices_->First(), kCheckFarAhead);
    CrMElementAhead near(vertices_->First(), kCheckNearAhead);
    for (const CrMElement* e = vertices_->First(); e; e = CrNextAsking(e)) {
      if (const CrMVertex* v = far.Take<CrMVertex>()) CrPrefetchCell(v->firstLine);
      if (const CrMVertex* v = near.Take<CrMVertex>(); v && v->firstLine) CrPrefetchCell(v->StepFrom(v->firstLine));
      static_cast<const CrMVertex*>(e)->CheckConsistency(level);
    }
  }
  {
    // A line's check reads its ends and its wings, and walks round one end.
    CrMElementAhead far(lines_->First(), kCheckFarAhead);
    for (const CrMElement* e = lines_->First(); e; e = CrNextAsking(e)) {
      if (const CrMLine* l = far.Take<CrMLine>()) {
        CrPrefetchCell(l->endA);
        CrPrefetchCell(l->endB);
        for (const CrMLine* w : {l->wingBeforeA, l->wingAfterA, l->wingBeforeB, l->wingAfterB})
          if (w != l) CrPrefetchCell(w);
      }
      static_cast<const CrMLine*>(e)->Verify(level);
    }
  }
  {
    // A face's check reads its sides and corners, and walks round each corner.
    CrMElementAhead far(faces_->First(), kCheckFarAhead);
    CrMElementAhead near(faces_->First(), kCheckNearAhead);
    for (const CrMElement* e = faces_->First(); e; e = CrNextAsking(e)) {
      if (const CrMFace* f = far.Take<CrMFace>()) CrPrefetchCell(f->firstLine);
      if (const CrMFace* f = near.Take<CrMFace>()) {
        if (const CrMLine* first = f->firstLine) {
          CrPrefetchCell(first->endA);
          CrPrefetchCell(first->endB);
          CrPrefetchCell(first->faceAB == f ? first->wingAfterB : first->wingAfterA);
        }
      }
      static_cast<const CrMFace*>(e)->Verify(level);
    }
  }

  // A cached "none" must hold: a selection the cache hides is lost to every command that
  // asks it. A cached "some" that no longer holds (the selected elements were deleted)
  // only costs a walk that finds nothing.
  auto anySelected = [](const auto* list) {
    using Element = std::remove_pointer_t<decltype(list->First())>;
    for (const CrMElement* e = list->First(); e; e = CrNextAsking(e))
      if (static_cast<const Element*>(e)->flags & Element::kSelected) return 1;
    return 0;
  };
  if (selectionCache_[0] == 0 && anySelected(vertices_)) CrInternalErrorAt(kSource, kReportVertexSelectionCache);
  if (selectionCache_[1] == 0 && anySelected(lines_)) CrInternalErrorAt(kSource, kReportLineSelectionCache);

  // Every group of the list takes the first mark; a group reached from an element or as a
  // parent must carry it (or the second, once reached), else it is not this mesh's.
  const int32_t listed = TakeFreshMark();
  const int32_t reached = TakeFreshMark();
  for (CrMElement* e = groups_->First(); e; e = e->next) e->SetId(listed);
  auto reach = [&](CrMGroup* group) {
    if (!group) return;
    if (group->GetId() != listed && group->GetId() != reached) CrInternalErrorAt(kSource, kReportForeignGroup);
    group->SetId(reached);
  };
  for (CrMElement* e = groups_->First(); e; e = e->next) reach(static_cast<CrMGroup*>(e)->GetParent());
  for (CrMElement* e = vertices_->First(); e; e = CrNextAsking(e)) reach(static_cast<CrMVertex*>(e)->group);
  for (CrMElement* e = lines_->First(); e; e = CrNextAsking(e)) reach(static_cast<CrMLine*>(e)->group);
}

bool CrMMeshObj::OwnsElement(const CrMVertex* vertex, const CrMLine* line, const CrMFace* face) const {
  if (vertex) return vertices_->Contains(vertex);
  if (line) return lines_->Contains(line);
  return face && faces_->Contains(face);
}

void CrMMeshObj::MergeMesh(CrMMeshObj* other, const CrMatrix* m, CrMPtrArray<CrMFace>* thisFaces,
                           CrMPtrArray<CrMFace>* otherFaces) {
  if (!other || other == this) return;
  if (other->revision_ > revision_) revision_ = other->revision_;
  bool appended = true;
  if (thisFaces) CrForEachElement(faces_, [&](CrMFace* f) { appended = appended && thisFaces->AddOrFail(f); });
  if (otherFaces && appended)
    CrForEachElement(other->faces_, [&](CrMFace* f) { appended = appended && otherFaces->AddOrFail(f); });
  if (!appended) return;
  // Whether a vertex of the other mesh is held on the mirror plane is seen on the walk that
  // moves them, and for this mesh's vertices on the walk that splices the lists.
  bool otherOnPlane = false;
  CrForEachElement(other->vertices_, [&](CrMVertex* v) {
    CrVec3 moved;
    CrTransformPoint(m, &v->position, &moved);
    v->SetPosition(moved);
    v->SetRemovedList(removedVertices_);
    otherOnPlane = otherOnPlane || (v->flags & CrMVertex::kOnMirrorPlane);
  });
  CrForEachElement(other->lines_, [&](CrMLine* l) { l->SetRemovedList(removedLines_); });
  // Corner vectors are normals: they turn with the transposed inverse of m and keep
  // their length.
  CrMatrix inverse;
  CrMatInverse(m, &inverse);
  const double* q = inverse.m;
  CrForEachElement(other->faces_, [&](CrMFace* f) {
    f->SetRemovedList(removedFaces_);
    if (!f->Work().cornerVectors) return;
    for (CrVec3& n : f->Work().cornerVectors->vectors) {
      const double length = CrVecLength(&n);
      CrVec3 turned = {n.x * q[0] + n.y * q[1] + n.z * q[2], n.x * q[4] + n.y * q[5] + n.z * q[6],
                       n.x * q[8] + n.y * q[9] + n.z * q[10]};
      const double turnedLength = CrVecLength(&turned);
      if (length == 0.0 || !(turnedLength > 0.0) || !std::isfinite(turnedLength)) continue;
      CrVecScale(&turned, length / turnedLength, &n);
    }
  });
  CrForEachElement(other->shaders_, [&](CrMShader* s) { s->SetRemovedList(removedShaders_); });
  CrForEachElement(other->groups_, [&](CrMGroup* g) { g->SetRemovedList(removedGroups_); });
  // The morph targets come along: each keeps its vertices (now this mesh's) and places
  // its shapes through m after its own transform.
  other->PreMultiplyMorphs(m);
  DeleteSharedMorphs(other);
  bool onPlane = otherOnPlane;
  vertices_->Splice(*other->vertices_,
                    [&](const CrMVertex* v) { onPlane = onPlane || (v->flags & CrMVertex::kOnMirrorPlane); });
  lines_->Splice(*other->lines_);
  faces_->Splice(*other->faces_);
  shaders_->Splice(*other->shaders_);
  groups_->Splice(*other->groups_);
  morphSets_.Splice(other->morphSets_);
  SetMirrored(onPlane ? 1 : 0);
  MarkShapeChanged();
}

// ---- mirror partners across a merge ----

void CrMMeshObj::ClearVertexScratchLinks() {
  CrForEachElement(vertices_, [](CrMVertex* v) { v->ClearScratchLink(); });
}

void CrMMeshObj::LinkVerticesToCopy(CrMMeshObj* copy) {
  CrMVertex* mine = vertices_->First();
  CrMVertex* theirs = copy ? copy->vertices_->First() : nullptr;
  for (; mine && theirs; mine = static_cast<CrMVertex*>(mine->next), theirs = static_cast<CrMVertex*>(theirs->next)) {
    mine->EditWork().scratchLink = theirs;
    // Partners as the source has them, whichever mesh they lie in; RemapMirrorPartners
    // carries them over once every source has its copy.
    theirs->mirrorPartner = mine->mirrorPartner;
  }
}

void CrMMeshObj::LinkMirrorBackRefs() {
  CrForEachElement(vertices_, [](CrMVertex* v) {
    if (v->Work().scratchLink) v->Work().scratchLink->EditWork().scratchLink = v;
  });
}

void CrMMeshObj::RemapMirrorPartners() {
  CrForEachElement(vertices_, [](CrMVertex* v) {
    if (v->mirrorPartner && v->mirrorPartner->Work().scratchLink)
      v->mirrorPartner = v->mirrorPartner->Work().scratchLink;
  });
}

void CrMMeshObj::DropForeignMirrorPartners() {
  TouchRevision();
  const int32_t mark = GetRevision();
  TouchRevision();
  CrForEachElement(vertices_, [&](CrMVertex* v) { v->id = mark; });
  CrForEachElement(vertices_, [&](CrMVertex* v) {
    if (v->mirrorPartner && v->mirrorPartner->id != mark) v->mirrorPartner = nullptr;
  });
}
