// mkdemo FOLDER
//
// Makes the demo work's content in FOLDER (created when missing): a character built here
// from the engine's own operations, so that the work owes nothing to any other program.
//   data.qxt      the document: one character (a group) holding a skeleton of 17 joints
//                 and 16 bones, and the body as smooth meshes of a few thousand triangles
//                 (head with hair and eyes, torso in a textured shirt, arms with hands, legs
//                 with shoes), bound to the skeleton by the document's own binding; one
//                 view of the window's size looking at the character
//   data1.JPG     the shirt's texture, drawn here and saved by the document as a JPEG
//   pose1..3.qxw  three poses: standing, waving, both arms up
//   anime1..4.qxw four key poses of a small dance, with their in-between counts in def.txt
//   def.txt       the work's name, copyright line and web address, counts and switches
//   button.bmp    the tool window's button strip: 5 buttons x 4 states of 32 x 32 pixels
// Pack the folder onto the viewer with mkwork. Exit status 0, or 1 with a message.
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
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
// The view's distance as a share of the distance that shows every mesh with room around.
constexpr double kZoom = 0.62;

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
// round (u) and along (v) the body.
class Sweep {
 public:
  Sweep(CrMMeshObj* mesh, CrMShader* shader, int32_t around) : mesh_(mesh), shader_(shader), around_(around) {}

  bool Build(const std::vector<Ring>& rings, bool textured) {
    const int32_t n = static_cast<int32_t>(rings.size());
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
        const CrVec3 p =
            Add(rings[k].centre, Add(Scale(e1, rings[k].rx * std::cos(a)), Scale(e2, rings[k].rz * std::sin(a))));
        CrMVertex* vertex = mesh_->NewVertexAt(p);
        if (!vertex) return false;
        v[k].push_back(vertex);
      }
    }
    for (int32_t k = 0; k + 1 < n; ++k)
      for (int32_t i = 0; i < around_; ++i) {
        const int32_t j = (i + 1) % around_;
        const double u0 = static_cast<double>(i) / around_, u1 = static_cast<double>(i + 1) / around_;
        const double v0 = static_cast<double>(k) / (n - 1), v1 = static_cast<double>(k + 1) / (n - 1);
        if (!Face(v[k][i], v[k + 1][j], v[k][j], {u0, v0, u1, v1, u1, v0}, textured) ||
            !Face(v[k][i], v[k + 1][i], v[k + 1][j], {u0, v0, u0, v1, u1, v1}, textured))
          return false;
      }
    // Poles just beyond the end rings.
    const CrVec3 startDir = Normalised(Sub(rings[0].centre, rings[1].centre));
    const CrVec3 endDir = Normalised(Sub(rings[n - 1].centre, rings[n - 2].centre));
    CrMVertex* start =
        mesh_->NewVertexAt(Add(rings[0].centre, Scale(startDir, 0.35 * std::min(rings[0].rx, rings[0].rz))));
    CrMVertex* end =
        mesh_->NewVertexAt(Add(rings[n - 1].centre, Scale(endDir, 0.35 * std::min(rings[n - 1].rx, rings[n - 1].rz))));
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

