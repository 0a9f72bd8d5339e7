#pragma once
// A figure built in code for the marked-part fit: a character whose red bone carries a
// red-marked body region, a magenta-marked part and four magenta end sections, with the
// landmarks of its feature set placed, so that the fit's two maps can be worked by hand.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/CrMUtils.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "tests/support/CharacterBuilder.h"

class CrMGroup;

using LandmarkList = std::vector<std::pair<int32_t, CrVec3>>;

// Loads a feature list naming the landmarks' ids in order, then places their points one
// by one as an editor does.
void PlaceLandmarks(CrMBoneObj* bones, const LandmarkList& landmarks);
// The mesh's first material takes the colour r, g, b.
void ColourFirstMaterial(CrMMeshObj* mesh, double r, double g, double b);

// The figure, in the bone object's frame. A red bone j0 (0, 4, 0) -> j1 (0, 0, 0) whose
// head is free, so its frame starts at j0 with axis (0, -1, 0) and side (1, 0, 0): u = x,
// s = 4 - y; below it a plain bone j1 -> j2 (0, -2, 0).
// Body region (red lines, bound to the red bone): (-2, 3.5), (-1.5, 2.5), (2, 2.3), (1, -2),
// so s runs from 0.5 to 6, the left side is u = -1.5 (s = 1.5 lies nearest 0.4 x 4) and
// the right side u = 2 (s = 1.7).
// End sections (magenta triangles, each its own group, bound to the plain bone) with box
// centres (-1, 2) [5: least x], (1, 2) [4: most x], (0.25, 1) [6], (-0.25, -1) [7: lowest].
// Part (two magenta triangles bound to the red bone) of the six points below.
// Landmarks 1 (0, 3), 2 (2.5, 0), 3 (-2, 0), 4 (1.5, 2), 5 (-1.5, 1), 6 (0.5, 0), 7 (0, -2),
// 8 (-0.5, -3), 9 (0, -4).
// Across: sources -1.5, -1, 0, 1, 2 onto -2, -1.5, 0.125, 1.5, 2.5. Along: sources 0.5, 2,
// 3, 5, 6 onto 1, 2.5, 4, 6.5, 8.
// The part's points before the fit and after it, worked by hand (x, and so u, by the
// across map: u - 0.5 below -1, 1.625 u + 0.125 to 0, 1.375 u + 0.125 to 1, u + 0.5
// beyond; then s by the along map: s + 0.5 below 2, 1.5 s - 0.5 to 3, 1.25 s + 0.25 to 5,
// 1.5 s - 1 to 6, s + 2 beyond; y = 4 - s).
extern const CrVec3 kMarkedPartPoints[6];
extern const CrVec3 kMarkedPartFitted[6];
extern const LandmarkList kMarkedPartLandmarks;

struct MarkedPartShape {
  bool placed = false;         // group, bone object and meshes moved and turned
  bool mirrorVertex = true;    // part point 3 held on the mirror plane (unplaced only)
  bool partMarked = true;      // the part's material magenta
  bool bodyMarked = true;      // the body's lines red
  bool redBone = true;         // the upper bone red
  bool sectionsMarked = true;  // the first three sections' material magenta
};

struct MarkedPartFigure {
  std::unique_ptr<CharacterBuilder> c;
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMMeshObj* part = nullptr;
  CrMMeshObj* sections = nullptr;
  CrMMeshObj* lastSection = nullptr;
  CrMVertex* points[6] = {};
  CrMGroup* sectionGroups[4] = {};  // centres (-1, 2), (1, 2), (0.25, 1), (-0.25, -1)
  int32_t redIndex = -1;
  int32_t plainIndex = -1;

  CrVec3 InBone(CrMMeshObj* mesh, const CrMVertex* v) const { return c->InBoneFrame(mesh, v->position); }
};

// The figure in a new character under root: bound (the part and the body to the red
// bone, the sections to the plain one), its landmarks placed, every mesh's step closed.
MarkedPartFigure BuildMarkedPartFigure(CrMGroupObj* root, const MarkedPartShape& shape);
