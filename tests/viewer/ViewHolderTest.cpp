// The view list of document files: views with settings far from the defaults, with and
// without a background picture, read by the view holder and written back byte for byte,
// in process and by the docdump tool.
#include "viewer/ViewHolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CrQFile.h"
#include "engine/document/CrMDocObj.h"
#include "engine/image/CrImage.h"
#include "engine/view/CrQView.h"
#include "platform/GlContext.h"
#include "platform/Service.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/viewer/DocFileTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"
#include "viewer/DocHolder.h"

namespace {

using viewertest::ReadFile;
using viewertest::WriteFile;

// A 2 x 2 24-bit .bmp: file header, information header, two padded rows.
std::string TinyBmp() {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  const std::string rows =
      std::string("\x10\x20\x30\x40\x50\x60\0\0", 8) + std::string("\x70\x80\x90\xA0\xB0\xC0\0\0", 8);
  std::string info =
      le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) + le32(16) + le32(0) + le32(0) + le32(0) + le32(0);
  const uint32_t size = 14 + 40 + static_cast<uint32_t>(rows.size());
  return std::string("BM") + le32(size) + le32(0) + le32(54) + info + rows;
}

// How a view's settings are chosen before it is written.
enum class PicturePlace { kNone, kBeside, kElsewhere };

class ViewHolderTest : public DocTest {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }

  // A view with every stored setting moved off its default, and the background picture
  // at picturePath when one is given.
  static void Customise(CrQView& view, const std::string& picturePath) {
    view.SetDisplayMode(CrDisplayMode::kSmoothFacesOnly);
    view.SetViewAngle(40);
    view.SetProjectionKindRaw(kCrProjectionWide);
    view.SaveProjectionKind();
    view.SetProjectionKindRaw(kCrProjectionOrtho);
    view.SetEyeDistance(12.5);
    view.SetZoomDistanceRaw(0.75);
    view.SetViewAngleParameter(2.5);
    view.SetAngles(0.3, -0.2, 0.1);
    view.SetLookAtCentre({1.5, -2.25, 3.0});
    view.SetSceneSize(42.0);
    view.SetShowGuides(0);
    view.SetDrawSmoothSurfaces(0);
    view.SetBackfaceCulling(1);
    view.SetContourEdges(1);
    view.SetFourthSwitch(1);
    view.SetTextureMode(2);
    view.SetIntegerSetting(9);
    view.SetSupersampling(2);
    view.SetSupersamplingMode(1);
    view.SetBackgroundColor(255, 128, 1);
    const double first[2] = {0.25, -1.0}, second[2] = {-0.5, 0.75}, intensities[3] = {60.0, 20.0, 30.0};
    const double colours[6] = {1.0, 0.5, 0.25, 0.0, 0.125, 1.0};
    view.ApplyLights(first, second, intensities, colours, 1);
    if (!picturePath.empty()) {
      auto image = std::make_unique<CrImage>();
      ASSERT_TRUE(view.LoadBackgroundPicture(picturePath.c_str(), image.get()));
      view.SetBackgroundPicture(image.release());
      view.SetPictureFileName(picturePath.c_str());
    }
  }

  // The sample document at version with a view list of one customised view, written to
  // name; returns the file's path.
  std::string WriteSample(int32_t version, PicturePlace picture, const std::string& name) {
    std::string picturePath;
    if (picture == PicturePlace::kBeside) picturePath = Path("back.bmp");
    if (picture == PicturePlace::kElsewhere) {
      std::filesystem::create_directories(Path("pictures"));
      picturePath = Path("pictures/back.bmp");
    }
    if (!picturePath.empty()) WriteFile(picturePath, TinyBmp());
    auto doc = doctest::SampleDocument();
    doctest::WriteDocumentFile(Path(name), doc.get(), version, [&](CrQFile* file) {
      const int32_t head[6] = {1, 7, 10, 20, 130, 220};  // count, mode, top, left, bottom, right
      for (int32_t v : head) file->WriteInt32BE(&v);
      CrQView view(platform::Rect{0, 0, 8, 8});
      Customise(view, picturePath);
      view.WriteSettings(*file);
    });
    return Path(name);
  }

  viewertest::TempDir dir_;
};

