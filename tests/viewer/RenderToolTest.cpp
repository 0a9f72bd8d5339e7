// The render tool, run as a program on a document file with a textured cube written by
// the engine's own writers; the PNG it writes is read back and its pixels checked.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/bone/CrMBoneObj.h"
#include "engine/document/commands/SkinCommands.h"
#include "engine/image/CrImage.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/viewer/DocFileTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"

#if defined(CR_RENDER_PATH)

namespace {

// Channels from 0 to 255, widened from the picture's bytes.
struct Rgb3 {
  int r, g, b;
};

// Pixels are packed three bytes each with no padding between rows, so rgb holds width * height * 3
// bytes.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows from the top
  Rgb3 At(int x, int y) const;
};

// There is no bounds check: x and y must lie inside the picture, and the picture must have been
// read. In one 96 pixels wide, At(1, 1) starts at byte 3 * (96 + 1) = 291.
Rgb3 Picture::At(int x, int y) const {
  const uint8_t* p = rgb.data() + 3 * (static_cast<size_t>(y) * width + x);
  return {p[0], p[1], p[2]};
}

// Reads an 8-bit RGB PNG; false for anything else.
bool ReadPng(const std::string& path, Picture* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  // Without handlers of our own, libpng reports an error by jumping to the setjmp point below.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // setjmp returns 0 at first and something else after a libpng error, which skips the body and
  // goes on to the cleanup with ok still false. The picture may then be partly filled, so callers
  // must check the result.
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_read_info(png, info);
    // No conversions are requested, so the rows come as stored and only this format fits three
    // bytes per pixel.
    if (png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB) {
      out->width = static_cast<int>(png_get_image_width(png, info));
      out->height = static_cast<int>(png_get_image_height(png, info));
      out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
      for (int y = 0; y < out->height; ++y)
        png_read_row(png, out->rgb.data() + 3 * static_cast<size_t>(y) * out->width, nullptr);
      // Must stay after the last libpng call in the block: a local changed between setjmp and a
      // jump back has no defined value.
      ok = true;
    }
  }
  // Either struct may be missing here if its creation failed, hence the null arguments.
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(file);
  return ok;
}

// A picture in four quadrants: red top left, green top right, blue bottom left, yellow
// bottom right.
void QuadrantPicture(CrImage* picture) {
  // A failed assertion returns from this helper only; the calling function carries on.
  ASSERT_TRUE(picture->Allocate(64, 64));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Four bytes per pixel, in rows of 64 pixels without padding.
      uint8_t* p = picture->pixels + 4 * (y * 64 + x);
      const bool top = y < 32, left = x < 32;
      // top == left holds in the top left and the bottom right quadrant. The latter also gets
      // green from the next line, which makes it yellow.
      p[0] = top == left ? 255 : 0;
      p[1] = !left ? 255 : 0;
      p[2] = !top && left ? 255 : 0;
      p[3] = 255;
    }
}

// A cube of side 2 round the origin, every side showing the whole picture upright as
// seen from outside.
void AddTexturedCube(CrMDocObj* doc, bool smooth = false) {
  auto* mesh = new CrMMeshObj;
  mesh->SetSmooth(smooth ? 1 : 0);
  doc->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  CrImage picture;
  QuadrantPicture(&picture);
  shader->SetImage(picture);
  // A highlight would brighten all channels, and the tests expect the channels a quadrant lacks to
  // stay below 40.
  shader->specularLevel = 0.0;
  // Each side as its four corners counter-clockwise from outside, starting bottom left.
  const double sides[6][4][3] = {
      {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},      // front (+z)
      {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},  // back
      {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},      // right
      {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},  // left
      {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},      // top
      {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},  // bottom
  };
  // The sides share eight vertices instead of having four each, so the cube is one closed mesh.
  CrMVertex* corners[8] = {};
  auto vertexAt = [&](const double* p) {
    // One bit per axis: (1, -1, 1) gives 1 + 0 + 4 = 5. The vertex is made the first time a side
    // asks for it.
    const int index = (p[0] > 0 ? 1 : 0) + (p[1] > 0 ? 2 : 0) + (p[2] > 0 ? 4 : 0);
    if (!corners[index]) corners[index] = mesh->NewVertexAt({p[0], p[1], p[2]});
    return corners[index];
  };
  // In the order of the corners above, so v grows upwards and (0, 0) is the picture's bottom left.
  const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& side : sides) {
    CrMVertex* v[4] = {vertexAt(side[0]), vertexAt(side[1]), vertexAt(side[2]), vertexAt(side[3])};
    // Both halves keep the side's counter-clockwise order; swapping two indices would turn a
    // triangle inside out.
    const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& t : triangles) {
      CrMFace* face = mesh->NewFaceFromVertices(v[t[0]], v[t[1]], v[t[2]], shader);
      ASSERT_NE(face, nullptr);
      // Coordinates belong to the face, not the vertex, since a shared vertex shows a different
      // picture corner on each side. The second triangle gets 0,0, 1,1, 0,1.
      const double coords[6] = {uv[t[0]][0], uv[t[0]][1], uv[t[1]][0], uv[t[1]][1], uv[t[2]][0], uv[t[2]][1]};
      face->SetTexCoords(coords);
    }
  }
  mesh->ClearElementSelection();
}

