// mkdemo FOLDER
//
// Makes the demo work's content in FOLDER (created when missing): a character built here
// from the engine's own operations, so that the work owes nothing to any other program.
//   data.qxt      the document: one character (a group) holding a skeleton of 17 joints
//                 and 16 bones, and the body as smooth meshes of about 700 quads
//                 between rings, closed by triangle fans (head with hair and eyes, torso in
//                 a textured shirt, arms with hands, legs with shoes), bound to the skeleton
//                 by the document's own binding; one view of the window's size looking at
//                 the character
//   data1.JPG     the shirt's texture, drawn here and saved by the document as a JPEG
//   pose1..3.qxw  three poses: standing, waving, both arms up (the rest the body is bound
//                 in holds the arms out nearly level; every pose turns them from there)
//   anime1..4.qxw four key poses of a small dance, with their in-between counts in def.txt
//   def.txt       the work's name, copyright line and web address, counts and switches
//   button.bmp    the tool window's button strip: 5 buttons x 4 states of 32 x 32 pixels
// Pack the folder onto the viewer with mkwork. Exit status 0, or 1 with a message.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/document/commands/Materials.h"
#include "engine/document/commands/SkinCommands.h"
#include "engine/image/CrBitmap.h"
#include "engine/image/CrImage.h"
#include "engine/image/CrJpeg.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"
#include "engine/view/CrQView.h"
#include "tools/ToolSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The window the work opens in.
constexpr int32_t kWindowWidth = 240;
constexpr int32_t kWindowHeight = 400;
// The view's distance as a share of the distance that shows every mesh at rest with room
// around: close enough that the standing figure fills most of the window's height, far
// enough that the hands stay inside the window in every pose and key pose, in-betweens
// included, however the figure is turned. At half the distance a raised hand left the
// window's top in the second and fourth key poses, and the outstretched ones its sides
// while the figure turned.
constexpr double kZoom = 0.56;
// The view's zoom distance: the scale the viewer's zoom drag works on. The drag adds 0.01
// a pixel to it and the picture's size goes with its inverse, so at the 0.25 that fitting
// leaves, ten pixels changed the figure's size by a third and twelve reached the nearest
// zoom. At 4 a pixel changes the size by a quarter of a percent. Only the scale changes:
// the eye stays where fitting put it, so the picture at the window's size is the same.
constexpr double kZoomDistance = 4.0;
// The figure is measured in metres below and built in centimetres. The binding weighs a
// bone whose blend zone misses a point by 1 / (distance beyond the zone + 1 unit)^2: with
// the figure in metres that unit is half a body, every bone near the waist weighs about the
// same, and the waist followed the hands; in centimetres the nearest bones dominate.
constexpr double kUnitsPerMetre = 100.0;

int Fail(const std::string& what) {
  std::fprintf(stderr, "mkdemo: %s\n", what.c_str());
  return 1;
}

