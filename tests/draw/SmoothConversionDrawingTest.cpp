// The smooth surface turned into mesh elements draws the picture the surface drew,
// rendered by the real off-screen context through the document's draw. The camera is the
// test context's: model x to the right, y up, the eye on +z.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/modeling/construction/SmoothConversion.h"
#include "engine/view/CrQView.h"
#include "tests/model/SmoothTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"
#include "tests/view/ViewTestSupport.h"

namespace {

using namespace smoothtest;

class CrMMeshObjMdConvertDrawTest : public MeshDrawTest<CrQView> {
 protected:
  std::unique_ptr<CrQView> MakeView() override { return std::make_unique<CrQView>(); }

  void Draw(int32_t displayMode) {
    view_->SetDisplayMode(static_cast<CrDisplayMode>(displayMode));
    DrawDocument({{20, 20, 100}, {20, 20, 0}, {0, 0, 0}, {0, 0, 1}});
  }
  std::vector<Rgb> Picture() {
    std::vector<Rgb> p;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) p.push_back(gl_->At(x, y));
    return p;
  }
};

// The test surfaces placed in the middle of the picture, about 24 pixels across.
struct Surface {
  const char* name;
  PolyMesh poly;
  bool mirrored;
};

std::vector<Surface> Surfaces() {
  auto place = [](PolyMesh m, double scale, double dx, double dy) {
    for (CrVec3& p : m.points) p = {dx + scale * p.x, dy + scale * p.y, scale * p.z};
    return m;
  };
  PolyMesh tetra;
  tetra.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tetra.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  PolyMesh crease = Cube();
  for (auto e : {Key(4, 5), Key(5, 7), Key(7, 6), Key(6, 4)}) crease.sharp.insert(e);
  // The half of a box beyond the plane x = 0 (the plane through the picture's middle),
  // open there: the mirror image completes it.
  PolyMesh half;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) half.points.push_back({double(i), j ? 1.0 : -1.0, k ? 1.0 : -1.0});
  auto at = [](int i, int j, int k) { return i * 4 + j * 2 + k; };
  half.faces = {{at(1, 0, 0), at(1, 1, 0), at(1, 1, 1), at(1, 0, 1)},
                {at(0, 0, 0), at(1, 0, 0), at(1, 0, 1), at(0, 0, 1)},
                {at(0, 1, 0), at(0, 1, 1), at(1, 1, 1), at(1, 1, 0)},
                {at(0, 0, 0), at(0, 1, 0), at(1, 1, 0), at(1, 0, 0)},
                {at(0, 0, 1), at(1, 0, 1), at(1, 1, 1), at(0, 1, 1)}};
  PolyMesh halfPlaced = half;
  for (CrVec3& p : halfPlaced.points) p = {12 * p.x, 20 + 12 * p.y, 12 * p.z};
  return {{"cube", place(Cube(), 12, 20, 20), false},
          {"tetrahedron", place(tetra, 36, 4, 4), false},
          {"open grid", place(TiltedGrid(3), 8, 8, 8), false},
          {"crease loop", place(crease, 12, 20, 20), false},
          {"mirror plane", halfPlaced, true}};
}

TEST_F(CrMMeshObjMdConvertDrawTest, TheConvertedMeshDrawsThePictureOfTheSmoothSurface) {
  // Tolerance: the surface shades with its own corner normals and the mesh with normals
  // averaged over the triangles round each vertex, so colours may differ a little; and
  // the triangles cut each quad along one diagonal where the surface's quad is not flat,
  // so a pixel on the outline may go either way. Coverage may differ at no more than 3
  // pixels, and no channel of a pixel covered by both by more than 24 of 255.
  constexpr int kOutlinePixels = 3;
  constexpr int kChannel = 24;
  settings_->displayStyle = 0;
  for (const Surface& s : Surfaces()) {
    for (int32_t mode : {2, 4}) {
      SCOPED_TRACE(std::string(s.name) + " mode " + std::to_string(mode));
      if (doc_ && builder_) doc_->RemoveChild(builder_->mesh());
      builder_.reset();
      std::vector<CrMVertex*> v = BuildPolyMesh(Builder(), s.poly);
      CrMMeshObj* mesh = Builder().mesh();
      CrMShader* grey = Plain(0.8, 0.8, 0.8, 1.0);
      for (CrMFace* f : *mesh->FaceList()) f->SetShader(grey);
      for (CrMLine* l : *mesh->LineList()) l->flags &= ~CrMLine::kColourClassMask;
      if (s.mirrored) {
        for (CrMVertex* vertex : v)
          if (vertex->position.x == 0.0) vertex->flags |= CrMVertex::kOnMirrorPlane;
        mesh->SetMirrored(1);
      }
      mesh->SetSmooth(1);
      Draw(mode);
      const std::vector<Rgb> smooth = Picture();

      mesh->EndEdit(false);
      mesh->BeginEdit();
      ConvertSmoothSurface(*mesh, settings_->smoothLevels);
      ASSERT_EQ(gEngine.errorState, 0);
      mesh->UpdateCornerNormals();
      mesh->EndEdit(true);
      mesh->SetSmooth(0);
      // Lines made inside former faces take the colour class for new lines; only faces
      // are compared.
      for (CrMLine* l : *mesh->LineList()) l->flags &= ~CrMLine::kColourClassMask;
      Draw(mode);
      const std::vector<Rgb> converted = Picture();
      EXPECT_GT(mesh->FaceList()->CountElements(), 8 * static_cast<int32_t>(s.poly.faces.size()));

      int coverage = 0, covered = 0, worst = 0;
      for (size_t i = 0; i < smooth.size(); ++i) {
        const bool a = smooth[i] != kBackground, b = converted[i] != kBackground;
        if (a != b) {
          ++coverage;
          continue;
        }
        if (!a) continue;
        ++covered;
        worst = std::max({worst, std::abs(smooth[i].r - converted[i].r), std::abs(smooth[i].g - converted[i].g),
                          std::abs(smooth[i].b - converted[i].b)});
      }
      EXPECT_GT(covered, 150);
      EXPECT_LE(coverage, kOutlinePixels);
      EXPECT_LE(worst, kChannel);
    }
  }
}

}  // namespace