struct RoundTripCase {
  int32_t version;
  PicturePlace picture;
  const char* what;
};
const RoundTripCase kRoundTrips[] = {
    {-2, PicturePlace::kNone, "-2: no extension"},
    {-5, PicturePlace::kNone, "-5: extension without a picture"},
    {-5, PicturePlace::kBeside, "-5: picture beside the document"},
    {-5, PicturePlace::kElsewhere, "-5: picture in another folder"},
    {-6, PicturePlace::kBeside, "-6: swapped integers, picture beside the document"},
};

TEST_F(ViewHolderTest, CustomisedViewsAreReadWithTheirSettings) {
  const std::string path = WriteSample(-5, PicturePlace::kBeside, "views.qxt");
  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(path.c_str()), DocHolder::kOk);
  ViewHolder* views = holder.GetViewHolder();
  EXPECT_EQ(views->GetMode(), 7);
  EXPECT_EQ(views->GetSupersampling(), 2);
  EXPECT_EQ(views->GetRenderWidth(), 2 * (220 - 20));
  EXPECT_EQ(views->GetRenderHeight(), 2 * (130 - 10));
  CrQView* view = views->GetView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetDisplayMode(), CrDisplayMode::kSmoothFacesOnly);
  EXPECT_EQ(view->GetViewAngle(), 40);
  int32_t kind = 0;
  view->GetProjectionKind(&kind);
  EXPECT_EQ(kind, kCrProjectionOrtho);
  EXPECT_EQ(view->GetEyeDistance(), 12.5);
  EXPECT_EQ(view->GetTextureMode(), 2);
  EXPECT_EQ(view->GetIntegerSetting(), 9);
  EXPECT_FALSE(view->ShowGuides());
  EXPECT_FALSE(view->GetDrawSmoothSurfaces());
  EXPECT_EQ(view->GetSupersamplingMode(), 1);
  int32_t r = 0, g = 0, b = 0;
  view->GetBackgroundColor(&r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 128);
  EXPECT_EQ(b, 1);
  double first[2], second[2], intensities[3], colours[6];
  int32_t lightMode = 0;
  view->GetLights(first, second, intensities, colours, &lightMode);
  EXPECT_EQ(lightMode, 1);
  EXPECT_EQ(colours[2], 0.25);
  EXPECT_EQ(intensities[1], 20.0);
  ASSERT_NE(view->GetBackgroundPicture(), nullptr);
  EXPECT_EQ(view->GetBackgroundPicture()->width, 2);
  EXPECT_EQ(std::string(view->GetPictureFileName()), Path("back.bmp"));
  ASSERT_NE(view->GetThumbnail(), nullptr);
}

TEST_F(ViewHolderTest, CustomisedViewsAreWrittenBackByteForByte) {
  for (const RoundTripCase& c : kRoundTrips) {
    const std::string path = WriteSample(c.version, c.picture, "views.qxt");
    // The reference: the bare name after its length byte beside the document, else the
    // full path.
    const std::string bytes = ReadFile(path);
    if (c.picture == PicturePlace::kBeside) {
      EXPECT_NE(bytes.find(std::string(1, '\x08') + "back.bmp"), std::string::npos) << c.what;
    }
    if (c.picture == PicturePlace::kElsewhere) {
      EXPECT_NE(bytes.find(Path("pictures/back.bmp")), std::string::npos) << c.what;
    }
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(path.c_str()), DocHolder::kOk) << c.what;
    // The holder writes the file at the version it read; the view list goes through the
    // view holder as it does when the viewer saves.
    gEngine.docVersion = c.version;
    auto file = std::make_unique<CrQFile>(Path("again.qxt").c_str(), kCrFileCreateWrite);
    int32_t version = c.version;
    file->WriteInt32BE(&version);
    file->swapMiddle = DocHolder::SwapsIntegers(c.version) ? 1 : 0;
    holder.GetDocument()->Write(file.get());
    holder.GetViewHolder()->WriteViews(file.get());
    holder.GetDocument()->WritePartTable(file.get());
    file->FlushAndClose();
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    EXPECT_EQ(ReadFile(Path("again.qxt")), ReadFile(path)) << c.what;
  }
}

