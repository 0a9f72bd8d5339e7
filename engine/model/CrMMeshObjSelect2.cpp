// The repairs the mesh reader runs once a mesh record has been read, the texture
// coordinates of a quad's two halves, and the selection walks over the winged edges
// (loops, rings, silhouettes, cycles).
#include <cmath>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrOSUtils.h"
#include "engine/base/CrMUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"

namespace {

// A difference of texture coordinates below this is taken as none.
constexpr double kUvTolerance = 1e-8;

CrMFace* OtherFace(const CrMLine* line, const CrMFace* face) {
  return line->faceAB == face ? line->faceBA : line->faceAB;
}

bool ShareCorner(const CrMLine* a, const CrMLine* b) {
  return a->endA == b->endA || a->endA == b->endB || a->endB == b->endA || a->endB == b->endB;
}

// Which of face's corners is vertex, -1 when none.
int32_t CornerOf(const CrMFace* face, const CrMVertex* vertex) {
  CrMVertex* corners[3];
  face->GetVertices(corners);
  for (int32_t i = 0; i < 3; ++i)
    if (corners[i] == vertex) return i;
  return -1;
}

double Distance2(const CrVec3& a, const CrVec3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void CrMMeshObj::AlignQuadPartnerUVs(CrMFace* face) {
  CrMLine* sides[3];
  face->GetLines(sides);
  int32_t s = -1;
  for (int32_t i = 0; i < 3; ++i)
    if (sides[i]->flags & CrMLine::kQuadDiagonal) s = i;
  if (s < 0) return;
  CrMLine* diagonal = sides[s];
  CrMFace* partner = OtherFace(diagonal, face);
  if (!partner || partner == face) return;

  // The quad's four outer sides in turn: this face's two after the diagonal, then the
  // partner's two after it. A quad whose halves do not make such a ring (a file's
  // damage, or an edit that left a stale diagonal flag) is passed over: its coordinates
  // stay as they were read.
  CrMLine* other[3];
  partner->GetLines(other);
  int32_t t = -1;
  for (int32_t i = 0; i < 3; ++i)
    if (other[i] == diagonal) t = i;
  if (t < 0) return;
  CrMLine* const outer[4] = {sides[(s + 1) % 3], sides[(s + 2) % 3], other[(t + 1) % 3], other[(t + 2) % 3]};
  for (int32_t i = 0; i < 4; ++i)
    if (!ShareCorner(outer[i], outer[(i + 1) % 4])) return;

  // The corner both halves meet at: this face's corner after the diagonal, an end of it.
  CrMVertex* corners[3];
  face->GetVertices(corners);
  CrMVertex* reference = corners[(s + 1) % 3];
  const int32_t here = (s + 1) % 3;
  const int32_t there = CornerOf(partner, reference);
  if (here < 0 || there < 0 || !face->texCoords || !partner->texCoords) return;

  // The diagonal's other end: the partner moves only by an offset the halves share at
  // both ends, a texture wrap. Halves that meet at one end and not at the other were
  // drawn that way; shifting them would move the other half at its own reference next,
  // and every read and save would carry the coordinates further off.
  CrMVertex* far = diagonal->endA == reference ? diagonal->endB : diagonal->endA;
  const int32_t farHere = CornerOf(face, far), farThere = CornerOf(partner, far);
  if (farHere < 0 || farThere < 0) return;

  double* mine = face->texCoords->uv;
  double* theirs = partner->texCoords->uv;
  const double du = mine[2 * here] - theirs[2 * there];
  const double dv = mine[2 * here + 1] - theirs[2 * there + 1];
  const double farDu = mine[2 * farHere] - theirs[2 * farThere];
  const double farDv = mine[2 * farHere + 1] - theirs[2 * farThere + 1];
  if (std::fabs(du) > kUvTolerance && std::fabs(du - farDu) <= kUvTolerance)
    for (int32_t i = 0; i < 3; ++i) theirs[2 * i] += du;
  if (std::fabs(dv) > kUvTolerance && std::fabs(dv - farDv) <= kUvTolerance)
    for (int32_t i = 0; i < 3; ++i) theirs[2 * i + 1] += dv;
}

namespace {

// The ring and diagonal repairs of FixUpAfterRead over the vertices and lines in list
// order: the live lists, or the reader's arrays of them.
template <class Vertices, class Lines>
void FixUpRingsAndDiagonals(const Vertices& vertices, const Lines& lines) {
  // Two copies of one place joined by a line are no copies: the member joined to V leaves
  // V's ring and takes with it the members that stand nearer to it than to V.
  CrMPtrArray<CrMVertex> ring;
  for (CrMVertex* v : vertices) {
    if (v->ringNext == v) continue;  // a ring of one has no other member to be joined to
    CrMVertex* joined = nullptr;
    const bool closed = v->ForEachInRing([&](CrMVertex* m) {
      if (m != v && v->FindLineTo(m)) joined = m;
      return !joined;
    });
    if (!closed || CrFailed()) return;
    if (!joined) continue;
    joined->LeaveRing();
    ring.Clear();
    v->CollectRing(&ring);
    if (CrFailed()) return;
    for (CrMVertex* e : ring) {
      if (Distance2(e->position, joined->position) < Distance2(e->position, v->position)) {
        e->LeaveRing();
        joined->JoinRing(e);
        if (CrFailed()) return;
      }
    }
  }

  // A hidden diagonal with an open side has no quad to hide it in.
  for (CrMLine* l : lines)
    if ((l->flags & CrMLine::kQuadDiagonal) && (!l->faceAB || !l->faceBA)) l->flags &= ~CrMLine::kQuadDiagonal;
}

}  // namespace

void CrMMeshObj::FixUpAfterRead() {
  FixUpTexturedQuads();
  if (CrErrorSet()) return;
  FixUpRingsAndDiagonals(*vertices_, *lines_);
}

void CrMMeshObj::FixUpAfterRead(const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines) {
  FixUpTexturedQuads();
  if (CrErrorSet()) return;
  FixUpRingsAndDiagonals(vertices, lines);
}

void CrMMeshObj::FixUpTexturedQuads() {
  // The two halves of a textured quad must agree where they meet, or a texture that wraps
  // round would be drawn with a seam across the quad.
  // Faces take their materials from this mesh's list: without a material that draws a
  // texture, no face has one.
  bool anyTextured = false;
  for (const CrMShader* s : *shaders_) anyTextured = anyTextured || s->HasTextureToDraw();
  if (gEngine.textureSwitch != 0 && anyTextured) {
    for (CrMFace* f : *faces_)
      if (f->HasTexture()) AlignQuadPartnerUVs(f);
  }
}

// ---- selection walks and topology tests ----

namespace {

constexpr const char* kWalkSource = "CrMMeshObjSelect2";

// Face flag bit of a hidden face.
constexpr uint8_t kHiddenFace = 1;
// The virtual key code of Shift.
constexpr int32_t kShiftKey = 16;

int32_t NewMark(CrMMeshObj* mesh) {
  mesh->TouchRevision();
  const int32_t mark = mesh->GetRevision();
  mesh->TouchRevision();
  return mark;
}

bool LineSelected(const CrMLine* l) { return (l->flags & CrMLine::kSelected) != 0; }

// The cosine of the turn at p1 of the path p0, p1, p2 (both legs normalised).
double TurnCosine(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2) {
  CrVec3 d1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  CrVec3 d2 = {p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  CrVecNormalize(&d1);
  CrVecNormalize(&d2);
  return CrVecDot(&d1, &d2);
}

}  // namespace

void CrMMeshObj::InvertSelectionWithCopies() {
  for (CrMElement* e = vertices_->First(); e; e = e->next) static_cast<CrMVertex*>(e)->flags ^= CrMVertex::kSelected;
  for (CrMElement* e = lines_->First(); e; e = e->next) static_cast<CrMLine*>(e)->flags ^= CrMLine::kSelected;
  SyncQuadDiagonalSelection();
  SelectLineEnds();
  SelectCoincidentCopies();
  InvalidateSelectionCache();
}

void CrMMeshObj::SelectSilhouetteLines() {
  const bool shift = CrModifierKeyDown(kShiftKey);
  if (!shift) ClearSelection();
  for (CrMElement* e = lines_->First(); e; e = e->next) {
    CrMLine* l = static_cast<CrMLine*>(e);
    if (!l->faceAB || !l->faceBA) continue;
    if (l->faceAB->ProjectedOrientation() == l->faceBA->ProjectedOrientation()) continue;
    if (shift && LineSelected(l))
      l->flags &= ~CrMLine::kSelected;
    else
      l->flags |= CrMLine::kSelected;
  }
  SyncQuadDiagonalSelection();
  SelectLineEnds();
  SelectCoincidentCopies();
  InvalidateSelectionCache();
}

void CrMMeshObj::SelectLineLoop(int32_t mark, CrMLine* line, CrMVertex* v) {
  CrMLine* l = line;
  for (int64_t budget = int64_t{CrMLine::ExistingCount()} + 1; budget > 0; --budget) {
    CrMVertex* w = l->OtherEnd(v);
    if (l->id == mark && w->id == mark) return;
    l->id = mark;
    w->id = mark;
    l->flags |= CrMLine::kSelected;
    const bool open = !l->faceAB || !l->faceBA;
    int32_t creases = 0, plains = 0;
    CrMLine* lastCrease = nullptr;
    CrMLine* lastPlain = nullptr;
    bool bordered = false;
    CrMLine* e = l;
    for (int32_t steps = 0;; ++steps) {
      if (steps > w->lineCount || !e->HasEnd(w)) {
        CrSetError(kCrErrDamaged);
        return;
      }
      if (!(e->flags & CrMLine::kQuadDiagonal)) {
        if (e->IsCrease()) {
          ++creases;
          lastCrease = e;
        } else {
          ++plains;
          lastPlain = e;
        }
        if (!e->faceAB || !e->faceBA) bordered = true;
      }
      e = e->FaceSuccessorAt(w);
      if (e == l) break;
    }
    if (!open && bordered) return;
    const bool plain = !l->IsCrease();
    if (plain ? plains < 2 : creases < 2) return;
    CrMLine* next = nullptr;
    if (plain && plains == 2) {
      if (lastPlain == l) CrInternalErrorAt(kWalkSource, 2117);
      next = lastPlain;
    } else if (!plain && creases == 2) {
      if (lastCrease == l) CrInternalErrorAt(kWalkSource, 2123);
      next = lastCrease;
    } else {
      // The straightest continuation of the same kind.
      double best = 0.001;
      w->ForEachLine([&](CrMLine* c, CrMLine*) {
        if (c == l || (c->flags & CrMLine::kQuadDiagonal) || c->IsCrease() == plain) return true;
        const double turn = TurnCosine(v->position, w->position, c->OtherEnd(w)->position);
        if (turn > best) {
          best = turn;
          next = c;
        }
        return true;
      });
    }
    if (!next || CrFailed()) return;
    l = next;
    v = w;
  }
  CrSetError(kCrErrDamaged);
}

void CrMMeshObj::SelectLineRing(int32_t mark, CrMLine* line) {
  CrMPtrArray<CrMLine> pending;
  if (!pending.AddOrFail(line)) return;
  while (!pending.IsEmpty()) {
    CrMLine* l = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    if (l->id == mark) continue;
    l->flags |= CrMLine::kSelected;
    l->id = mark;
    for (CrMFace* f : {l->faceAB, l->faceBA}) {
      if (!f) continue;
      CrMFace* partner = nullptr;
      CrMLine* sides[5];
      CrMVertex* corners[4];
      if (CrGetFacePolygon(f, &partner, sides, corners, nullptr, nullptr, nullptr) != 4) continue;
      for (int32_t k = 0; k < 4; ++k) {
        if (sides[k] != l) continue;
        if (!pending.AddOrFail(sides[(k + 2) % 4])) return;
        break;
      }
    }
  }
}

void CrMMeshObj::ExtendLineSelection(int32_t mode) {
  const int32_t mark = NewMark(this);
  CrMPtrArray<CrMLine> selected;
  for (CrMElement* e = lines_->First(); e; e = e->next)
    if (LineSelected(static_cast<CrMLine*>(e)) && !selected.AddOrFail(static_cast<CrMLine*>(e))) return;
  for (CrMLine* l : selected) {
    if (mode < 10) {
      SelectLineRing(mark, l);
    } else {
      SelectLineLoop(mark, l, l->endA);
      if (CrFailed()) return;
      SelectLineLoop(mark, l, l->endB);
    }
    if (CrFailed()) return;
  }
  if (mode >= 10) {
    for (CrMElement* e = vertices_->First(); e; e = e->next) {
      CrMVertex* v = static_cast<CrMVertex*>(e);
      if (!(v->flags & CrMVertex::kSelected) || v->id == mark || !v->firstLine) continue;
      bool lineSelected = false;
      v->ForEachLine([&](CrMLine* l, CrMLine*) {
        lineSelected = LineSelected(l);
        return !lineSelected;
      });
      if (lineSelected) continue;
      v->ForEachLine([&](CrMLine* l, CrMLine*) {
        l->flags |= CrMLine::kSelected;
        return true;
      });
    }
  }
  SyncQuadDiagonalSelection();
  SelectLineEnds();
  SelectCoincidentCopies();
  InvalidateSelectionCache();
}

bool CrMMeshObj::FindLineCycleFrom(int32_t mark, CrMVertex* v, CrMLine* reachedBy) {
  // Depth first with a stack of its own: each frame is a vertex, the line it was reached
  // by and the next of its lines to look at.
  struct Frame {
    CrMVertex* vertex;
    CrMLine* reachedBy;
    CrMLine* next;  // null: not begun
    int32_t looked;
  };
  CrMArray<Frame> stack;
  v->id = mark;
  if (!stack.AddOrFail({v, reachedBy, nullptr, 0})) return false;
  while (!stack.IsEmpty()) {
    Frame& frame = stack[stack.Count() - 1];
    CrMVertex* at = frame.vertex;
    CrMLine* l = !frame.next ? at->firstLine : frame.next != at->firstLine ? frame.next : nullptr;
    if (!l) {
      stack.RemoveAt(stack.Count() - 1);
      continue;
    }
    if (!l->HasEnd(at) || ++frame.looked > at->lineCount) {
      CrSetError(kCrErrDamaged);
      return false;
    }
    frame.next = at->StepFrom(l);
    if (l == frame.reachedBy) continue;
    if (l->id == mark) return true;
    l->id = mark;
    CrMVertex* far = l->OtherEnd(at);
    far->id = mark;
    if (!stack.AddOrFail({far, l, nullptr, 0})) return false;
  }
  return false;
}

bool CrMMeshObj::HasLineCycle() {
  const int32_t mark = NewMark(this);
  for (CrMElement* e = vertices_->First(); e; e = e->next) {
    CrMVertex* v = static_cast<CrMVertex*>(e);
    if (v->id == mark) continue;
    if (FindLineCycleFrom(mark, v, nullptr)) return true;
    if (CrFailed()) return false;
  }
  return false;
}

bool CrMMeshObj::HasOpenEdge(uint8_t allLines) {
  for (CrMElement* e = lines_->First(); e; e = e->next) {
    const CrMLine* l = static_cast<const CrMLine*>(e);
    if (!allLines && !LineSelected(l)) continue;
    if (!l->faceAB || !l->faceBA || l->HasTwinLine()) return true;
  }
  return false;
}

void CrMMeshObj::CollectFacesWithShader(const CrMShader* shader, CrMPtrArray<CrMFace>* out) {
  for (CrMElement* e = faces_->First(); e; e = e->next) {
    CrMFace* f = static_cast<CrMFace*>(e);
    if ((f->flagByte & kHiddenFace) || !f->shader) continue;
    if (f->shader->Matches(*shader, false) && !out->AddOrFail(f)) return;
  }
}

void CrMMeshObj::SelectLinesOfColour(double colour) {
  const int32_t wanted = static_cast<int32_t>(colour);
  CrMPtrArray<CrMLine> lines;
  for (CrMElement* e = lines_->First(); e; e = e->next) {
    CrMLine* l = static_cast<CrMLine*>(e);
    if (l->GetColourClass() == wanted && !lines.AddOrFail(l)) return;
  }
  SelectElements(nullptr, &lines, nullptr);
}

void CrMMeshObj::CollectRingsOnce(CrMPtrArray<CrMVertex>* out) {
  CrMPtrArray<CrMVertex> all;
  CollectAll(nullptr, nullptr, &all);
  if (CrFailed()) return;
  const int32_t mark = NewMark(this);
  for (CrMVertex* v : all) {
    if (v->id == mark) continue;
    if (!out->AddOrFail(v)) return;
    v->SetRingIds(mark);
  }
}

// ---- quads that have become degenerate ----

bool CrMMeshObj::UnhideDegenerateDiagonal(CrMLine* diagonal, CrMVertex* v) {
  // The quad's two sides at v lie next to the diagonal round v, one on each side.
  CrMLine* after = diagonal->FaceSuccessorAt(v);
  CrMLine* before = diagonal->FacePredecessorAt(v);
  if (!after || !before) return false;
  const CrVec3 p = v->position;
  const CrVec3 qa = after->OtherEnd(v)->position, qb = before->OtherEnd(v)->position;
  const double ax = qa.x - p.x, ay = qa.y - p.y, az = qa.z - p.z;
  const double bx = qb.x - p.x, by = qb.y - p.y, bz = qb.z - p.z;
  const double aa = ax * ax + ay * ay + az * az, bb = bx * bx + by * by + bz * bz, ab = ax * bx + ay * by + az * bz;
  // Sides that nearly run in line (within about ten degrees) make no corner worth a quad.
  bool degenerate = aa < 1e-8 || bb < 1e-16 || ab * ab / (aa * bb) > 0.97;
  if (!degenerate) {
    CrMLine* twoAfter = after->FaceSuccessorAt(v);
    CrMLine* twoBefore = before->FacePredecessorAt(v);
    degenerate = twoAfter && twoAfter == twoBefore && (twoAfter->flags & CrMLine::kQuadDiagonal);
  }
  if (!degenerate) return false;
  diagonal->BackUp();
  if (CrFailed()) return false;
  diagonal->flags &= ~CrMLine::kQuadDiagonal;
  return true;
}

void CrMMeshObj::UnhideDegenerateDiagonals() {
  CrMPtrArray<CrMLine> diagonals;
  for (CrMLine* line : *lines_)
    if ((line->flags & CrMLine::kQuadDiagonal) && !diagonals.AddOrFail(line)) return;
  for (CrMLine* d : diagonals) {
    for (CrMVertex* v : {d->endA, d->endB}) {
      CrMPtrArray<CrMLine> round;
      v->CollectLines(&round);
      if (CrFailed()) return;
      for (CrMLine* l : round) {
        if (l->flags & CrMLine::kQuadDiagonal) UnhideDegenerateDiagonal(l, v);
        if (CrFailed()) return;
      }
    }
  }
}
