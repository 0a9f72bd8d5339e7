/*
 * Builds small skeletons with driven meshes for tests, and two ready characters on top of the same
 * builder. The order matters: joints and bones come first, then MakeBoneRecords, which walks the
 * lines that exist at that moment, then BoneIndex and Bind. Transforms and vertices must be final
 * before Bind, because it carries the vertices through the transforms as they are then. Rest
 * positions and influences are parallel arrays in the bone object, indexed by driven vertex.
 * Checks that fail throw std::runtime_error, and what was already added stays under the parent.
 */
#include "tests/support/CharacterBuilder.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/SkeletonEditing.h"

namespace {

// The transform chain from object up to (not including) stop.
CrMatrix ChainUpTo(CrMObject* object, CrMObject* stop) {
  CrMatrix forward;
  CrMatIdentity(&forward);
  for (CrMObject* o = object; o && o != stop; o = o->GetParent()) {
    CrMatrix t;
    o->GetTransform(&t);
    // The object's own transform acts first and each ancestor's after it, as in Then:
    // CrMatMultiply takes the later transform as its first argument. An object equal to stop gives
    // the identity.
    CrMatMultiply(&t, &forward, &forward);
  }
  return forward;
}

CrMatrix Inverse(const CrMatrix& m) {
  CrMatrix out;
  CrMatInverse(&m, &out);
  return out;
}

}  // namespace

CrMatrix RotationX(double angle) {
  CrMatrix m;
  CrMatIdentity(&m);
  CrMatRotateX(&m, angle, &m);
  return m;
}

CrMatrix RotationY(double angle) {
  CrMatrix m;
  CrMatIdentity(&m);
  CrMatRotateY(&m, angle, &m);
  return m;
}

CrMatrix RotationZ(double angle) {
  CrMatrix m;
  CrMatIdentity(&m);
  CrMatRotateZ(&m, angle, &m);
  return m;
}

CrMatrix Translation3(double x, double y, double z) {
  CrMatrix m;
  CrMatIdentity(&m);
  const CrVec3 t = {x, y, z};
  CrMatTranslate(&m, &t, &m);
  return m;
}

CrMatrix Then(const CrMatrix& a, const CrMatrix& b) {
  CrMatrix out;
  CrMatMultiply(&b, &a, &out);
  return out;
}

CharacterBuilder::CharacterBuilder(CrMGroupObj* parent) {
  group_ = new CrMGroupObj;
  if (!group_) throw std::runtime_error("no group");
  parent->AddChild(group_);
  bones_ = new CrMBoneObj;
  if (!bones_ || CrFailed()) throw std::runtime_error("no bone object");
  group_->AddChild(bones_);
}

CrMVertex* CharacterBuilder::Joint(const CrVec3& p, uint32_t flags) {
  CrMVertex* v = bones_->NewVertexAt(p);
  if (!v) throw std::runtime_error("no joint");
  v->flags |= flags;
  return v;
}

CrMLine* CharacterBuilder::Bone(CrMVertex* head, CrMVertex* tail) {
  CrMLine* line = AddLooseLine(bones_, head, tail);
  if (!line) throw std::runtime_error("no bone");
  return line;
}

CrMMeshObj* CharacterBuilder::Body(CrMGroupObj* into) {
  auto* mesh = new CrMMeshObj;
  if (!mesh) throw std::runtime_error("no mesh");
  (into ? into : group_)->AddChild(mesh);
  // AddSampleCharacter and AddChainCylinder fetch this shader from the front of the mesh's list
  // for their faces.
  if (!mesh->NewShader()) throw std::runtime_error("no material");
  return mesh;
}

CrMGroupObj* CharacterBuilder::Subgroup() {
  auto* group = new CrMGroupObj;
  if (!group) throw std::runtime_error("no group");
  group_->AddChild(group);
  return group;
}

