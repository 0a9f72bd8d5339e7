#pragma once
// A figure built in code for fitting body sections to landmarks: a standing skeleton whose
// joints FindNamedJoints recognises, a torso mesh of five square rows (three of them
// element groups: the waist, a band with red faces above it and the chest) and an arm mesh
// holding one square ring round the +x upper arm, every vertex bound.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CrMUtils.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "tests/support/CharacterBuilder.h"

class CrMGroup;

// In the bone object's frame (y up). Skeleton: pelvis (0, 1, 0) the root, spine (0, 2.5, 0),
// chest (0, 4, 0), neck (0, 5, 0), head top (0, 6, 0); on each side (x = +-) shoulder
// (1, 4, 0), elbow (2, 4, 0), wrist (3, 4, 0), hand tip (4, 4, 0) and hip (0.5, 0.5, 0), knee
// (0.5, -1, 0), ankle (0.5, -2.5, 0), foot tip (0.5, -3, 0.5); bones run outward from the
// pelvis.
// Torso rows r = 0 .. 4 at y = r, each the square (+-w, r, +-w) with w = 1, 1.5, 0.5, 2, 0.5,
// its four sides a ring of lines; rows joined by lines between their corners; rows 2 and 3
// by red quads (the quad diagonals flagged) instead. Row 1 is the waist group, row 2 the
// band, row 3 the chest (in that order in the group list). Rows bound to the spine bones.
// Arm ring: the square (1.5, 4 +- 0.4, +-0.4), bound to the +x upper arm at its middle.
inline constexpr double kSectionRowWidth[5] = {1, 1.5, 0.5, 2, 0.5};

struct SectionShape {
  bool placed = false;  // group, bone object and meshes moved and turned
  bool bound = true;    // bone records made and every driven vertex bound
};

struct SectionFigure {
  std::unique_ptr<CharacterBuilder> c;
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMMeshObj* arm = nullptr;
  CrMVertex* rows[5][4] = {};
  CrMVertex* armRing[4] = {};
  CrMGroup* waist = nullptr;
  CrMGroup* band = nullptr;
  CrMGroup* chest = nullptr;
  CrMGroup* armGroup = nullptr;
  CrMLine* upperArm = nullptr;  // shoulder +x -> elbow +x

  CrVec3 InBone(CrMMeshObj* mesh, const CrMVertex* v) const { return c->InBoneFrame(mesh, v->position); }
};

SectionFigure BuildSectionFigure(CrMGroupObj* root, const SectionShape& shape);

// Every vertex position and flag word of the figure's two meshes, in order.
struct SectionSnapshot {
  std::vector<CrVec3> positions;
  std::vector<uint32_t> flags;
};
SectionSnapshot TakeSectionSnapshot(const SectionFigure& f);
// The same to the bit.
bool SameSnapshot(const SectionSnapshot& a, const SectionSnapshot& b);