CrVec3 Add(const CrVec3& a, const CrVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
CrVec3 Sub(const CrVec3& a, const CrVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
CrVec3 Scale(const CrVec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const CrVec3& a, const CrVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CrVec3 Cross(const CrVec3& a, const CrVec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
CrVec3 Normalised(const CrVec3& a) {
  const double n = std::sqrt(Dot(a, a));
  return n > 0 ? Scale(a, 1.0 / n) : CrVec3{0, 1, 0};
}
CrVec3 Lerp(const CrVec3& a, const CrVec3& b, double t) { return Add(a, Scale(Sub(b, a), t)); }
CrVec3 InModelUnits(const CrVec3& metres) { return Scale(metres, kUnitsPerMetre); }

// Turns v about the unit axis by angle (right-handed).
CrVec3 Rotate(const CrVec3& v, const CrVec3& axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return Add(Add(Scale(v, c), Scale(Cross(axis, v), s)), Scale(axis, Dot(axis, v) * (1 - c)));
}

// ---- body meshes ----

struct Ring {
  CrVec3 centre;
  double rx;  // radius along the ring's first axis
  double rz;  // radius along its second axis
};

// One ring of a swept body: its centre and radii, and the direction the body runs there.
// A body is closed by a pole at each end. Faces turn outward; texture coordinates run
// round (u) and along (v) the body, v by the distance along it, so that rings set closer
// together where a joint bends do not squeeze the texture there.
class Sweep {
 public:
  Sweep(CrMMeshObj* mesh, CrMShader* shader, int32_t around) : mesh_(mesh), shader_(shader), around_(around) {}

  bool Build(const std::vector<Ring>& rings, bool textured) {
    const int32_t n = static_cast<int32_t>(rings.size());
    // Each ring's v: its distance along the body's centre line as a share of the whole.
    std::vector<double> ringV(n, 0.0);
    for (int32_t k = 1; k < n; ++k) {
      const CrVec3 step = Sub(rings[k].centre, rings[k - 1].centre);
      ringV[k] = ringV[k - 1] + std::sqrt(Dot(step, step));
    }
    for (double& share : ringV) share = ringV[n - 1] > 0 ? share / ringV[n - 1] : 0.0;
    // The smooth surface runs inside its ring of points: a regular ring of `around` points
    // subdivides towards a circle (2 + cos(2 pi / around)) / 3 of its radius across. The
    // points are set that much further out, so that the body shows the radii asked for
    // whatever the number of points round it.
    const double widen = 3.0 / (2.0 + std::cos(2.0 * kPi / around_));
    std::vector<std::vector<CrMVertex*>> v(n);
    for (int32_t k = 0; k < n; ++k) {
      const CrVec3 along = Normalised(Sub(rings[std::min(k + 1, n - 1)].centre, rings[std::max(k - 1, 0)].centre));
      // The ring's axes: the first as near to +x as the direction allows, the second
      // e1 x along, so that faces made as below turn outward.
      CrVec3 e1 = std::fabs(along.x) > 0.9 ? CrVec3{0, 0, -1} : CrVec3{1, 0, 0};
      e1 = Normalised(Sub(e1, Scale(along, Dot(e1, along))));
      const CrVec3 e2 = Cross(e1, along);
      for (int32_t i = 0; i < around_; ++i) {
        const double a = 2.0 * kPi * i / around_;
        const double rx = rings[k].rx * widen, rz = rings[k].rz * widen;
        const CrVec3 p = Add(rings[k].centre, Add(Scale(e1, rx * std::cos(a)), Scale(e2, rz * std::sin(a))));
        CrMVertex* vertex = mesh_->NewVertexAt(InModelUnits(p));
        if (!vertex) return false;
        v[k].push_back(vertex);
      }
    }
    // Between rings, quads: smooth subdivision makes 16 faces of a quad where it makes 24
    // of the two triangles it would otherwise be, and the quads' regular grid subdivides
    // to a rounder body than triangles of six at a corner do.
    for (int32_t k = 0; k + 1 < n; ++k)
      for (int32_t i = 0; i < around_; ++i) {
        const int32_t j = (i + 1) % around_;
        const double u0 = static_cast<double>(i) / around_, u1 = static_cast<double>(i + 1) / around_;
        const double v0 = ringV[k], v1 = ringV[k + 1];
        if (!Face(v[k][i], v[k + 1][j], v[k][j], {u0, v0, u1, v1, u1, v0}, textured) ||
            !Face(v[k][i], v[k + 1][i], v[k + 1][j], {u0, v0, u0, v1, u1, v1}, textured))
          return false;
        CrMLine* diagonal = v[k][i]->FindLineTo(v[k + 1][j]);
        if (!diagonal || !mesh_->JoinQuad(diagonal)) return false;
      }
    // Poles just beyond the end rings.
    const CrVec3 startDir = Normalised(Sub(rings[0].centre, rings[1].centre));
    const CrVec3 endDir = Normalised(Sub(rings[n - 1].centre, rings[n - 2].centre));
    CrMVertex* start = mesh_->NewVertexAt(
        InModelUnits(Add(rings[0].centre, Scale(startDir, 0.35 * std::min(rings[0].rx, rings[0].rz)))));
    CrMVertex* end = mesh_->NewVertexAt(
        InModelUnits(Add(rings[n - 1].centre, Scale(endDir, 0.35 * std::min(rings[n - 1].rx, rings[n - 1].rz)))));
    if (!start || !end) return false;
    for (int32_t i = 0; i < around_; ++i) {
      const int32_t j = (i + 1) % around_;
      const double u0 = static_cast<double>(i) / around_, u1 = static_cast<double>(i + 1) / around_;
      if (!Face(start, v[0][i], v[0][j], {u0, 0, u0, 0, u1, 0}, textured) ||
          !Face(end, v[n - 1][j], v[n - 1][i], {u0, 1, u1, 1, u0, 1}, textured))
        return false;
    }
    return true;
  }

 private:
  bool Face(CrMVertex* a, CrMVertex* b, CrMVertex* c, std::array<double, 6> uv, bool textured) {
    CrMFace* face = mesh_->NewFaceFromVertices(a, b, c, shader_);
    if (!face) return false;
    if (textured) face->SetTexCoords(uv.data());
    return !CrFailed();
  }

  CrMMeshObj* mesh_;
  CrMShader* shader_;
  int32_t around_;
};

// Rings of a round body from a to b whose radius follows profile(t), t from 0 to 1.
std::vector<Ring> Limb(const CrVec3& a, const CrVec3& b, int32_t count, const std::function<double(double)>& profile,
                       double flatten = 1.0) {
  std::vector<Ring> rings;
  for (int32_t k = 0; k < count; ++k) {
    const double t = static_cast<double>(k) / (count - 1);
    const double r = profile(t);
    rings.push_back({Lerp(a, b, t), r, r * flatten});
  }
  return rings;
}

// Rings of a spindle (an ellipsoid) of the given half length along the unit axis, with
// radii rx and rz across it: a hand that lies along its forearm.
std::vector<Ring> Spindle(const CrVec3& centre, const CrVec3& axis, double halfLength, double rx, double rz,
                          int32_t count) {
  // Along the body the smooth surface draws each ring (2 + cos(pi / count)) / 3 of the way
  // from the centre, as it does round a ring (Sweep): the rings stand that much further
  // out, so that the surface keeps the half axes asked for with few rings.
  const double widen = 3.0 / (2.0 + std::cos(kPi / count));
  std::vector<Ring> rings;
  for (int32_t k = 0; k < count; ++k) {
    const double a = kPi * (k + 0.5) / count;  // from the first pole to the second one
    const double s = std::sin(a) * widen, c = -std::cos(a) * widen;
    rings.push_back({Add(centre, Scale(axis, halfLength * c)), rx * s, rz * s});
  }
  return rings;
}

// Rings of an ellipsoid with the given centre and half axes, running along y (or, with
// forward, along -z).
std::vector<Ring> Ellipsoid(const CrVec3& centre, double rx, double ry, double rz, int32_t count,
                            bool forward = false) {
  if (forward) return Spindle(centre, {0, 0, -1}, rz, rx, ry, count);
  return Spindle(centre, {0, 1, 0}, ry, rx, rz, count);
}

struct Material {
  double r, g, b;
  double specular;
};

CrMMeshObj* NewPart(CrMGroupObj* group, const Material& m) {
  auto* mesh = new CrMMeshObj;
  group->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  if (!shader) return nullptr;
  const double colour[3] = {m.r, m.g, m.b};
  for (int i = 0; i < 3; ++i) {
    shader->diffuseColour[i] = colour[i];
    shader->ambientColour[i] = colour[i] * 0.55;
  }
  shader->specularLevel = m.specular;
  mesh->SetSmooth(1);
  return mesh;
}

bool AddBody(CrMMeshObj* mesh, const std::vector<Ring>& rings, int32_t around, bool textured = false) {
  Sweep sweep(mesh, mesh->ShaderList()->First(), around);
  const bool ok = sweep.Build(rings, textured) && !CrFailed();
  mesh->ClearElementSelection();
  return ok;
}

// ---- the shirt's texture ----

bool MakeShirtTexture(const std::string& folder, CrImage* image) {
  constexpr int32_t kSide = 256;
  std::vector<uint8_t> rgb(static_cast<size_t>(kSide) * kSide * 3);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kSide + x) * 3];
      // Sky-blue cloth with white stripes round the body, and a yellow star on the chest.
      const bool stripe = ((y / 16) % 3) == 0;
      double r = stripe ? 250 : 70, g = stripe ? 250 : 150, b = stripe ? 250 : 225;
      // The chest faces -z: u = 0.75 of the way round.
      const double cx = 0.75 * kSide, cy = 0.30 * kSide;
      const double dx = x - cx, dy = y - cy;
      const double angle = std::atan2(dy, dx);
      const double radius = std::sqrt(dx * dx + dy * dy);
      const double star = 22.0 * (0.55 + 0.45 * std::cos(5.0 * angle));
      if (radius < star) r = 255, g = 205, b = 40;
      // A little weave.
      const double weave = ((x + y) % 4 == 0) ? -12 : 0;
      p[0] = static_cast<uint8_t>(std::max(0.0, r + weave));
      p[1] = static_cast<uint8_t>(std::max(0.0, g + weave));
      p[2] = static_cast<uint8_t>(std::max(0.0, b + weave));
    }
  const std::string path = folder + "/shirt.tmp.jpg";
  if (!CrWriteJpegFile(path.c_str(), kSide, kSide, rgb.data(), 92)) return false;
  const bool read = CrReadJpegImage(path.c_str(), image);
  std::remove(path.c_str());
  return read;
}

// ---- the skeleton ----

enum Joint : int32_t {
  kPelvis,
  kSpine,
  kChest,
  kNeck,
  kHeadTop,
  kShoulderL,
  kElbowL,
  kWristL,
  kShoulderR,
  kElbowR,
  kWristR,
  kHipL,
  kKneeL,
  kAnkleL,
  kHipR,
  kKneeR,
  kAnkleR,
  kJointCount
};

// The arms at rest point out and a little down; the standing pose turns them down by
// the rest of the way. Binding goes by nearness to the bones: arms that hang at rest
// pass nearer the shirt's sides under the armpits than the spine does, those sides were
// bound to the upper arms alone, and raising an arm lifted them into wings. Held out,
// the arms leave the sides to the spine and the shoulders to the collar bones, whose
// blend toward the upper arms rounds the shoulder as the arm turns.
constexpr double kRestArmDegrees = 10.0;
constexpr double kStandingArmDegrees = 48.0;

// Rest places: the figure stands on y = 0, faces -z, its left on +x.
std::array<CrVec3, kJointCount> RestJoints() {
  const double a = kRestArmDegrees * kPi / 180.0;
  const CrVec3 down = {std::cos(a), -std::sin(a), 0.0};  // along the left arm
  const CrVec3 shoulder = {0.19, 1.43, 0};
  // Elbows a little back, wrists in line again.
  const CrVec3 elbow = Add(Add(shoulder, Scale(down, 0.255)), {0, 0, 0.02});
  const CrVec3 wrist = Add(Add(elbow, Scale(down, 0.24)), {0, 0, -0.02});
  auto mirrored = [](const CrVec3& p) { return CrVec3{-p.x, p.y, p.z}; };
  return {{
      {0, 0.95, 0},
      {0, 1.15, 0.01},
      {0, 1.38, 0},
      {0, 1.52, 0},
      {0, 1.80, 0},
      shoulder,
      elbow,
      wrist,
      mirrored(shoulder),
      mirrored(elbow),
      mirrored(wrist),
      {0.10, 0.92, 0},
      {0.11, 0.50, -0.01},
      {0.12, 0.09, 0},
      {-0.10, 0.92, 0},
      {-0.11, 0.50, -0.01},
      {-0.12, 0.09, 0},
  }};
}
const std::array<CrVec3, kJointCount> kRest = RestJoints();

// Bones as (head, tail), parents before children.
const std::array<std::array<int32_t, 2>, 16> kBones = {{
    {kPelvis, kSpine},
    {kSpine, kChest},
    {kChest, kNeck},
    {kNeck, kHeadTop},
    {kChest, kShoulderL},
    {kShoulderL, kElbowL},
    {kElbowL, kWristL},
    {kChest, kShoulderR},
    {kShoulderR, kElbowR},
    {kElbowR, kWristR},
    {kPelvis, kHipL},
    {kHipL, kKneeL},
    {kKneeL, kAnkleL},
    {kPelvis, kHipR},
    {kHipR, kKneeR},
    {kKneeR, kAnkleR},
}};

struct Skeleton {
  CrMBoneObj* bones = nullptr;
  std::array<CrMVertex*, kJointCount> joints{};
};

CrMLine* NewBone(CrMBoneObj* bones, CrMVertex* head, CrMVertex* tail) {
  CrMLine* nextAtA = nullptr;
  CrMLine* openAtA = nullptr;
  CrMLine* nextAtB = nullptr;
  CrMLine* openAtB = nullptr;
  head->FindOpenWedgeToward(tail, &nextAtA, &openAtA);
  tail->FindOpenWedgeToward(head, &nextAtB, &openAtB);
  return bones->NewLineBetween(head, tail, nextAtA, openAtA, openAtB, nextAtB);
}

bool MakeSkeleton(CrMGroupObj* group, Skeleton* s) {
  s->bones = new CrMBoneObj;
  if (CrFailed()) return false;
  group->AddChild(s->bones);
  for (int32_t j = 0; j < kJointCount; ++j) {
    s->joints[j] = s->bones->NewVertexAt(InModelUnits(kRest[j]));
    if (!s->joints[j]) return false;
  }
  s->joints[kPelvis]->flags |= CrMBoneObj::kRootJoint;
  for (const auto& b : kBones)
    if (!NewBone(s->bones, s->joints[b[0]], s->joints[b[1]])) return false;
  s->bones->ClearElementSelection();
  return !CrFailed();
}

// ---- poses ----

// A turn of the bones below a joint: every joint after `joint` in the chain below it turns
// about `pivot` (the joint) by angle about axis.
struct Turn {
  int32_t joint;
  CrVec3 axis;
  double degrees;
};

// The joints' places after the turns, applied from the root outward (a turn moves the
// joints below it, and the later turns' pivots with them).
std::array<CrVec3, kJointCount> Posed(const std::vector<Turn>& turns) {
  std::array<CrVec3, kJointCount> p = kRest;
  // The joints below each joint (the bones run parent before child).
  std::array<std::vector<int32_t>, kJointCount> below;
  for (auto it = kBones.rbegin(); it != kBones.rend(); ++it) {
    const int32_t head = (*it)[0], tail = (*it)[1];
    below[head].push_back(tail);
    below[head].insert(below[head].end(), below[tail].begin(), below[tail].end());
  }
  for (const Turn& t : turns) {
    const CrVec3 pivot = p[t.joint];
    for (int32_t j : below[t.joint])
      p[j] = Add(pivot, Rotate(Sub(p[j], pivot), Normalised(t.axis), t.degrees * kPi / 180.0));
  }
  return p;
}

// The skeleton's signature as pose records carry it.
void Signature(CrMBoneObj* bones, int32_t out[CrMPose::kSignatureWords]) {
  for (int32_t i = 0; i < CrMPose::kSignatureWords; ++i) out[i] = 0;
  int32_t boneCount = 0;
  int32_t roots = 0;
  for (CrMElement* e = bones->LineList()->First(); e; e = e->next, ++boneCount) {
    auto* line = static_cast<CrMLine*>(e);
    if ((line->endA->flags & CrMBoneObj::kRootJoint) && roots < 5) out[11 + roots++] = boneCount;
  }
  out[0] = boneCount;
  for (CrMElement* e = bones->VertexList()->First(); e; e = e->next) {
    auto* joint = static_cast<CrMVertex*>(e);
    int32_t valence = 0;
    for (CrMElement* l = bones->LineList()->First(); l; l = l->next) {
      auto* line = static_cast<CrMLine*>(l);
      if (line->endA == joint || line->endB == joint) ++valence;
    }
    if (valence > 0) ++out[std::min(valence, 10)];
  }
}

bool WritePose(const std::string& path, const Skeleton& s, const std::vector<Turn>& turns) {
  const std::array<CrVec3, kJointCount> p = Posed(turns);
  CrMPose pose;
  Signature(s.bones, pose.GetSignature());
  for (CrMElement* e = s.bones->LineList()->First(); e; e = e->next) {
    auto* line = static_cast<CrMLine*>(e);
    int32_t head = -1, tail = -1;
    for (int32_t j = 0; j < kJointCount; ++j) {
      if (s.joints[j] == line->endA) head = j;
      if (s.joints[j] == line->endB) tail = j;
    }
    if (head < 0 || tail < 0) return false;
    const CrVec3 a = InModelUnits(p[head]), b = InModelUnits(p[tail]);
    CrMPoseBone bone = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {0, 0, 0}};
    if (!pose.GetBones().Add(bone)) return false;
  }
  try {
    CrQFile file(path.c_str(), kCrFileCreateWrite);
    pose.Write(&file, nullptr, 0);
    file.FlushAndClose();
  } catch (...) {
    return false;
  }
  return !CrFailed();
}

