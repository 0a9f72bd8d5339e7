// The shaded faces sent from the mesh's kept corner arrays draw the same picture, pixel
// for pixel, as the faces looked up and sent one by one; and the arrays follow the mesh
// after an edit, a transform and new corner normals; they hang on the mesh as its draw
// cache, built once and reused until the mesh says it changed.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/draw/MeshDrawingShared.h"
#include "engine/model/CrMDrawCache.h"
#include "engine/view/CrQView.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"
#include "tests/view/ViewTestSupport.h"

namespace {

struct PictureCase {
  const char* name;
  int32_t displayMode;
  int32_t outlineFaceMode;  // display mode 6 only
  bool textures;
  bool mirroredDocument;
  bool culling;
};

class CrMMeshObjVwKeptTest : public MeshDrawTest<CrQView> {
 protected:
  std::unique_ptr<CrQView> MakeView() override { return std::make_unique<CrQView>(); }

  static constexpr int kSide = 96;

  // The picture is centred on the mirror plane, so that the mirrored half shows too.
  void SetUp() override {
    MeshDrawTest<CrQView>::SetUp();
    gl_.reset();
    gl_ = std::make_unique<OffscreenGl>(kSide, kSide, -kSide / 2, 0);
    ASSERT_TRUE(gl_->ok());
  }

  void TearDown() override {
    crmeshdraw::SetKeptArrays(true);
    MeshDrawTest<CrQView>::TearDown();
  }

  // A bumpy grid over the picture whose left column lies on the mirror plane, every
  // other cell a quad, its faces in turn opaque, textured (some without coordinates),
  // translucent and without a material, their corners taking the face normal, a stored
  // vector or the vertex normal.
  void BuildMesh() {
    MeshBuilder& b = Builder();
    CrMShader* opaque = Plain(0.8, 0.3, 0.2, 1.0);
    CrMShader* shiny = Plain(0.2, 0.7, 0.4, 1.0);
    shiny->specularLevel = 0.8;
    CrMShader* textured = b.Material(true);
    CrMShader* glass = Plain(0.2, 0.4, 0.9, 0.5);
    CrMShader* materials[] = {opaque, textured, shiny, glass, nullptr, textured};
    constexpr int kCells = 7;
    constexpr double kStep = 12.0;
    std::vector<CrMVertex*> grid;
    for (int j = 0; j <= kCells; ++j)
      for (int i = 0; i <= kCells; ++i) {
        const double z = 3.0 * std::sin(i * 1.3) * std::cos(j * 0.9);
        CrMVertex* v = b.Vertex(i * 6.0, 2.0 + j * kStep, z);
        ASSERT_NE(v, nullptr);
        if (i == 0) v->flags |= CrMVertex::kOnMirrorPlane;
        grid.push_back(v);
      }
    int k = 0;
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i) {
        CrMVertex* a = grid[j * (kCells + 1) + i];
        CrMVertex* c = grid[j * (kCells + 1) + i + 1];
        CrMVertex* d = grid[(j + 1) * (kCells + 1) + i + 1];
        CrMVertex* e = grid[(j + 1) * (kCells + 1) + i];
        for (CrMFace* f : {b.Face(a, c, d), b.Face(a, d, e)}) {
          ASSERT_NE(f, nullptr);
          CrMShader* s = materials[(k / 3) % 6];
          f->SetShader(s);
          if (s == textured && k % 4 != 1) {
            const double uv[6] = {0.1 * (k % 7), 0.2, 0.9, 0.05 * (k % 11), 0.5, 0.8};
            f->SetTexCoords(uv);
          }
          CrMVertex* v[3];
          f->GetVertices(v);
          for (int corner = 0; corner < 3; ++corner) {
            const uint8_t byte = static_cast<uint8_t>((k + corner) % 3);
            if (byte == 1) {
              f->SetCornerVector(v[corner], 1, {0.3 * corner, 0.2, 0.93});
            } else {
              f->SetCornerByte(v[corner], byte);
            }
          }
          ++k;
        }
        // Every other cell is a quad, its diagonal hidden.
        if ((i + j) % 2 == 0) {
          CrMLine* diagonal = a->FindLineTo(d);
          ASSERT_NE(diagonal, nullptr);
          diagonal->flags |= CrMLine::kQuadDiagonal;
        }
      }
    b.mesh()->UpdateCornerNormals();
    ASSERT_EQ(gEngine.errorState, 0);
  }

  void Prepare(const PictureCase& c) {
    gEngine.textureSwitch = c.textures ? 1 : 0;
    doc_->SetDrawMirrored(c.mirroredDocument ? 1 : 0);
    view_->SetBackfaceCulling(c.culling ? 1 : 0);
    view_->SetOutlineIntegers(c.outlineFaceMode, 0, 0);
    view_->SetDisplayMode(static_cast<CrDisplayMode>(c.displayMode));
  }

  // The picture drawn with the kept arrays on or off.
  std::vector<uint8_t> Picture(bool kept) {
    crmeshdraw::SetKeptArrays(kept);
    gl_->Clear(kBackground);
    DrawDocument({{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}});
    std::vector<uint8_t> pixels(4 * kSide * kSide);
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }

  static int CountDrawn(const std::vector<uint8_t>& pixels) {
    int drawn = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
      if (pixels[i] != kBackground.r || pixels[i + 1] != kBackground.g || pixels[i + 2] != kBackground.b) ++drawn;
    return drawn;
  }

