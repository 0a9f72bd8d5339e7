// Shrinking a mesh: collapsing a line so that its ends become one vertex, merging two
// vertices, and the touches that put a neighbourhood into the open edit step before it
// changes.
//
// Names used for a line L from A to B (see CrMLine.h for the winged edge):
//   face 1 = L->faceAB (runs A to B), face 2 = L->faceBA (runs B to A);
//   wing A1 = wingBeforeA and wing B1 = wingAfterB, the other sides of face 1;
//   wing A2 = wingAfterA and wing B2 = wingBeforeB, the other sides of face 2.
// The walk round A runs L, A1, ..., A2 and the walk round B runs L, B2, ..., B1. Triangle
// 1 is present when A1 and B1 meet at a third corner, triangle 2 when A2 and B2 do.
//
// Before a collapse changes anything it is checked to keep the surface sound: no two
// faces on the same three vertices, no line with more than two faces, no face with a
// repeated corner. A refused collapse changes nothing.
#include <cmath>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"

namespace {

constexpr const char* kSource = "CrMMeshObjPr";

// Texture coordinates closer than this are one value.
constexpr double kUvTolerance = 1e-8;

struct Wings {
  CrMLine* a1;
  CrMLine* b1;
  CrMLine* a2;
  CrMLine* b2;
  bool t1;  // wings A1 and B1 meet at a third corner
  bool t2;
};

Wings WingsOf(const CrMLine* l) {
  Wings w{l->wingBeforeA, l->wingAfterB, l->wingAfterA, l->wingBeforeB, false, false};
  w.t1 = w.a1->OtherEnd(l->endA) == w.b1->OtherEnd(l->endB);
  w.t2 = w.a2->OtherEnd(l->endA) == w.b2->OtherEnd(l->endB);
  return w;
}

// The face of each wing on its side away from L.
CrMFace* BeyondA1(const Wings& w, const CrMVertex* a) { return w.a1->FaceAt(a); }
CrMFace* BeyondA2(const Wings& w, const CrMVertex* a) { return w.a2->OtherFaceAt(a); }
CrMFace* BeyondB1(const Wings& w, const CrMVertex* b) { return w.b1->OtherFaceAt(b); }
CrMFace* BeyondB2(const Wings& w, const CrMVertex* b) { return w.b2->FaceAt(b); }

// Both triangles and their neighbours close a cap: the faces beyond B1 and B2 are one
// face, and so are those beyond A1 and A2.
bool ClosesCap(const CrMLine* l, const Wings& w) {
  if (!w.t1 || !w.t2) return false;
  CrMFace* beyondB = BeyondB1(w, l->endB);
  CrMFace* beyondA = BeyondA1(w, l->endA);
  return beyondB && beyondB == BeyondB2(w, l->endB) && beyondA && beyondA == BeyondA2(w, l->endA);
}

// The far ends of the lines round v, when its walk comes back to its first line within
// kMax lines; false (the caller then asks each vertex itself) otherwise.
struct Neighbours {
  static constexpr int32_t kMax = 32;
  const CrMVertex* ends[kMax];
  int32_t count = 0;
  bool Gather(const CrMVertex* v) {
    CrMLine* const first = v->firstLine;
    if (!first) return true;
    for (CrMLine* e = first; count < kMax;) {
      CrMLine* next = v->StepFrom(e);
      if (!next) return false;
      ends[count++] = e->OtherEnd(v);
      if (next == first) return true;
      e = next;
    }
    return false;
  }
  bool Contains(const CrMVertex* v) const {
    for (int32_t i = 0; i < count; ++i)
      if (ends[i] == v) return true;
    return false;
  }
};

// Walks the lines round B from wing B2 until L, passing over the wings of the triangles
// present; the first line whose far end is joined to A goes into *around and the line
// joining them into *joining. False when there is none.
bool FindJoinedNeighbour(const CrMLine* l, const Wings& w, CrMLine** around, CrMLine** joining) {
  CrMVertex* a = l->endA;
  CrMVertex* b = l->endB;
  // A's neighbours, read once: a vertex round B is joined to A exactly when it is one of
  // them (and not A itself), so that only a vertex that is joined walks its own lines.
  Neighbours nearA;
  const bool known = nearA.Gather(a);
  CrMLine* e = w.b2;
  for (int64_t budget = int64_t{b->lineCount} + 1; e != l; e = e->FacePredecessorAt(b)) {
    if (--budget < 0 || !e->HasEnd(b)) {
      CrSetError(kCrErrDamaged);
      return false;
    }
    if ((e == w.b2 && w.t2) || (e == w.b1 && w.t1)) continue;
    const CrMVertex* far = e->OtherEnd(b);
    if (known && (far == a || !nearA.Contains(far))) continue;
    if (CrMLine* j = far->FindLineTo(a)) {
      *around = e;
      *joining = j;
      return true;
    }
  }
  return false;
}

// A faceless line collapsing with dissolve's lines moving to the other end: no line with
// a face may meet a line it would double (it could not be removed, and its faces would
// sit on lines that other faces hold).
bool FacelessMoveIsSound(const CrMLine* l, const CrMVertex* dissolve) {
  const CrMVertex* survivor = l->OtherEnd(dissolve);
  bool sound = true;
  dissolve->ForEachLine([&](CrMLine* e, CrMLine*) {
    if (e == l) return true;
    CrMLine* twin = e->OtherEnd(dissolve)->FindLineTo(survivor);
    if (twin && (e->HasFace() || twin->HasFace())) sound = false;
    return sound;
  });
  return sound && !CrFailed();
}

}  // namespace