// ---- the button strip ----

// The glyphs are drawn from distance fields: each is a function that gives, for a point of
// the button (pixels from its centre, y down), how far the point lies outside the glyph's
// strokes (negative inside). Each pixel is covered by the share of 4 x 4 samples inside, so
// that round and slanted strokes come out smooth.

// Distance from p to the segment a-b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// A stroke from a to b of the given half width, with an open arrow head at b (two barbs
// of length `head` at 40 degrees either side of the stroke's direction).
double Arrow(double px, double py, double ax, double ay, double bx, double by, double halfWidth, double head) {
  double d = SegmentDistance(px, py, ax, ay, bx, by);
  const double back = std::atan2(ay - by, ax - bx);
  for (double turn : {-0.7, 0.7})
    d = std::min(d,
                 SegmentDistance(px, py, bx, by, bx + head * std::cos(back + turn), by + head * std::sin(back + turn)));
  return d - halfWidth;
}

// The five tools: move (the window: a cross of four arrows), resize (a double arrow on the
// diagonal), rotate (a ring turning clockwise, its arrow head at the open end), pan (an
// open hand, which drags the figure about) and zoom (a lens with a plus).
double GlyphDistance(int32_t tool, double x, double y) {
  constexpr double kStroke = 1.3;
  switch (tool) {
    case 0: {
      double d = 1e9;
      for (const auto& [dx, dy] : {std::pair{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}, {0.0, -1.0}})
        d = std::min(d, Arrow(x, y, 0, 0, 11 * dx, 11 * dy, kStroke, 5.0));
      return d;
    }
    case 1: return std::min(Arrow(x, y, 0, 0, 9.5, 9.5, kStroke, 5.5), Arrow(x, y, 0, 0, -9.5, -9.5, kStroke, 5.5));
    case 2: {
      // The ring leaves out the top-right eighth; clockwise on the screen its open end is
      // at the top, where the head points right along the ring.
      constexpr double kRadius = 9.0;
      const double angle = std::atan2(y, x);  // y down: -pi / 2 is the top
      const bool gap = angle > -kPi / 2 && angle < -kPi / 5;
      double d = gap ? 1e9 : std::fabs(std::hypot(x, y) - kRadius) - kStroke;
      if (gap) {
        // Distance to the ring's two ends.
        for (double a : {-kPi / 2, -kPi / 5})
          d = std::min(d, std::hypot(x - kRadius * std::cos(a), y - kRadius * std::sin(a)) - kStroke);
      }
      // The head at the top end, pointing along the ring's clockwise direction (+x there).
      for (double turn : {-0.75, 0.75})
        d = std::min(d,
                     SegmentDistance(x, y, 0.5, -kRadius, 0.5 - 5.5 * std::cos(turn), -kRadius - 5.5 * std::sin(turn)) -
                         kStroke);
      return d;
    }
    case 3: {
      // Palm, four fingers and a thumb, as round-ended strokes of their own widths; the
      // fingers stand a little apart, so that each keeps its outline.
      double d = SegmentDistance(x, y, 1.0, 4.5, 3.0, 4.5) - 7.0;
      const double fingers[4][2] = {{-4.0, -6.0}, {0.0, -10.0}, {4.0, -10.5}, {8.0, -7.5}};
      for (const auto& f : fingers) d = std::min(d, SegmentDistance(x, y, f[0], 1.0, f[0], f[1]) - 1.9);
      d = std::min(d, SegmentDistance(x, y, -3.5, 6.5, -10.0, 0.5) - 2.0);
      return d;
    }
    default: {
      const double cx = -2.5, cy = -2.5;
      double d = std::fabs(std::hypot(x - cx, y - cy) - 7.0) - kStroke;
      d = std::min(d, SegmentDistance(x, y, cx + 5.5, cy + 5.5, 11.0, 11.0) - 2.2);
      d = std::min(d, SegmentDistance(x, y, cx - 3.5, cy, cx + 3.5, cy) - 1.0);
      d = std::min(d, SegmentDistance(x, y, cx, cy - 3.5, cx, cy + 3.5) - 1.0);
      return d;
    }
  }
}