// Rings of an ellipsoid with the given centre and half axes, running along y (or, with
// forward, along -z).
std::vector<Ring> Ellipsoid(const CrVec3& centre, double rx, double ry, double rz, int32_t count,
                            bool forward = false) {
  std::vector<Ring> rings;
  for (int32_t k = 0; k < count; ++k) {
    const double a = kPi * (k + 0.5) / count;  // from the bottom pole to the top one
    const double s = std::sin(a), c = -std::cos(a);
    if (forward)
      rings.push_back({Add(centre, {0, 0, -rz * c}), rx * s, ry * s});
    else
      rings.push_back({Add(centre, {0, ry * c, 0}), rx * s, rz * s});
  }
  return rings;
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

// Rest places: the figure stands on y = 0, faces -z, its left on +x; the arms point down
// and out at about 45 degrees, clear of the hips, so that the binding gives the hips to
// the legs and not to the hands.
const std::array<CrVec3, kJointCount> kRest = {{
    {0, 0.95, 0},
    {0, 1.15, 0.01},
    {0, 1.38, 0},
    {0, 1.52, 0},
    {0, 1.80, 0},
    {0.19, 1.43, 0},
    {0.37, 1.25, 0.02},
    {0.53, 1.07, 0},
    {-0.19, 1.43, 0},
    {-0.37, 1.25, 0.02},
    {-0.53, 1.07, 0},
    {0.10, 0.92, 0},
    {0.11, 0.50, -0.01},
    {0.12, 0.09, 0},
    {-0.10, 0.92, 0},
    {-0.11, 0.50, -0.01},
    {-0.12, 0.09, 0},
}};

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
    s->joints[j] = s->bones->NewVertexAt(kRest[j]);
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
    CrMPoseBone bone = {{p[head].x, p[head].y, p[head].z}, {p[tail].x, p[tail].y, p[tail].z}, {0, 0, 0}};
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

bool WriteButtons(const std::string& path) {
  CrImage strip;
  if (!strip.Allocate(5 * 32, 4 * 32)) return false;
  for (int32_t row = 0; row < 4; ++row)
    for (int32_t col = 0; col < 5; ++col)
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) {
          uint8_t* p = strip.PixelAt(col * 32 + x, row * 32 + y);
          const bool edge = x == 0 || y == 0 || x == 31 || y == 31;
          const bool pushed = row == 1;
          double r = 200, g = 220, b = 245;
          if (pushed) r = 150, g = 180, b = 225;
          if (row == 2) r = 235, g = 240, b = 255;
          if (row == 3) r = g = b = 200;
          if (edge) r = g = b = pushed ? 60 : 110;
          // A glyph per button: a move cross, a resize corner, a turning ring, a pan hand
          // (a square), a zoom lens.
          const double cx = x - 15.5 - (pushed ? -1 : 0), cy = y - 15.5 - (pushed ? -1 : 0);
          const double d = std::sqrt(cx * cx + cy * cy);
          bool glyph = false;
          switch (col) {
            case 0:
              glyph = (std::fabs(cx) < 2 && std::fabs(cy) < 11) || (std::fabs(cy) < 2 && std::fabs(cx) < 11);
              break;
            case 1:
              glyph = (cx > 0 && cy > 0 && cx < 10 && cy < 10 && (cx < 3 || cy < 3 || std::fabs(cx - cy) < 2));
              break;
            case 2: glyph = d > 7 && d < 10 && !(cx > 0 && cy < 0 && cx > -cy * 0.5); break;
            case 3: glyph = std::fabs(cx) < 8 && std::fabs(cy) < 8 && !(std::fabs(cx) < 5 && std::fabs(cy) < 5); break;
            default:
              glyph = (d > 5 && d < 8) || (cx > 5 && cy > 5 && cx < 11 && cy < 11 && std::fabs(cx - cy) < 2);
              break;
          }
          if (glyph && !edge) {
            r = row == 3 ? 150 : 30;
            g = row == 3 ? 150 : 50;
            b = row == 3 ? 150 : 110;
          }
          p[0] = static_cast<uint8_t>(r);
          p[1] = static_cast<uint8_t>(g);
          p[2] = static_cast<uint8_t>(b);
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

  // Head, hair over its back and top, and two eyes on the face (-z).
  CrMMeshObj* head = NewPart(group, skin);
  if (!head || !AddBody(head, Ellipsoid({0, 1.66, -0.005}, 0.105, 0.125, 0.115, 16), 24)) return false;
  CrMMeshObj* hairMesh = NewPart(group, hair);
  if (!hairMesh || !AddBody(hairMesh, Ellipsoid({0, 1.705, 0.02}, 0.118, 0.108, 0.118, 14), 24)) return false;
  CrMMeshObj* eyeMesh = NewPart(group, eyes);
  if (!eyeMesh) return false;
  for (double x : {-0.042, 0.042})
    if (!AddBody(eyeMesh, Ellipsoid({x, 1.665, -0.108}, 0.017, 0.024, 0.014, 6), 10)) return false;
  // Neck.
  CrMMeshObj* neck = NewPart(group, skin);
  if (!neck || !AddBody(neck, Limb({0, 1.47, 0}, {0, 1.57, 0}, 4, [](double) { return 0.045; }), 16)) return false;

  // Torso in the textured shirt: wide at the shoulders, narrower at the waist, hips.
  CrMMeshObj* torso = NewPart(group, shirt);
  if (!torso) return false;
  CrImage texture;
  if (!MakeShirtTexture(folder, &texture)) return false;
  torso->ShaderList()->First()->SetImage(texture);
  if (CrFailed()) return false;
  std::vector<Ring> body;
  const double ys[] = {0.90, 0.96, 1.04, 1.12, 1.20, 1.28, 1.35, 1.41, 1.46, 1.49};
  const double rx[] = {0.15, 0.155, 0.145, 0.135, 0.14, 0.155, 0.17, 0.175, 0.15, 0.06};
  const double rz[] = {0.10, 0.10, 0.09, 0.085, 0.09, 0.10, 0.105, 0.10, 0.085, 0.045};
  for (int i = 0; i < 10; ++i) body.push_back({{0, ys[i], 0}, rx[i], rz[i]});
  if (!AddBody(torso, body, 32, true)) return false;

  // Arms: sleeve, forearm and a hand.
  for (double side : {1.0, -1.0}) {
    const CrVec3 shoulder = {side * 0.17, 1.43, 0};
    const CrVec3 elbow = {side * kRest[kElbowL].x, kRest[kElbowL].y, kRest[kElbowL].z};
    const CrVec3 wrist = {side * kRest[kWristL].x, kRest[kWristL].y, kRest[kWristL].z};
    CrMMeshObj* sleeve = NewPart(group, shirt);
    sleeve->ShaderList()->First()->SetImage(texture);
    if (!AddBody(sleeve, Limb(shoulder, Lerp(elbow, wrist, 0.1), 8, [](double t) { return 0.058 - 0.012 * t; }), 16,
                 true))
      return false;
    CrMMeshObj* arm = NewPart(group, skin);
    if (!arm || !AddBody(arm, Limb(Lerp(elbow, wrist, 0.05), wrist, 6, [](double t) { return 0.042 - 0.01 * t; }), 14))
      return false;
    const CrVec3 hand = Add(wrist, Scale(Normalised(Sub(wrist, elbow)), 0.06));
    if (!AddBody(arm, Ellipsoid(hand, 0.032, 0.055, 0.022, 8), 12)) return false;
  }

  // Legs: trousers over the hips and to the ankles, then a shoe pointing forward.
  CrMMeshObj* hips = NewPart(group, trousers);
  if (!hips || !AddBody(hips, Ellipsoid({0, 0.94, 0}, 0.165, 0.09, 0.108, 10), 24)) return false;
  for (double side : {1.0, -1.0}) {
    CrMMeshObj* leg = NewPart(group, trousers);
    if (!leg || !AddBody(leg,
                         Limb({side * 0.09, 0.97, 0}, {side * 0.12, 0.12, 0}, 12,
                              [](double t) { return 0.085 - 0.035 * t + (t < 0.1 ? 0.01 : 0.0); }),
                         18))
      return false;
    CrMMeshObj* shoe = NewPart(group, shoes);
    if (!shoe || !AddBody(shoe, Ellipsoid({side * 0.12, 0.05, -0.05}, 0.055, 0.045, 0.12, 10, true), 16)) return false;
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
  view.SetDisplayMode(3);
  // A little from the character's left and above, close enough to fill the window.
  view.SetAngles(0.35, 0.1, 0.0);
  double distance = 0.0;
  view.GetDistance(&distance);
  view.SetDistance(distance * kZoom);
  view.SetDrawSmoothSurfaces(1);
  const int32_t version = -5;
  gEngine.docVersion = version;
  gEngine.externalTextureCounter = 1;
  document->CollectTexturedShaders();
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
  document->ClearTexturedShaderList();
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
  document->BindBoneObjects();
  if (CrFailed()) return Fail("cannot bind the body to the skeleton");
  if (!skeleton.bones->GetFlag()) return Fail("the body was not bound");
  if (!WriteDocument(document.get(), folder + "/data.qxt")) return Fail("cannot write data.qxt");

  const CrVec3 x{1, 0, 0}, z{0, 0, 1};
  // Poses: standing; waving with the right hand; both arms up.
  const std::vector<std::vector<Turn>> poses = {
      {},
      {{kShoulderR, z, -105}, {kElbowR, z, -40}, {kShoulderL, z, 8}, {kSpine, z, -4}},
      {{kShoulderL, z, 115}, {kShoulderR, z, -115}, {kElbowL, z, 15}, {kElbowR, z, -15}, {kNeck, x, 10}},
  };
  for (size_t i = 0; i < poses.size(); ++i)
    if (!WritePose(folder + "/pose" + std::to_string(i + 1) + ".qxw", skeleton, poses[i]))
      return Fail("cannot write pose " + std::to_string(i + 1));
  // Key poses of a little dance: sway left with the left arm up, back, sway right, back.
  const std::vector<std::vector<Turn>> keys = {
      {{kPelvis, z, 0}},
      {{kSpine, z, 6}, {kShoulderL, z, 100}, {kElbowL, z, 30}, {kHipL, x, 25}, {kKneeL, x, -50}},
      {{kShoulderL, z, -15}, {kShoulderR, z, 15}},
      {{kSpine, z, -6}, {kShoulderR, z, -100}, {kElbowR, z, -30}, {kHipR, x, 25}, {kKneeR, x, -50}},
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