  // The first differing pixel, or -1.
  static int FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (a[i] != b[i]) return static_cast<int>(i / 4);
    return a.size() == b.size() ? -1 : 0;
  }

  // The smooth and the flat display with materials.
  void ExpectSamePicturesShadedAndFlat(const std::string& when) {
    for (int32_t mode : {2, 4}) {
      view_->SetDisplayMode(static_cast<CrDisplayMode>(mode));
      ExpectSamePictures(when + ", display mode " + std::to_string(mode));
    }
  }

  void ExpectSamePictures(const std::string& when) {
    const std::vector<uint8_t> before = Picture(false);
    const std::vector<uint8_t> kept = Picture(true);
    EXPECT_GT(CountDrawn(before), kSide * kSide / 4) << when;
    EXPECT_EQ(FirstDifference(before, kept), -1) << when;
    // Drawn again from the arrays now kept.
    EXPECT_EQ(FirstDifference(before, Picture(true)), -1) << when << ", second frame";
  }
};

const PictureCase kPictureCases[] = {
    {"smooth shaded, textured", 2, 0, true, false, false},
    {"smooth shaded, textures off", 2, 0, false, false, false},
    {"smooth shaded, culled", 2, 0, true, false, true},
    {"smooth shaded, mirrored document", 2, 0, true, true, false},
    {"smooth shaded, mirrored document, culled", 2, 0, true, true, true},
    {"smooth without edges", 3, 0, true, false, false},
    {"smooth without edges, mirrored document", 3, 0, false, true, true},
    {"flat", 1, 0, true, false, false},
    {"flat with materials", 4, 0, true, false, false},
    {"flat with materials, mirrored document", 4, 0, true, true, true},
    {"flat with materials without edges", 5, 0, false, false, false},
    {"outline rendering, shaded faces", 6, 1, true, false, false},
    {"outline rendering, shaded faces, mirrored document", 6, 1, true, true, true},
    {"outline rendering, banded faces", 6, 2, true, false, false},
};

TEST_F(CrMMeshObjVwKeptTest, KeptArraysDrawTheSamePicturesAsFaceByFace) {
  doc_->SetMirrorFlag(1);
  BuildMesh();
  for (const PictureCase& c : kPictureCases) {
    Prepare(c);
    ExpectSamePictures(c.name);
  }
}

TEST_F(CrMMeshObjVwKeptTest, KeptArraysFollowEditsTransformsAndNewNormals) {
  BuildMesh();
  CrMMeshObj* mesh = Builder().mesh();
  Prepare(kPictureCases[0]);
  ExpectSamePicturesShadedAndFlat("first");

  // An edit step that moves a vertex.
  mesh->BeginEdit();
  CrMVertex* moved = mesh->VertexList()->First();
  ASSERT_NE(moved, nullptr);
  const std::vector<uint8_t> beforeEdit = Picture(true);
  moved->position.z += 6.0;
  moved->position.y += 9.0;
  mesh->EndEdit(true);
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<uint8_t> afterEdit = Picture(true);
  EXPECT_NE(FirstDifference(beforeEdit, afterEdit), -1);
  ExpectSamePicturesShadedAndFlat("after an edit");

  // A transform of every vertex.
  CrMatrix shift;
  CrMatIdentity(&shift);
  shift.m[12] = 3.0;
  shift.m[13] = -2.0;
  mesh->TransformAllVertices(&shift);
  ExpectSamePicturesShadedAndFlat("after a transform");

  // New vertex normals after the positions moved.
  for (CrMVertex* v : *mesh->VertexList()) v->position.z *= 0.5;
  mesh->MarkShapeChanged();
  mesh->UpdateCornerNormals();
  ExpectSamePicturesShadedAndFlat("after new corner normals");

  // The edit step undone.
  ASSERT_TRUE(mesh->CanUndoRedo(0));
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectSamePicturesShadedAndFlat("after an undo");
}

TEST_F(CrMMeshObjVwKeptTest, KeptArraysAreTheMeshsDrawCacheReusedUntilTheMeshChanges) {
  BuildMesh();
  CrMMeshObj* mesh = Builder().mesh();
  Prepare(kPictureCases[0]);
  EXPECT_EQ(mesh->DrawCache(), nullptr);
  const std::vector<uint8_t> first = Picture(true);
  CrMDrawCache* cache = mesh->DrawCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_FALSE(cache->IsStale());

  // A vertex moved behind the mesh's back: the next frame is drawn from what was kept.
  CrMVertex* moved = mesh->VertexList()->First();
  ASSERT_NE(moved, nullptr);
  moved->position.z += 6.0;
  moved->position.y += 9.0;
  EXPECT_EQ(FirstDifference(first, Picture(true)), -1);
  EXPECT_NE(FirstDifference(first, Picture(false)), -1);
  EXPECT_EQ(mesh->DrawCache(), cache);

  // Told of the change, the mesh marks its cache stale and the next frame builds it again.
  mesh->MarkShapeChanged();
  EXPECT_TRUE(cache->IsStale());
  EXPECT_EQ(FirstDifference(Picture(false), Picture(true)), -1);
  EXPECT_EQ(mesh->DrawCache(), cache);
  EXPECT_FALSE(cache->IsStale());
}

}  // namespace