bool WriteButtons(const std::string& path) {
  CrImage strip;
  if (!strip.Allocate(5 * 32, 4 * 32)) return false;
  for (int32_t row = 0; row < 4; ++row)
    for (int32_t col = 0; col < 5; ++col)
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) {
          uint8_t* p = strip.PixelAt(col * 32 + x, row * 32 + y);
          // Rows: up, down (pushed: darker, the glyph a pixel right and down), focus
          // (lighter), disabled (grey, the glyph greyed).
          const bool pushed = row == 1;
          const bool disabled = row == 3;
          const bool edge = x == 0 || y == 0 || x == 31 || y == 31;
          double r = 200, g = 220, b = 245;
          if (pushed) r = 150, g = 180, b = 225;
          if (row == 2) r = 235, g = 240, b = 255;
          if (disabled) r = g = b = 200;
          double coverage = 0.0;   // of the glyph's ink
          double fillShare = 0.0;  // of the hand's inside, drawn in skin colour
          const double shift = pushed ? 1.0 : 0.0;
          for (int32_t sy = 0; sy < 4; ++sy)
            for (int32_t sx = 0; sx < 4; ++sx) {
              const double gx = x + (sx + 0.5) / 4 - 16.0 - shift;
              const double gy = y + (sy + 0.5) / 4 - 16.0 - shift;
              const double d = GlyphDistance(col, gx, gy);
              // The hand is an outlined shape; the other glyphs are strokes.
              if (col == 3 && d < -1.2)
                fillShare += 1.0 / 16;
              else if (d < 0)
                coverage += 1.0 / 16;
            }
          const double inkR = disabled ? 150 : 30, inkG = disabled ? 150 : 50, inkB = disabled ? 150 : 110;
          const double skinR = disabled ? 225 : 250, skinG = disabled ? 225 : 214, skinB = disabled ? 225 : 180;
          r = r * (1 - coverage - fillShare) + inkR * coverage + skinR * fillShare;
          g = g * (1 - coverage - fillShare) + inkG * coverage + skinG * fillShare;
          b = b * (1 - coverage - fillShare) + inkB * coverage + skinB * fillShare;
          if (edge) r = g = b = pushed ? 60 : 110;
          p[0] = static_cast<uint8_t>(std::lround(r));
          p[1] = static_cast<uint8_t>(std::lround(g));
          p[2] = static_cast<uint8_t>(std::lround(b));
          p[3] = 255;
        }
  return CrWriteImageBMP(path.c_str(), strip);
}