// ---- touches ----

int32_t TouchVertexStar(CrMMeshObj& mesh, CrMVertex* v) {
  v->Backup();
  if (CrFailed()) return CrErrorState();
  v->ForEachLine([&](CrMLine* e, CrMLine*) {
    e->BackUp();
    if (CrFailed()) return false;
    if (CrMFace* f = e->FaceAt(v)) {
      f->BackUp();
      CrMLine* sides[3];
      CrMVertex* corners[3];
      f->GetLines(sides);
      f->GetVertices(corners);
      for (int32_t i = 0; i < 3 && !CrFailed(); ++i) {
        sides[i]->BackUp();
        corners[i]->Backup();
      }
      return !CrFailed();
    }
    CrMVertex* far = e->OtherEnd(v);
    far->Backup();
    if (CrFailed()) return false;
    far->ForEachLine([&](CrMLine* g, CrMLine*) {
      g->BackUp();
      return !CrFailed();
    });
    return !CrFailed();
  });
  return CrErrorState();
}

int32_t TouchRingStars(CrMMeshObj& mesh, CrMVertex* v) {
  v->ForEachInRing([&](CrMVertex* m) { return TouchVertexStar(mesh, m) != kCrStateFailed; });
  return CrErrorState();
}

void TouchForCollapse(CrMMeshObj& mesh, CrMLine* line) {
  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  if (CrFailed()) return;
  for (CrMLine* t : twins) {
    CrMVertex* const stars[] = {t->endA,
                                t->endB,
                                t->wingAfterB->OtherEnd(t->endB),
                                t->wingBeforeB->OtherEnd(t->endB),
                                t->wingBeforeA->OtherEnd(t->endA),
                                t->wingAfterA->OtherEnd(t->endA)};
    for (CrMVertex* v : stars)
      if (TouchRingStars(mesh, v) == kCrStateFailed) return;
  }
}

void TouchFace(CrMMeshObj& mesh, CrMFace* face) {
  face->BackUp();
  CrMLine* sides[3];
  CrMVertex* corners[3];
  face->GetLines(sides);
  face->GetVertices(corners);
  for (CrMLine* s : sides) {
    for (CrMLine* e : {s, s->wingBeforeA, s->wingAfterA, s->wingAfterB, s->wingBeforeB}) {
      e->BackUp();
      if (CrFailed()) return;
    }
  }
  for (CrMVertex* c : corners) {
    c->Backup();
    if (CrFailed()) return;
  }
}