void CharacterBuilder::MakeBoneRecords(double blendDistance) {
  // Nothing selected, as a save leaves it: the record then stores "nothing selected",
  // not "not known yet".
  bones_->ClearElementSelection();
  CrMArray<CrMBoneRecord>& records = bones_->BoneRecords();
  // A second call starts afresh: fields set on the old records, such as locked or twist, are lost,
  // and bones added since get their records.
  records.Clear();
  for (CrMElement* e = bones_->LineList()->First(); e; e = e->next) {
    auto* line = static_cast<CrMLine*>(e);
    CrMBoneRecord r = CrMBoneRecord::Blank();
    r.line = line;
    r.restHead = line->endA->position;
    r.restTail = line->endB->position;
    CrMatIdentity(&r.deform);
    CrMatIdentity(&r.pose);
    r.start = 0.0;
    r.end = 1.0;
    r.blendDistance = blendDistance;
    r.savedPose = r.pose;
    r.savedDeform = r.deform;
    r.changed = 1;
    if (!records.Add(r)) throw std::runtime_error("no record");
  }
}

int32_t CharacterBuilder::BoneIndex(const CrMLine* line) const {
  const CrMArray<CrMBoneRecord>& records = bones_->BoneRecords();
  for (int32_t i = 0; i < records.Count(); ++i)
    if (records[i].line == line) return i;
  return -1;
}

void CharacterBuilder::Bind(const std::function<CrMBoneInfluence(int32_t, const CrVec3&)>& influenceOf) {
  CrMDrivenMeshes driven;
  CrGatherDrivenMeshes(group_, &driven);
  bones_->RestPositions().Clear();
  bones_->Influences().Clear();
  // Counts on across the meshes, so that it equals the position in both arrays: with two meshes of
  // four vertices the second has 4 to 7.
  int32_t index = 0;
  for (CrMMeshObj* mesh : driven.meshes) {
    // The vertices of a bone object are joints, so they take no index.
    if (mesh->IsBoneObject()) continue;
    for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next, ++index) {
      const CrVec3 rest = InBoneFrame(mesh, static_cast<CrMVertex*>(e)->position);
      CrMBoneInfluence influence = influenceOf(index, rest);
      influence.Save();
      if (!bones_->RestPositions().Add(rest) || !bones_->Influences().Add(influence))
        throw std::runtime_error("no binding");
    }
  }
  // The saved copies an edit step keeps: the same values.
  bones_->EndEdit(false);
}

CrMBoneInfluence CharacterBuilder::Influence(std::initializer_list<Item> items, bool fixed) {
  CrMBoneInfluence influence = CrMBoneInfluence::Blank();
  for (const Item& item : items) {
    // Tested before writing, so a fifth item throws instead of running past the arrays. Weights
    // are stored as given, with no scaling to a sum of 1.
    if (influence.count == CrMBoneInfluence::kMaxItems) throw std::runtime_error("more than four items");
    influence.bone[influence.count] = item.bone;
    influence.weight[influence.count] = item.weight;
    influence.param[influence.count] = item.param;
    ++influence.count;
  }
  influence.fixed = fixed ? 1 : 0;
  influence.Save();
  return influence;
}