// ---- the document ----

bool BuildBody(CrMGroupObj* group, const std::string& folder) {
  const Material skin{1.0, 0.80, 0.66, 0.25};
  const Material hair{0.35, 0.20, 0.12, 0.45};
  const Material eyes{0.10, 0.10, 0.16, 0.8};
  const Material shirt{1.0, 1.0, 1.0, 0.2};
  const Material trousers{0.20, 0.24, 0.45, 0.15};
  const Material shoes{0.55, 0.22, 0.12, 0.5};

  // Each part has as few rings, and points round them, as its smooth surface needs to look
  // round at the window's size, where the whole figure stands about 240 pixels tall: the
  // surface's subdivision steps make 16 faces of every quad (12 of each triangle closing
  // an end), and drawing them is most of what an animation frame costs. Six points round
  // a limb and ten round the head and the torso leave no facet on the outline: there a
  // span of the surface is a pixel or two wide, and llvmpipe draws a triangle that small
  // at the cost of a 4 x 4 block of pixels. The small parts (eyes, hands, shoes, the hips
  // under the shirt) take three rings, the eyes four points round: a few pixels across,
  // they look the same with fewer. Rings stand closer where a joint bends. Every size
  // below is one the surface shows (Sweep and Spindle set the points out to make up for
  // the surface running inside them), so that the eyes and the hair, a few millimetres
  // over the head, stand out of it as far as they are meant to whatever the ring counts.
  // Head, hair over its back and top, and two eyes on the face (-z).
  CrMMeshObj* head = NewPart(group, skin);
  if (!head || !AddBody(head, Ellipsoid({0, 1.66, -0.005}, 0.103, 0.124, 0.113, 6), 10)) return false;
  CrMMeshObj* hairMesh = NewPart(group, hair);
  if (!hairMesh || !AddBody(hairMesh, Ellipsoid({0, 1.705, 0.02}, 0.116, 0.107, 0.116, 5), 10)) return false;
  CrMMeshObj* eyeMesh = NewPart(group, eyes);
  if (!eyeMesh) return false;
  for (double x : {-0.042, 0.042})
    if (!AddBody(eyeMesh, Ellipsoid({x, 1.665, -0.108}, 0.0152, 0.0229, 0.0125, 3), 4)) return false;
  // Neck.
  CrMMeshObj* neck = NewPart(group, skin);
  if (!neck || !AddBody(neck, Limb({0, 1.47, 0}, {0, 1.57, 0}, 3, [](double) { return 0.044; }), 6)) return false;

  // Torso in the textured shirt: wide at the shoulders, narrower at the waist, hips. The
  // rings stand closer over the shoulders, where the collar bones' blend toward the arms
  // bends the shirt, so that it bends round and not in a crease.
  CrMMeshObj* torso = NewPart(group, shirt);
  if (!torso) return false;
  CrImage texture;
  if (!MakeShirtTexture(folder, &texture)) return false;
  torso->ShaderList()->First()->SetImage(texture);
  if (CrFailed()) return false;
  std::vector<Ring> body;
  const double ys[] = {0.90, 1.04, 1.12, 1.27, 1.32, 1.39, 1.415, 1.44, 1.46, 1.475, 1.49};
  const double rx[] = {0.15, 0.145, 0.135, 0.152, 0.163, 0.174, 0.173, 0.163, 0.142, 0.11, 0.06};
  const double rz[] = {0.10, 0.09, 0.085, 0.098, 0.103, 0.104, 0.10, 0.094, 0.084, 0.068, 0.045};
  for (size_t i = 0; i < std::size(ys); ++i) body.push_back({{0, ys[i], 0}, rx[i], rz[i]});
  if (!AddBody(torso, body, 10, true)) return false;

  // Arms: sleeve, forearm and a hand. The sleeve starts inside the shirt, so that no gap
  // opens at the shoulder whatever the arm does, and its rings stand close enough for the
  // blends at the shoulder and the elbow to bend it round. The sleeves are bodies of the
  // shirt's own mesh: one material, so one copy of its picture in the document, the
  // viewer and the renderer. The hand lies along the forearm: one that hung straight down
  // from the outstretched arm bent backwards once the arm rose.
  for (double side : {1.0, -1.0}) {
    auto sided = [side](const CrVec3& p) { return CrVec3{side * p.x, p.y, p.z}; };
    const CrVec3 shoulder = sided(kRest[kShoulderL]);
    const CrVec3 elbow = sided(kRest[kElbowL]);
    const CrVec3 wrist = sided(kRest[kWristL]);
    const CrVec3 upper = Normalised(Sub(elbow, shoulder));
    const CrVec3 fore = Normalised(Sub(wrist, elbow));
    if (!AddBody(torso,
                 Limb(Sub(shoulder, Scale(upper, 0.06)), Lerp(elbow, wrist, 0.12), 6,
                      [](double t) { return 0.06 - 0.014 * t; }),
                 6, true))
      return false;
    CrMMeshObj* arm = NewPart(group, skin);
    if (!arm || !AddBody(arm, Limb(Lerp(elbow, wrist, 0.05), wrist, 4, [](double t) { return 0.042 - 0.01 * t; }), 6))
      return false;
    if (!AddBody(arm, Spindle(Add(wrist, Scale(fore, 0.06)), fore, 0.075, 0.022, 0.036, 3), 6)) return false;
  }

  // Legs: trousers over the hips and to the ankles, then a shoe pointing forward.
  CrMMeshObj* hips = NewPart(group, trousers);
  if (!hips || !AddBody(hips, Ellipsoid({0, 0.94, 0}, 0.162, 0.089, 0.106, 3), 8)) return false;
  for (double side : {1.0, -1.0}) {
    CrMMeshObj* leg = NewPart(group, trousers);
    if (!leg || !AddBody(leg,
                         Limb({side * 0.09, 0.97, 0}, {side * 0.12, 0.12, 0}, 7,
                              [](double t) { return 0.085 - 0.035 * t + (t < 0.1 ? 0.01 : 0.0); }),
                         6))
      return false;
    CrMMeshObj* shoe = NewPart(group, shoes);
    if (!shoe || !AddBody(shoe, Ellipsoid({side * 0.12, 0.05, -0.05}, 0.053, 0.0435, 0.119, 3, true), 6)) return false;
  }
  return true;
}