void TouchLineFaces(CrMMeshObj& mesh, CrMLine* line) {
  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  if (CrFailed()) return;
  for (CrMLine* t : twins) {
    for (CrMFace* f : {t->faceAB, t->faceBA}) {
      if (!f) continue;
      f->BackUp();
      CrMLine* sides[3];
      CrMVertex* corners[3];
      f->GetLines(sides);
      f->GetVertices(corners);
      for (int32_t i = 0; i < 3; ++i) {
        sides[i]->BackUp();
        corners[i]->Backup();
      }
      if (CrFailed()) return;
    }
    for (CrMLine* e : {t, t->wingBeforeA, t->wingAfterA, t->wingAfterB, t->wingBeforeB}) {
      e->BackUp();
      if (CrFailed()) return;
    }
  }
}

// ---- tests before a collapse ----

bool CanCollapseLine(CrMMeshObj& mesh, CrMLine* line) {
  if (!line->HasFace()) {
    // Either end may be the one that dissolves.
    return FacelessMoveIsSound(line, line->endB) && FacelessMoveIsSound(line, line->endA);
  }
  const Wings w = WingsOf(line);
  if (w.a1 == w.a2 && w.b1 == w.b2) return true;
  if (ClosesCap(line, w)) return false;
  if (w.b2 == line) return true;
  CrMLine* around = nullptr;
  CrMLine* joining = nullptr;
  return !FindJoinedNeighbour(line, w, &around, &joining) && !CrFailed();
}

bool CanCollapseRings(CrMMeshObj& mesh, CrMLine* line) {
  CrMVertex* a = line->endA;
  CrMVertex* b = line->endB;
  if (a->ringNext == a && b->ringNext == b) return true;

  // Marks go into id words that are given back at the end, and the stamp is set back.
  struct Saved {
    CrMElement* element;
    int32_t id;
  };
  CrMArray<Saved> saved;
  const int32_t stamp = mesh.GetRevision();
  mesh.TouchRevision();
  const int32_t mark = mesh.GetRevision();
  auto markOne = [&](CrMElement* e) {
    if (e->id == mark) return true;
    if (!saved.AddOrFail({e, e->id})) return false;
    e->id = mark;
    return true;
  };
  auto restore = [&]() {
    for (int32_t i = saved.Count() - 1; i >= 0; --i) saved[i].element->id = saved[i].id;
    mesh.SetRevision(stamp);
  };

  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  bool sound = !CrFailed();
  for (CrMLine* t : twins) {
    for (CrMFace* f : {t->faceAB, t->faceBA})
      if (sound && f) sound = markOne(f);
  }
  // Oppposite a vertex of a face: the side joining the other two corners.
  auto oppositeSide = [](CrMFace* f, const CrMVertex* v, int lineNo) {
    CrMVertex* corners[3];
    CrMLine* sides[3];
    f->GetVertices(corners);
    f->GetLines(sides);
    for (int32_t i = 0; i < 3; ++i)
      if (corners[i] == v) return sides[(i + 1) % 3];
    CrInternalErrorAt(kSource, lineNo);
  };
  if (sound) {
    a->ForEachInRing([&](CrMVertex* m) {
      m->ForEachLine([&](CrMLine* e, CrMLine*) {
        if (e->faceAB && e->faceBA && e->faceAB->id != mark && e->faceBA->id != mark) {
          CrMVertex* far = e->OtherEnd(m);
          if (far->id != mark) far->ForEachInRing([&](CrMVertex* r) { return sound = markOne(r); });
        }
        if (sound) {
          if (CrMFace* f = e->FaceAt(m)) {
            CrMLine* side = oppositeSide(f, m, 872);
            if (side->id != mark) {
              CrMPtrArray<CrMLine> sideTwins;
              side->CollectTwinLines(&sideTwins);
              sound = !CrFailed();
              for (CrMLine* s : sideTwins)
                if (sound) sound = markOne(s);
            }
          }
        }
        return sound;
      });
      return sound;
    });
  }
  if (!sound) {
    restore();
    return false;
  }
  bool canCollapse = true;
  b->ForEachInRing([&](CrMVertex* m) {
    m->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (e->faceAB && e->faceBA && e->faceAB->id != mark && e->faceBA->id != mark && e->OtherEnd(m)->id == mark)
        canCollapse = false;
      if (canCollapse) {
        if (CrMFace* f = e->FaceAt(m))
          if (oppositeSide(f, m, 935)->id == mark) canCollapse = false;
      }
      return canCollapse;
    });
    return canCollapse;
  });
  restore();
  return canCollapse && !CrFailed();
}