CrVec3 CharacterBuilder::InBoneFrame(CrMMeshObj* mesh, const CrVec3& p) const {
  // Both chains stop at the group, since a transform shared by mesh and bones would cancel out. In
  // AddSampleCharacter the body's origin lies at (-0.5, 0.25, 0.2) in the group; less the bones'
  // (0, 0.5, 0) it becomes (-0.5, -0.25, 0.2).
  const CrMatrix toParent = ChainUpTo(mesh, group_);
  const CrMatrix boneToParent = ChainUpTo(bones_, group_);
  const CrMatrix m = Then(toParent, Inverse(boneToParent));
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

CrVec3 CharacterBuilder::InMeshFrame(CrMMeshObj* mesh, const CrVec3& p) const {
  const CrMatrix toParent = ChainUpTo(mesh, group_);
  const CrMatrix boneToParent = ChainUpTo(bones_, group_);
  const CrMatrix m = Then(boneToParent, Inverse(toParent));
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

SampleCharacter AddSampleCharacter(CrMGroupObj* parent) {
  CharacterBuilder c(parent);
  SampleCharacter s;
  s.group = c.group();
  s.bones = c.bones();
  // Turned about its own origin first, then moved, so the origin ends at (1, 2, 3); in the
  // opposite order the turn would swing it round.
  const CrMatrix groupPlace = Then(RotationY(0.3), Translation3(1, 2, 3));
  s.group->SetTransform(&groupPlace);
  const CrMatrix bonesPlace = Translation3(0, 0.5, 0);
  s.bones->SetTransform(&bonesPlace);

  s.root = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  s.knee = c.Joint({0, 1, 0}, CrMVertex::kSharp);
  s.foot = c.Joint({0, 2, 0});
  s.upper = c.Bone(s.root, s.knee);
  s.lower = c.Bone(s.knee, s.foot);

  s.body = c.Body();
  const CrMatrix bodyPlace = Translation3(-0.5, 0.25, 0.2);
  s.body->SetTransform(&bodyPlace);
  CrMShader* shader = s.body->ShaderList()->First();
  CrMVertex* q[4] = {s.body->NewVertexAt({0, 0, 0}), s.body->NewVertexAt({1, 0, 0}), s.body->NewVertexAt({1, 1.5, 0}),
                     s.body->NewVertexAt({0, 1.5, 0})};
  s.body->NewFaceFromVertices(q[0], q[1], q[2], shader);
  s.body->NewFaceFromVertices(q[0], q[2], q[3], shader);
  s.body->ClearElementSelection();

  s.subgroup = c.Subgroup();
  const CrMatrix subPlace = Then(RotationZ(0.25), Translation3(0.1, 0.2, 0.3));
  s.subgroup->SetTransform(&subPlace);
  s.second = c.Body(s.subgroup);
  const CrMatrix secondPlace = Translation3(0, 1.2, 0);
  s.second->SetTransform(&secondPlace);
  shader = s.second->ShaderList()->First();
  CrMVertex* t[4] = {s.second->NewVertexAt({0, 0, 0}), s.second->NewVertexAt({0.5, 0, 0}),
                     s.second->NewVertexAt({0, 0.5, 0}), s.second->NewVertexAt({0, 0, 0.5})};
  // Corners run counter-clockwise seen from outside: t[0], t[2], t[1] has its normal along -z,
  // away from t[3].
  s.second->NewFaceFromVertices(t[0], t[2], t[1], shader);
  s.second->NewFaceFromVertices(t[0], t[1], t[3], shader);
  s.second->NewFaceFromVertices(t[0], t[3], t[2], shader);
  s.second->NewFaceFromVertices(t[1], t[2], t[3], shader);
  s.second->ClearElementSelection();
  if (CrFailed()) throw std::runtime_error("sample character");

  c.MakeBoneRecords(0.1);
  const int32_t upper = c.BoneIndex(s.upper);
  const int32_t lower = c.BoneIndex(s.lower);
  // The eight vertices of the two meshes meet each case twice. Where there are items, their
  // weights sum to 1; the last case names each bone twice with different params and so fills all
  // four places.
  c.Bind([&](int32_t i, const CrVec3&) {
    switch (i % 4) {
      case 0: return CharacterBuilder::Influence({{upper, 1.0, 0.25}});
      case 1: return CharacterBuilder::Influence({{upper, 0.5, 0.9}, {lower, 0.5, 0.1}}, true);
      case 2: return CharacterBuilder::Influence({});
      default:
        return CharacterBuilder::Influence(
            {{upper, 0.25, 0.5}, {lower, 0.25, 0.5}, {upper, 0.25, 0.75}, {lower, 0.25, 0.8}});
    }
  });
  // Changed after MakeBoneRecords, which would put identity and blank values back.
  CrMBoneRecord& record = s.bones->BoneRecords()[lower];
  record.locked = 1;
  record.twist = 0.25;
  record.pose = RotationY(0.25);
  s.bones->PinList().AddEntry(lower, -1, 7);
  s.bones->PinList().ResetLengthFactors(2);
  s.bones->SetFlag(true);
  return s;
}

ChainCylinder AddChainCylinder(CrMGroupObj* parent, double spacing, int32_t around, double radius) {
  CharacterBuilder c(parent);
  ChainCylinder s;
  s.group = c.group();
  s.bones = c.bones();
  for (int32_t j = 0; j < 4; ++j)
    s.joints[j] = c.Joint({0, static_cast<double>(j), 0}, j == 0 ? CrMBoneObj::kRootJoint : 0);
  for (int32_t j = 0; j < 3; ++j) s.chain[j] = c.Bone(s.joints[j], s.joints[j + 1]);
  s.body = c.Body();
  // Rounded, since the quotient can fall just under a whole number. The default 0.1 gives 30 + 1 =
  // 31 rings. The spacing should divide 3: 0.7 gives five rings, the last at y = 2.8.
  s.rings = static_cast<int32_t>(std::lround(3.0 / spacing)) + 1;
  s.around = around;
  s.spacing = spacing;
  s.radius = radius;
  CrMShader* shader = s.body->ShaderList()->First();
  // New vertices enter the list at its front: made last first, they stand ring 0 first.
  std::vector<CrMVertex*> v(static_cast<size_t>(s.rings) * around);
  for (int32_t k = s.rings - 1; k >= 0; --k)
    for (int32_t i = around - 1; i >= 0; --i) {
      const double a = 2.0 * 3.14159265358979323846 * i / around;
      CrMVertex* vertex = s.body->NewVertexAt({radius * std::cos(a), k * spacing, radius * std::sin(a)});
      if (!vertex) throw std::runtime_error("no vertex");
      v[k * around + i] = vertex;
    }
  // The last ring has none above it, so 31 rings of 8 make 30 bands of 16 triangles, 480 in all.
  // No face spans the first or the last ring.
  for (int32_t k = 0; k + 1 < s.rings; ++k)
    for (int32_t i = 0; i < around; ++i) {
      CrMVertex* a = v[k * around + i];
      // The modulo joins the last vertex of a ring to its first: for around = 8, i = 7 gives 0.
      CrMVertex* b = v[k * around + (i + 1) % around];
      CrMVertex* c2 = v[(k + 1) * around + (i + 1) % around];
      CrMVertex* d = v[(k + 1) * around + i];
      // Both triangles share the edge a-c2 and turn the same way, with normals pointing away from
      // the axis.
      if (!s.body->NewFaceFromVertices(a, c2, b, shader) || !s.body->NewFaceFromVertices(a, d, c2, shader))
        throw std::runtime_error("no face");
    }
  s.body->ClearElementSelection();
  s.bones->ClearElementSelection();
  if (CrFailed()) throw std::runtime_error("chain cylinder");
  return s;
}

CrMLine* AddLooseLine(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b) {
  CrMLine *nextAtA = nullptr, *openAtA = nullptr, *nextAtB = nullptr, *openAtB = nullptr;
  // Both ends are asked before the line exists, and neither may be null. The call below takes the
  // answers mirrored: next then open for a, open then next for b.
  a->FindOpenWedgeToward(b, &nextAtA, &openAtA);
  b->FindOpenWedgeToward(a, &nextAtB, &openAtB);
  return mesh->NewLineBetween(a, b, nextAtA, openAtA, openAtB, nextAtB);
}

CrMLine* AddColouredLine(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b, const CrVec3& colour) {
  CrMLine* line = AddLooseLine(mesh, a, b);
  if (line) SetLineColour(line, colour.x, colour.y, colour.z);
  return line;
}