// A system on which no OpenGL context can be made.
class NoGlSystem : public platform::GlSystem {
 public:
  std::unique_ptr<platform::GlContext> CreateOffscreen(int32_t, int32_t) override { return nullptr; }
  platform::GlContext* Current() override { return nullptr; }
};

TEST_F(ViewHolderTest, AViewWithoutAContextLoadsAndFailsOnlyItsFrames) {
  // Reading views makes no context, so a system that cannot make one still loads the
  // document; the first frame is where the view needs its context, and fails cleanly.
  const std::string path = WriteSample(-5, PicturePlace::kNone, "views.qxt");
  NoGlSystem none;
  platform::ScopedService<platform::GlSystem> scoped(&none);
  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(path.c_str()), DocHolder::kOk);
  ASSERT_NE(holder.GetViewHolder()->GetView(), nullptr);
  EXPECT_EQ(holder.GetViewHolder()->GetView()->GetGlContext(), nullptr);
  EXPECT_EQ(holder.GetViewHolder()->Render(), 1);
  EXPECT_EQ(holder.GetViewHolder()->GetFrame(), nullptr);
  EXPECT_EQ(gEngine.errorState, 0);

  // The view on its own: its first MakeCurrent records no memory and answers false.
  CrQView view(platform::Rect{0, 0, 8, 8});
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(view.MakeCurrent(true));
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(view.GetGlContext(), nullptr);
}

// Makes its contexts through the usual system and counts them.
class CountingGlSystem : public platform::GlSystem {
 public:
  std::unique_ptr<platform::GlContext> CreateOffscreen(int32_t w, int32_t h) override {
    ++made;
    return platform::Service<platform::GlSystem>::Default().CreateOffscreen(w, h);
  }
  platform::GlContext* Current() override { return platform::Service<platform::GlSystem>::Default().Current(); }
  int made = 0;
};