// Writes a document into a temporary folder and runs the program on it through the shell. The
// streams of the latest run are left in "out" and "err" there, where tests read the error text.
class render : public DocTest {
 protected:
  std::string CubeFile(bool smooth = false) {
    CrMDocObj doc;
    AddTexturedCube(&doc, smooth);
    const std::string path = dir_ / (smooth ? "smooth.qxt" : "cube.qxt");
    doctest::WriteDocumentFile(path, &doc, -5);
    return path;
  }
  // The arguments go to the shell as they are, so callers must put paths in single quotes. Each
  // run overwrites the output of the one before.
  int Run(const std::string& arguments) {
    const std::string command =
        std::string(CR_RENDER_PATH) + " " + arguments + " >'" + (dir_ / "out") + "' 2>'" + (dir_ / "err") + "'";
    const int raw = std::system(command.c_str());
    // system gives a wait status, not an exit code. If the shell did not exit normally the result
    // is -1, which no test expects.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  viewertest::TempDir dir_;
};

// The tolerance applies to each channel by itself; 0 asks for equal colours.
bool Near(const Rgb3& a, const Rgb3& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

TEST_F(render, TheCubeShowsItsFrontPictureUprightInEveryMaterialMode) {
  const std::string cube = CubeFile();
  // The middle of the 96x80 picture, where the front side's four quadrants meet.
  const int cx = 48, cy = 40;
  // Looking straight at the front side from close by, so that it fills the middle.
  for (int mode : {2, 4, 5, 6}) {
    // One file per mode, so a run that writes nothing cannot pass on the picture of the mode
    // before.
    const std::string png = dir_ / ("cube" + std::to_string(mode) + ".png");
    ASSERT_EQ(Run("'" + cube + "' '" + png + "' --size 96x80 --angles 0,0,0 --distance 0.25 --display-mode " +
                  std::to_string(mode)),
              0)
        << viewertest::ReadFile(dir_ / "err");
    Picture picture;
    ASSERT_TRUE(ReadPng(png, &picture)) << mode;
    EXPECT_EQ(picture.width, 96);
    EXPECT_EQ(picture.height, 80);
    // The front side's quadrants round the middle, as the picture has them; lighting
    // darkens them evenly, so only the dominant channels are compared.
    const Rgb3 topLeft = picture.At(cx - 12, cy - 12), topRight = picture.At(cx + 12, cy - 12);
    const Rgb3 bottomLeft = picture.At(cx - 12, cy + 12), bottomRight = picture.At(cx + 12, cy + 12);
    const auto label = testing::Message() << "mode " << mode;
    EXPECT_TRUE(topLeft.r > 100 && topLeft.g < 40 && topLeft.b < 40) << label << " " << topLeft.r;
    EXPECT_TRUE(topRight.g > 100 && topRight.r < 40 && topRight.b < 40) << label << " " << topRight.g;
    EXPECT_TRUE(bottomLeft.b > 100 && bottomLeft.r < 40 && bottomLeft.g < 40) << label << " " << bottomLeft.b;
    EXPECT_TRUE(bottomRight.r > 100 && bottomRight.g > 100 && bottomRight.b < 40) << label << " " << bottomRight.r;
    // The corners of the picture are the background, away from the cube.
    const Rgb3 corner = picture.At(1, 1);
    // Opposite corners must match exactly, which shows that both are background and not a part of
    // the cube.
    EXPECT_TRUE(Near(corner, picture.At(94, 78), 0)) << label;
    EXPECT_FALSE(Near(corner, topLeft, 10)) << label;
  }
  // Twice as far away, the cube is half as large: the same spot shows the background.
  const std::string far = dir_ / "far.png";
  ASSERT_EQ(Run("'" + cube + "' '" + far + "' --size 96x80 --angles 0,0,0 --distance 0.5 --display-mode 5"), 0);
  Picture picture;
  ASSERT_TRUE(ReadPng(far, &picture));
  EXPECT_TRUE(Near(picture.At(cx - 20, cy - 20), picture.At(1, 1), 0));
  // At half the size, 6 pixels from the middle is the spot on the cube that was 12 pixels away
  // before, so it is still red.
  EXPECT_TRUE(picture.At(cx - 6, cy - 6).r > 100);
}

TEST_F(render, FitBringsAModelThatTheStoredViewMissesIntoThePicture) {
  // The cube far off to the side of the stored view's look-at point.
  CrMDocObj doc;
  AddTexturedCube(&doc);
  CrMatrix aside;
  CrMatIdentity(&aside);
  aside.m[12] = 40.0;
  aside.m[13] = -25.0;
  // Only the mesh's transform moves; its vertices stay round the origin. A fit that looked at bare
  // vertex positions would miss the cube.
  doc.GetChild(1)->SetTransform(&aside);
  const std::string path = dir_ / "aside.qxt";
  doctest::WriteDocumentFile(path, &doc, -5);

  const std::string missed = dir_ / "missed.png";
  // Without --fit the camera keeps the look-at point stored in the file, and the cube lies outside
  // the picture.
  ASSERT_EQ(Run("'" + path + "' '" + missed + "' --size 96x80 --angles 0,0,0"), 0)
      << viewertest::ReadFile(dir_ / "err");
  Picture picture;
  ASSERT_TRUE(ReadPng(missed, &picture));
  // The cube's red and yellow quadrants; the guide lines are green and grey.
  auto cubeColour = [](const Rgb3& c) { return c.r > 100 && c.b < 60 && (c.g < 60 || c.g > 100); };
  // The guide lines do not count: a grey with red above 100 has as much blue, over the limit of
  // 60, and green has too little red.
  int cubePixels = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) cubePixels += cubeColour(picture.At(x, y));
  EXPECT_EQ(cubePixels, 0);

  const std::string fitted = dir_ / "fitted.png";
  ASSERT_EQ(Run("'" + path + "' '" + fitted + "' --size 96x80 --fit --angles 0,0,0 --display-mode 5"), 0)
      << viewertest::ReadFile(dir_ / "err");
  ASSERT_TRUE(ReadPng(fitted, &picture));
  const int cx = 48, cy = 40;
  const Rgb3 topLeft = picture.At(cx - 10, cy - 10), bottomRight = picture.At(cx + 10, cy + 10);
  EXPECT_TRUE(topLeft.r > 100 && topLeft.g < 40 && topLeft.b < 40) << topLeft.r;
  EXPECT_TRUE(bottomRight.r > 100 && bottomRight.g > 100 && bottomRight.b < 40) << bottomRight.r;
  // Whole: none of the cube reaches the picture's edges.
  for (int x = 0; x < 96; ++x) {
    EXPECT_FALSE(cubeColour(picture.At(x, 0))) << x;
    EXPECT_FALSE(cubeColour(picture.At(x, 79))) << x;
  }
  // Red and yellow are enough for all four edges: red is the front's top left quadrant and borders
  // the top and left, yellow is its bottom right and borders the other two.
  for (int y = 0; y < 80; ++y) {
    EXPECT_FALSE(cubeColour(picture.At(0, y))) << y;
    EXPECT_FALSE(cubeColour(picture.At(95, y))) << y;
  }
}

TEST_F(render, ASmoothCubeDrawsRoundedInsideItsPolygons) {
  Picture pictures[2];
  for (int smooth = 0; smooth < 2; ++smooth) {
    // The two files differ only in the mesh's smooth flag, and both are drawn from the same view,
    // so pixels can be compared one to one.
    const std::string file = CubeFile(smooth != 0);
    const std::string png = dir_ / (std::to_string(smooth) + ".png");
    ASSERT_EQ(Run("'" + file + "' '" + png + "' --size 96x80 --angles 0.3,0.4,0 --distance 0.5 --display-mode 2"), 0)
        << viewertest::ReadFile(dir_ / "err");
    ASSERT_TRUE(ReadPng(png, &pictures[smooth]));
  }
  // Taken from the polygon picture and used for both, so a smooth picture with another background
  // would count as drawn all over and fail.
  const Rgb3 background = pictures[0].At(1, 1);
  int polygons = 0, smooth = 0, outside = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) {
      const bool p = !Near(pictures[0].At(x, y), background, 0);
      const bool s = !Near(pictures[1].At(x, y), background, 0);
      polygons += p;
      smooth += s;
      outside += s && !p;
    }
  // The smooth surface lies within the cube it is made from, so its outline shrinks: clearly
  // smaller by more than 50 pixels, but still over half the size, and with no pixel where the
  // polygons have none.
  EXPECT_GT(smooth, polygons / 2);
  EXPECT_LT(smooth, polygons - 50);
  EXPECT_EQ(outside, 0);
}