// ---- collapsing ----

bool CollapseLine(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve, CrMVertex** survivor, CrMLine** wing1,
                  CrMLine** wing2) {
  if (survivor) *survivor = nullptr;
  if (!CanCollapseRings(mesh, line)) return false;
  CrMPtrArray<CrMLine> twins;
  CrMPtrArray<CrMVertex> rings;
  line->CollectTwinLines(&twins);
  line->endA->CollectRing(&rings);
  line->endB->CollectRing(&rings);
  if (CrFailed()) return false;
  if (twins.Count() == 1) return CollapseSingleLine(mesh, line, dissolve, survivor, wing1, wing2);

  for (CrMLine* t : twins) {
    if (!CanCollapseLine(mesh, t)) {
      if (!CrFailed() && !t->HasFace()) CrSetNotice(kCrNoticeDeclined);
      return false;
    }
  }
  for (CrMLine* t : twins) {
    if (!CrIsLiveElement(t)) continue;
    CrMVertex* chosen = t->endB;
    if (dissolve && t->endA->RingContains(dissolve)) chosen = dissolve;
    const bool own = t == line;
    const bool done =
        CollapseSingleLine(mesh, t, chosen, own ? survivor : nullptr, own ? wing1 : nullptr, own ? wing2 : nullptr);
    if (CrFailed()) return false;
    if (!done) {
      CrSetError(kCrErrTwinCollapse);
      return false;
    }
  }

  // The remaining copies of both ends become one ring at one place.
  CrMVertex* first = nullptr;
  for (CrMVertex* v : rings) {
    if (!CrIsLiveElement(v)) continue;
    if (!first)
      first = v;
    else
      first->JoinRing(v);
  }
  if (!first) return true;
  first->SetRingPosition(first->position);
  first->SpreadMirrorFlag();
  CrMVertex* kept = CleanVertexRing(mesh, first);
  if (CrFailed()) return false;
  RemoveVertexLines(mesh, kept);
  return !CrFailed();
}

bool CollapseSingleLine(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve, CrMVertex** survivor, CrMLine** wing1,
                        CrMLine** wing2) {
  if (line->HasFace()) return CollapseFacedLine(mesh, line, dissolve, survivor, wing1, wing2);
  CrMVertex* going = dissolve == line->endA ? line->endA : line->endB;
  if (!FacelessMoveIsSound(line, going)) {
    if (!CrFailed()) CrSetNotice(kCrNoticeDeclined);
    if (survivor) *survivor = nullptr;
    return false;
  }
  CollapseFacelessLine(mesh, line, dissolve, survivor);
  if (wing1) *wing1 = nullptr;
  if (wing2) *wing2 = nullptr;
  return true;
}