bool WriteDocument(CrMDocObj* document, const std::string& path) {
  CrQView view(platform::Rect{0, 0, kWindowWidth, kWindowHeight});
  if (CrFailed()) return false;
  CrQViewPick::FitToMeshes(&view, document);
  if (CrFailed()) return false;
  // Only the character: no guide lines, smooth-shaded, smooth surfaces drawn.
  view.SetShowGuides(0);
  view.SetDisplayMode(CrDisplayMode::kSmoothFacesOnly);
  // A little from the character's left and above, close enough to fill the window.
  view.SetAngles(0.35, 0.1, 0.0);
  double distance = 0.0;
  view.GetDistance(&distance);
  view.SetDistance(distance * kZoom);
  view.SetZoomDistanceRaw(kZoomDistance);
  view.SetDrawSmoothSurfaces(1);
  const int32_t version = -5;
  gEngine.docVersion = version;
  gEngine.externalTextureCounter = 1;
  CollectTexturedShaders(*document);
  bool ok = false;
  try {
    CrQFile file(path.c_str(), kCrFileCreateWrite);
    file.WriteInt32BE(&version);
    document->Write(&file);
    // The view list: one view of the window's rectangle.
    const int32_t count = 1, mode = 0;
    const int32_t top = 0, left = 0, bottom = kWindowHeight, right = kWindowWidth;
    file.WriteInt32BE(&count);
    file.WriteInt32BE(&mode);
    file.WriteInt32BE(&top);
    file.WriteInt32BE(&left);
    file.WriteInt32BE(&bottom);
    file.WriteInt32BE(&right);
    view.WriteSettings(file);
    if (!CrFailed()) document->WritePartTable(&file);
    if (!CrFailed()) file.FlushAndClose();
    ok = !CrFailed();
  } catch (...) {
    ok = false;
  }
  ClearTexturedShaderList(*document);
  gEngine.externalTextureCounter = 0;
  return ok;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkdemo FOLDER\n");
    return 64;
  }
  const std::string folder = argv[1];
  ::mkdir(folder.c_str(), 0755);
  const ViewerEngineSetup engine;

  auto document = std::make_unique<CrMDocObj>();
  if (CrFailed()) return Fail("no document");
  auto* character = new CrMGroupObj;
  document->AddChild(character);
  Skeleton skeleton;
  if (!MakeSkeleton(character, &skeleton)) return Fail("cannot make the skeleton");
  if (!BuildBody(character, folder)) return Fail("cannot make the body");
  // The engine's own binding: the skeleton as it stands is the rest, every body point is
  // bound to its nearest bones.
  BindBoneObjects(*document);
  if (CrFailed()) return Fail("cannot bind the body to the skeleton");
  if (!skeleton.bones->GetFlag()) return Fail("the body was not bound");
  if (!WriteDocument(document.get(), folder + "/data.qxt")) return Fail("cannot write data.qxt");

  const CrVec3 x{1, 0, 0}, z{0, 0, 1};
  // Every pose first lowers the arms from their rest to standing; the turns after it are
  // from there. Turning about +z lifts the left arm and lowers the right one.
  const double lower = kStandingArmDegrees - kRestArmDegrees;
  auto standing = [&](std::vector<Turn> turns) {
    turns.insert(turns.begin(), {{kShoulderL, z, -lower}, {kShoulderR, z, lower}});
    return turns;
  };
  // Poses: standing; waving with the right hand; both arms up.
  const std::vector<std::vector<Turn>> poses = {
      standing({}),
      standing({{kShoulderR, z, -105}, {kElbowR, z, -40}, {kShoulderL, z, 8}, {kSpine, z, -4}}),
      standing({{kShoulderL, z, 115}, {kShoulderR, z, -115}, {kElbowL, z, 15}, {kElbowR, z, -15}, {kNeck, x, 10}}),
  };
  for (size_t i = 0; i < poses.size(); ++i)
    if (!WritePose(folder + "/pose" + std::to_string(i + 1) + ".qxw", skeleton, poses[i]))
      return Fail("cannot write pose " + std::to_string(i + 1));
  // Key poses of a little dance: sway left with the left arm up, back, sway right, back.
  const std::vector<std::vector<Turn>> keys = {
      standing({}),
      standing({{kSpine, z, 6}, {kShoulderL, z, 100}, {kElbowL, z, 30}, {kHipL, x, 25}, {kKneeL, x, -50}}),
      standing({{kShoulderL, z, -15}, {kShoulderR, z, 15}}),
      standing({{kSpine, z, -6}, {kShoulderR, z, -100}, {kElbowR, z, -30}, {kHipR, x, 25}, {kKneeR, x, -50}}),
  };
  for (size_t i = 0; i < keys.size(); ++i)
    if (!WritePose(folder + "/anime" + std::to_string(i + 1) + ".qxw", skeleton, keys[i]))
      return Fail("cannot write key pose " + std::to_string(i + 1));

  const std::string def =
      "[Viewer]\r\n"
      "Name=デモ人形 そらちゃん\r\n"
      "Copyright=Copyright (C) 2026 Quorvel デモ制作チーム\r\n"
      "URL=https://example.org/quorvel/demo/\r\n"
      "PoseNumber=3\r\n"
      "FPS=12\r\n"
      "ButtonImage=true\r\n"
      "[Animation]\r\n"
      "Number=4\r\n"
      "anime1=8\r\n"
      "anime2=6\r\n"
      "anime3=8\r\n"
      "anime4=6\r\n";
  if (!WriteText(folder + "/def.txt", def)) return Fail("cannot write def.txt");
  if (!WriteButtons(folder + "/button.bmp")) return Fail("cannot write button.bmp");
  return 0;
}