TEST_F(ViewHolderTest, ALongViewListCostsNoContextPerEntry) {
  // One entry's settings record, repeated 4,000 times behind a count that says so; the
  // first entry's background is red, every other green and names a background picture
  // that is gone by the time the list is read. One entry of the list is damaged when
  // `damagedAt` is not negative.
  WriteFile(Path("gone.bmp"), TinyBmp());
  std::vector<uint8_t> first, other;
  for (const auto& [bytes, red] : {std::pair{&first, 200}, std::pair{&other, 0}}) {
    {
      CrQFile out(Path("entry.bin").c_str(), kCrFileCreateWrite);
      CrQView view(platform::Rect{0, 0, 8, 8});
      view.SetBackgroundColor(red, red == 0 ? 200 : 0, 0);
      if (red == 0) {
        auto image = std::make_unique<CrImage>();
        ASSERT_TRUE(view.LoadBackgroundPicture(Path("gone.bmp").c_str(), image.get()));
        view.SetBackgroundPicture(image.release());
        view.SetPictureFileName(Path("gone.bmp").c_str());
      }
      view.WriteSettings(out);
      out.FlushAndClose();
    }
    const std::string text = ReadFile(Path("entry.bin"));
    bytes->assign(text.begin(), text.end());
  }
  constexpr int32_t kCount = 4000;
  auto writeList = [&](int32_t damagedAt) {
    CrQFile out(Path("list.bin").c_str(), kCrFileCreateWrite);
    out.WriteInt32BE(&kCount);
    for (int32_t i = 0; i < kCount; ++i) {
      const int32_t head[5] = {7, 0, 0, 30, 40};  // mode, top, left, bottom, right
      for (int32_t v : head) out.WriteInt32BE(&v);
      std::vector<uint8_t> settings = i == 0 ? first : other;
      if (i == damagedAt) settings[4 + 3 * 8 + 3] = 99;  // a projection kind that is none
      out.Write(settings.data(), static_cast<uint32_t>(settings.size()));
    }
    out.FlushAndClose();
  };

  ASSERT_GT(other.size(), first.size()) << "the later entries name their picture";
  std::filesystem::remove(Path("gone.bmp"));

  for (const int32_t damagedAt : {-1, kCount - 1}) {
    SCOPED_TRACE(damagedAt);
    CrClearError();
    writeList(damagedAt);
    CountingGlSystem counting;
    platform::ScopedService<platform::GlSystem> scoped(&counting);
    RecordingMessageBox box;
    platform::ScopedService<platform::MessageBox> scopedBox(&box);
    CrQFile file(Path("list.bin").c_str(), kCrFileRead);
    ViewHolder views(nullptr);
    views.ReadViews(&file, nullptr);
    EXPECT_EQ(counting.made, 0) << "reading views makes no context";
    EXPECT_TRUE(box.texts.empty()) << "dropped entries load no picture: " << box.texts.size() << " boxes";
    if (damagedAt >= 0) {
      EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
      continue;
    }
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(views.GetViewsRead(), kCount);
    ASSERT_NE(views.GetView(), nullptr);
    int32_t r = 0, g = 0, b = 0;
    views.GetView()->GetBackgroundColor(&r, &g, &b);
    EXPECT_EQ(r, 200) << "the first entry's view is kept, untouched by the later ones";
    EXPECT_EQ(g, 0);
    EXPECT_EQ(views.GetMode(), 7);
    EXPECT_EQ(views.GetRenderWidth(), 40);
  }
}

TEST_F(ViewHolderTest, ReadingADocumentMakesNoContextUntilTheFirstFrame) {
  const std::string path = WriteSample(-5, PicturePlace::kNone, "views.qxt");
  CountingGlSystem counting;
  platform::ScopedService<platform::GlSystem> scoped(&counting);
  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(path.c_str()), DocHolder::kOk);
  ViewHolder* views = holder.GetViewHolder();
  ASSERT_NE(views->GetView(), nullptr);
  EXPECT_EQ(counting.made, 0);
  EXPECT_EQ(views->GetView()->GetGlContext(), nullptr);
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
  // The first frame makes the one context of the render size, and later frames keep it.
  ASSERT_EQ(views->Render(), 0);
  EXPECT_EQ(counting.made, 1);
  ASSERT_NE(views->GetView()->GetGlContext(), nullptr);
  EXPECT_EQ(views->GetView()->GetGlContext()->Width(), views->GetRenderWidth());
  EXPECT_EQ(views->GetView()->GetGlContext()->Height(), views->GetRenderHeight());
  views->SetFrameCurrent(false);
  ASSERT_EQ(views->Render(), 0);
  EXPECT_EQ(counting.made, 1);
  EXPECT_EQ(platform::CurrentGlContext(), nullptr);
}

#ifdef CR_DOCDUMP_PATH
TEST_F(ViewHolderTest, DocdumpResavesCustomisedViewsByteForByte) {
  for (const RoundTripCase& c : kRoundTrips) {
    const std::string path = WriteSample(c.version, c.picture, "views.qxt");
    const doctest::ToolRun run = doctest::RunDocdump(dir_.path(), "--resave '" + Path("out.qxt") + "' '" + path + "'");
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_EQ(ReadFile(Path("out.qxt")), ReadFile(path)) << c.what;
  }
}
#endif

}  // namespace