void CollapseFacelessLine(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve, CrMVertex** survivor) {
  CrMVertex* going = dissolve == line->endA ? line->endA : line->endB;
  CrMVertex* staying = line->OtherEnd(going);
  if (survivor) *survivor = nullptr;
  if (line->HasFace() || !FacelessMoveIsSound(line, going)) {
    if (!CrFailed()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  // The dissolving end's lines in walk order from the one after the line: moved one by
  // one into the faceless wedge after the line at the survivor, they keep their order.
  CrMPtrArray<CrMLine> moving;
  for (CrMLine* e = line->FacePredecessorAt(going); e != line; e = e->FacePredecessorAt(going)) {
    if (!e->HasEnd(going) || moving.Count() >= going->lineCount) {
      CrSetError(kCrErrDamaged);
      return;
    }
    if (!moving.AddOrFail(e)) return;
  }
  staying->firstLine = line;
  for (CrMLine* e : moving) {
    MoveLineEnd(mesh, going, e, staying);
    if (CrFailed()) return;
  }
  line->Remove(CrLoneVertex::kRemoveWithPartner);
  if (survivor) *survivor = staying;
}

bool CollectSharedUVs(CrMMeshObj& mesh, CrMVertex* v1, CrMVertex* v2, CrMPtrArray<CrMShader>* materials,
                      CrMDoubleArray* u, CrMDoubleArray* v) {
  struct Entry {
    CrMShader* shader;
    double u, v;
  };
  // Per vertex: one value per material, false when a material has two.
  auto gather = [](CrMVertex* vertex, CrMArray<Entry>* entries) {
    bool single = true;
    vertex->ForEachLine([&](CrMLine* e, CrMLine*) {
      CrMFace* f = e->FaceAt(vertex);
      if (!f || !f->HasTexture()) return true;
      double fu = 0.0, fv = 0.0;
      vertex->GetUVInFace(f, &fu, &fv);
      for (const Entry& known : *entries) {
        if (known.shader != f->shader) continue;
        if (std::fabs(known.u - fu) >= kUvTolerance || std::fabs(known.v - fv) >= kUvTolerance) single = false;
        return single;
      }
      return entries->AddOrFail({f->shader, fu, fv});
    });
    return single && !CrFailed();
  };
  CrMArray<Entry> first, second;
  if (!gather(v1, &first) || !gather(v2, &second)) return false;
  if (first.IsEmpty() || second.IsEmpty()) return false;
  for (const Entry& e : first) {
    bool shared = false;
    for (const Entry& o : second) shared = shared || o.shader == e.shader;
    if (!shared) continue;
    if (!materials->AddOrFail(e.shader) || !u->AddOrFail(e.u) || !v->AddOrFail(e.v)) return false;
  }
  return !materials->IsEmpty();
}

void ApplyVertexUVs(CrMMeshObj& mesh, CrMVertex* vertex, const CrMPtrArray<CrMShader>* materials,
                    const CrMDoubleArray* u, const CrMDoubleArray* v) {
  vertex->ForEachLine([&](CrMLine* e, CrMLine*) {
    CrMFace* f = e->FaceAt(vertex);
    if (!f || !f->HasTexture()) return true;
    const int32_t i = materials->IndexOf(f->shader);
    if (i >= 0) vertex->SetUVInFace(f, (*u)[i], (*v)[i]);
    return true;
  });
}

bool CollapseFacedLine(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve, CrMVertex** survivor, CrMLine** wing1,
                       CrMLine** wing2) {
  auto report = [&](CrMVertex* s, CrMLine* l1, CrMLine* l2) {
    if (survivor) *survivor = s;
    if (wing1) *wing1 = l1;
    if (wing2) *wing2 = l2;
  };
  CrMVertex* a = line->endA;
  CrMVertex* b = line->endB;
  const Wings w = WingsOf(line);

  if (w.a1 == w.a2 && w.b1 == w.b2) {
    // Two triangles sharing all their sides: both go, their lines stay.
    for (CrMFace* f : {line->faceAB, line->faceBA})
      if (f) f->Remove(CrLoneLine::kKeep);
    report(nullptr, nullptr, nullptr);
    return true;
  }
  if (ClosesCap(line, w)) {
    report(nullptr, nullptr, nullptr);
    return false;
  }
  {
    CrMLine* around = nullptr;
    CrMLine* joining = nullptr;
    if (FindJoinedNeighbour(line, w, &around, &joining)) {
      report(nullptr, around, joining);
      return false;
    }
    if (CrFailed()) return false;
  }

  // The texture coordinates the survivor should keep, read before anything changes.
  CrMPtrArray<CrMShader> uvShaders;
  CrMDoubleArray us, vs;
  const bool keepUVs = dissolve == a ? CollectSharedUVs(mesh, b, a, &uvShaders, &us, &vs)
                                     : CollectSharedUVs(mesh, a, b, &uvShaders, &us, &vs);
  if (CrFailed()) return false;

  CrVec3 place;
  if (dissolve == a)
    place = b->position;
  else if (dissolve == b)
    place = a->position;
  else
    place = {(a->position.x + b->position.x) * 0.5, (a->position.y + b->position.y) * 0.5,
             (a->position.z + b->position.z) * 0.5};

  if (w.t1) w.b1->MergeAttributes(w.a1);
  if (w.t2) w.b2->MergeAttributes(w.a2);
  if (mesh.GetFaceOpScale() > 0.0) {
    if (w.t1) {
      w.a1->flags &= ~CrMLine::kQuadDiagonal;
      w.b1->flags &= ~CrMLine::kQuadDiagonal;
    }
    if (w.t2) {
      w.a2->flags &= ~CrMLine::kQuadDiagonal;
      w.b2->flags &= ~CrMLine::kQuadDiagonal;
    }
  }
  b->MergeAttributes(a);

  // B's remaining lines in walk order: from the one after L, without the wings that
  // merge into A's.
  CrMPtrArray<CrMLine> chain;
  for (CrMLine* e = w.b2; e != line; e = e->FacePredecessorAt(b)) {
    if (!e->HasEnd(b) || chain.Count() >= b->lineCount) {
      CrSetError(kCrErrDamaged);
      return false;
    }
    if ((e == w.b2 && w.t2) || (e == w.b1 && w.t1)) continue;
    if (!chain.AddOrFail(e)) return false;
  }

  for (CrMFace* f : {line->faceAB, line->faceBA})
    if (f) f->Remove(CrLoneLine::kKeep);
  line->Remove(CrLoneVertex::kKeep);

  // A triangle's wing at B merges into the wing at A: the face beyond it moves over.
  auto mergeWing = [&](CrMLine* fromB, CrMLine* intoA, bool first) {
    CrMFace* beyond = first ? fromB->OtherFaceAt(b) : fromB->FaceAt(b);
    if (first) {
      if (intoA->endA == a)
        intoA->faceBA = beyond;
      else
        intoA->faceAB = beyond;
    } else {
      if (intoA->endA == a)
        intoA->faceAB = beyond;
      else
        intoA->faceBA = beyond;
    }
    if (beyond && beyond->firstLine == fromB) beyond->firstLine = intoA;
    fromB->faceAB = fromB->faceBA = nullptr;
    fromB->Remove(CrLoneVertex::kRemove);
  };
  if (w.t1) mergeWing(w.b1, w.a1, true);
  if (w.t2 && CrIsLiveElement(w.b2)) mergeWing(w.b2, w.a2, false);

  if (!chain.IsEmpty()) {
    for (CrMLine* e : chain) {
      b->DetachLine(e, CrLoneVertex::kKeep);
      if (e->endA == b)
        e->endA = a;
      else if (e->endB == b)
        e->endB = a;
      else
        CrInternalErrorAt(kSource, 1524);
      a->firstLine = e;
      ++a->lineCount;
    }
    // The chain takes L's place in the walk round A: A2, chain, A1.
    CrMLine* chainFirst = chain[0];
    CrMLine* chainLast = chain[chain.Count() - 1];
    w.a2->SetFacePredecessorAt(a, chainFirst);
    chainFirst->SetFaceSuccessorAt(a, w.a2);
    chainLast->SetFacePredecessorAt(a, w.a1);
    w.a1->SetFaceSuccessorAt(a, chainLast);
  }
  if (CrIsLiveElement(b)) b->Remove();

  CrMVertex* kept = a;
  bool onlyWings = true;
  a->ForEachLine([&](CrMLine* e, CrMLine*) {
    onlyWings = e == w.a1 || e == w.a2;
    return onlyWings;
  });
  if (onlyWings && !w.a1->HasFace() && !w.a2->HasFace()) kept = nullptr;

  for (CrMLine* d : {w.a1, w.a2}) {
    if (!(d->flags & CrMLine::kQuadDiagonal)) continue;
    if (!d->faceAB || !d->faceBA || d->faceAB->shader != d->faceBA->shader)
      d->flags &= ~CrMLine::kQuadDiagonal;
    else if (d->faceAB->CountHiddenLines() > 1 || d->faceBA->CountHiddenLines() > 1)
      d->flags &= ~CrMLine::kQuadDiagonal;
  }
  if (keepUVs && kept) ApplyVertexUVs(mesh, a, &uvShaders, &us, &vs);

  CrMLine* out1 = w.a1;
  CrMLine* out2 = w.a2;
  if (!w.a1->HasFace()) {
    w.a1->Remove(CrLoneVertex::kRemove);
    out1 = nullptr;
  }
  if (w.a2 != w.a1 && !w.a2->HasFace()) {
    w.a2->Remove(CrLoneVertex::kRemove);
    out2 = nullptr;
  }
  if (w.a2 == w.a1 && !out1) out2 = nullptr;
  if (kept && CrIsLiveElement(kept)) {
    kept->SetPosition(place);
    SplitVertexAtGaps(mesh, kept, nullptr);
    if (CrFailed()) return false;
  } else {
    kept = nullptr;
  }
  report(kept, out1, out2);
  return true;
}

// ---- operations built on the collapse ----

int32_t CollapseShortestLineAt(CrMMeshObj& mesh, CrMVertex* v) {
  CrMLine* shortest = nullptr;
  double best = 0.0;
  v->ForEachLine([&](CrMLine* e, CrMLine*) {
    const double length = CrPointDistance(&e->endA->position, &e->endB->position);
    if (!shortest || length < best) {
      shortest = e;
      best = length;
    }
    return true;
  });
  if (!shortest || CrFailed()) return CrErrorState();
  TouchForCollapse(mesh, shortest);
  if (CrFailed()) return CrErrorState();
  CollapseLine(mesh, shortest, v, nullptr, nullptr, nullptr);
  return CrErrorState();
}

int32_t RemoveFaceKeepLines(CrMMeshObj& mesh, CrMFace* face) {
  CrMVertex* corners[3];
  face->GetVertices(corners);
  face->Remove(CrLoneLine::kKeep);
  for (CrMVertex* c : corners) {
    if (!CrIsLiveElement(c)) continue;
    SplitVertexAtGaps(mesh, c, nullptr);
    if (CrFailed()) break;
  }
  return CrErrorState();
}

void MergeVertices(CrMMeshObj& mesh, CrMVertex* v1, CrMVertex* v2) {
  if (!CrIsLiveElement(v1) || !CrIsLiveElement(v2)) return;
  CrMLine* line = v1->FindLineBetweenRings(v2);
  if (!line || CrFailed()) return;
  const CrVec3 place = v2->position;
  CrMVertex* dissolve = line->endA;
  TouchForCollapse(mesh, line);
  if (CrFailed()) return;
  CrMVertex* survivor = nullptr;
  if (CollapseLine(mesh, line, dissolve, &survivor, nullptr, nullptr)) {
    if (survivor && CrIsLiveElement(survivor)) survivor->SetRingPosition(place);
    return;
  }
  // A refusal for a reason the collapse's own tests give drops the faceless line that
  // joined the two; one that records a notice leaves the mesh as it was.
  if (!CrErrorSet() && CrIsLiveElement(line) && !line->HasFace()) line->Remove(CrLoneVertex::kRemoveWithPartner);
}