TEST_F(render, SkeletonsShowOverTheirBodiesOnRequest) {
  // A cylinder round a chain of three bones, bound by the document's command, its middle
  // bone turned so that the body bends with it.
  CrMDocObj doc;
  ChainCylinder s = AddChainCylinder(&doc, 0.25, 12, 0.3);
  BindBoneObjects(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  // The turn stands between a shift and its opposite, so it pivots on a point off the origin.
  CrMatrix turn = Then(Then(Translation3(0, -1, 0), RotationZ(0.8)), Translation3(0, 1, 0));
  // Joints 2 and 3 go through the same matrix, which keeps the distance between them, while 0 and
  // 1 stay; the chain bends instead of turning as a whole.
  for (int32_t j = 2; j < 4; ++j) {
    CrVec3 p;
    CrTransformPoint(&turn, &s.joints[j]->position, &p);
    s.joints[j]->SetPosition(p);
  }
  s.bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  s.bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  s.bones->UpdateJointsPass();
  // Engine failures show in this global state, so it is checked before the document is written.
  ASSERT_EQ(gEngine.errorState, 0);
  const std::string path = dir_ / "character.qxt";
  doctest::WriteDocumentFile(path, &doc, -5);

  struct Found {
    int count = 0;
    double y = 0;  // mean row
  };
  // Counts the pixels that satisfy the colour test and averages their rows. With none found the
  // mean stays 0, so check the count before relying on y.
  auto find = [](const Picture& picture, auto colour) {
    Found f;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        if (colour(picture.At(x, y))) {
          ++f.count;
          f.y += y;
        }
    if (f.count) f.y /= f.count;
    return f;
  };
  // The three markers have fixed colours, matched in narrow bands: red for the root, a green near
  // 200 for joints and a light blue for bones. Changing the colours the program draws means
  // changing these.
  auto root = [](const Rgb3& c) { return c.r > 240 && c.g < 20 && c.b < 20; };
  auto joint = [](const Rgb3& c) { return c.g > 190 && c.g < 215 && c.r < 20 && c.b < 20; };
  auto bone = [](const Rgb3& c) { return c.r < 20 && c.g > 115 && c.g < 140 && c.b > 240; };
  for (const bool skeleton : {false, true}) {
    const std::string png = dir_ / (skeleton ? "skeleton.png" : "plain.png");
    ASSERT_EQ(Run("'" + path + "' '" + png + "' --size 128x128 --fit --angles 0,0,0 --display-mode 2" +
                  (skeleton ? " --skeleton" : "")),
              0)
        << viewertest::ReadFile(dir_ / "err");
    Picture picture;
    ASSERT_TRUE(ReadPng(png, &picture));
    const Found roots = find(picture, root), joints = find(picture, joint), bones = find(picture, bone);
    if (!skeleton) {
      // The run without the option shows that the body itself has none of these colours, so
      // whatever the second run finds comes from the skeleton.
      EXPECT_EQ(roots.count + joints.count + bones.count, 0);
      continue;
    }
    EXPECT_GT(roots.count, 0);
    EXPECT_GT(joints.count, 0);
    EXPECT_GT(bones.count, 0);
    // The root stands lowest (rows count from the top).
    EXPECT_GT(roots.y, joints.y);
  }
}

TEST_F(render, WrongCommandLinesAndFilesFailWithAMessage) {
  const std::string cube = CubeFile();
  const std::string png = dir_ / "x.png";
  struct Case {
    std::string arguments;
    // 64 stands for a wrong command line, 2 for a document that cannot be read and 4 for a picture
    // that cannot be written.
    int status;
  };
  viewertest::WriteFile(dir_ / "junk.qxt", std::string(40, '\x7f'));
  // In order: no paths, no output path, a zero width, a size without height, two angles instead of
  // three, an unknown mode, a distance that is no number and an unknown option; then a missing
  // file, a file of junk and an output folder that does not exist.
  const Case cases[] = {
      {"", 64},
      {"'" + cube + "'", 64},
      {"'" + cube + "' '" + png + "' --size 0x10", 64},
      {"'" + cube + "' '" + png + "' --size 10", 64},
      {"'" + cube + "' '" + png + "' --angles 1,2", 64},
      {"'" + cube + "' '" + png + "' --display-mode 7", 64},
      {"'" + cube + "' '" + png + "' --distance x", 64},
      {"'" + cube + "' '" + png + "' --colour 1", 64},
      {std::string("'") + (dir_ / "missing.qxt") + "' '" + png + "'", 2},
      {std::string("'") + (dir_ / "junk.qxt") + "' '" + png + "'", 2},
      {"'" + cube + "' '" + (dir_ / "no/such/folder.png") + "'", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.arguments), c.status) << c.arguments;
    // Run empties this file each time, so the message belongs to this case.
    EXPECT_FALSE(viewertest::ReadFile(dir_ / "err").empty()) << c.arguments;
  }
  // Most cases name this path as their output; none of the failed runs may leave a picture there.
  EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace

#endif
