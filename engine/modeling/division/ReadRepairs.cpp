// The repairs the mesh reader runs once a mesh record has been read, and the texture
// coordinates of a quad's two halves. The reader runs them in the middle of reading,
// between spreading the mirror flags and taking the mirrored flag, through the hook that
// MeshHooks.cpp installs.
#include "engine/modeling/division/ReadRepairs.h"

#include <cmath>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/base/CrOSUtils.h"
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

void AlignQuadPartnerUVs(CrMMeshObj& mesh, CrMFace* face) {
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

void FixUpAfterRead(CrMMeshObj& mesh) {
  FixUpTexturedQuads(mesh);
  if (CrErrorSet()) return;
  FixUpRingsAndDiagonals(*mesh.VertexList(), *mesh.LineList());
}

void FixUpAfterRead(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines) {
  FixUpTexturedQuads(mesh);
  if (CrErrorSet()) return;
  FixUpRingsAndDiagonals(vertices, lines);
}

void FixUpTexturedQuads(CrMMeshObj& mesh) {
  // The two halves of a textured quad must agree where they meet, or a texture that wraps
  // round would be drawn with a seam across the quad.
  // Faces take their materials from this mesh's list: without a material that draws a
  // texture, no face has one.
  bool anyTextured = false;
  for (const CrMShader* s : *mesh.ShaderList()) anyTextured = anyTextured || s->HasTextureToDraw();
  if (gEngine.textureSwitch != 0 && anyTextured) {
    for (CrMFace* f : *mesh.FaceList())
      if (f->HasTexture()) AlignQuadPartnerUVs(mesh, f);
  }
}
