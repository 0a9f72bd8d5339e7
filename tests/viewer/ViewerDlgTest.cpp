#include "viewer/ViewerDlg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"
#include "engine/surface/CrMMetaSurf.h"
#include "engine/view/CrQView.h"
#include "platform/Clock.h"
#include "platform/GlContext.h"
#include "platform/KeyState.h"
#include "platform/headless/HeadlessLayeredWindow.h"
#include "platform/headless/HeadlessTimers.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/viewer/MainWindowTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"
#include "tests/viewer/ViewerUiTestSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/FrameOutput.h"
#include "viewer/ViewHolder.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlgSettings.h"

namespace {

using viewertest::ReadFile;
using viewertest::ScopedEnv;
using viewertest::TempDir;
using viewertest::WriteFile;

const char* const kTitle = "Quorvelビューワー：デモ人形 そらちゃん";

std::string BoxText(const char* text, unsigned code) { return text + ErrorCodeSuffix(code); }

// Makes the demo content with the real tool once per test (a fresh copy each time).
bool MakeDemo(const std::string& folder) {
  const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 ") + CR_MKDEMO_PATH + " '" + folder + "'";
  return std::system(command.c_str()) == 0;
}

class ViewerDlgTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeDemo(content)) << "mkdemo failed"; }
  void TearDown() override { DeleteEngineSingletons(); }

  // The demo packed onto a stand-in program file: what a real start extracts.
  std::string PackWork() {
    const std::string program = root / "program";
    WriteFile(program, std::string(64, 'P'));
    const std::string work = root / "work";
    const std::string command = std::string(CR_MKWORK_PATH) + " '" + work + "' '" + program + "' '" + content + "'";
    if (std::system(command.c_str()) != 0) return "";
    return work;
  }

  TempDir root;
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path()};
  std::string content = root / "content";
  RecordingMessageBox box;
  platform::ScopedService<platform::MessageBox> scopedBox{&box};
  viewertest::HeldKeys keys;
  platform::ScopedService<platform::KeyState> scopedKeys{&keys};
  viewertest::SteppingClock clock;  // a clock that does not wait
  platform::ScopedService<platform::Clock> scopedClock{&clock};
  platform::RegistryStore store{root / "registry"};
  platform::HeadlessTimers timers{nullptr};
  viewertest::RecordingViewerUi ui;
};

// Alpha of the shown frame at (x, y) from the top.
int AlphaAt(const platform::Bitmap& frame, int32_t x, int32_t y) { return frame.Row(y)[4 * x + 3]; }

int32_t OpaquePixels(const platform::Bitmap& frame) {
  int32_t n = 0;
  for (int32_t y = 0; y < frame.Height(); ++y)
    for (int32_t x = 0; x < frame.Width(); ++x) n += AlphaAt(frame, x, y) == 255;
  return n;
}

TEST_F(ViewerDlgTest, StartsOnAPreFolderAndShowsOnlyTheModel) {
  platform::HeadlessLayeredWindow window;
  {
    ViewerDlg dialog(window, store, timers, ui);
    ASSERT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", content}));
    EXPECT_TRUE(box.texts.empty()) << box.texts.front();
    EXPECT_FALSE(dialog.CloseRequested());
    EXPECT_EQ(dialog.Title(), kTitle);
    EXPECT_EQ(window.Title(), kTitle);
    EXPECT_EQ(dialog.PoseCount(), 3);
    EXPECT_EQ(dialog.KeyPoseCount(), 4);
    const int32_t inBetween[4] = {8, 6, 8, 6};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(dialog.InBetweenCount(i), inBetween[i]);
    EXPECT_EQ(dialog.Live().playRate, 12);
    // "/pre" neither reads nor saves settings; a folder not ending in ".tmp" stays.
    EXPECT_FALSE(dialog.SaveSettingsFlag());
    EXPECT_TRUE(std::filesystem::exists(content + "/def.txt"));
    // Shown once, raised once, at (10, 70), with a frame of the work's size: the corners
    // transparent, the character opaque and premultiplied.
    EXPECT_TRUE(window.IsVisible());
    EXPECT_EQ(window.RaiseCount(), 1);
    EXPECT_EQ(window.GetScreenRect().left, 10);
    EXPECT_EQ(window.GetScreenRect().top, 70);
    const platform::Bitmap& frame = window.Frame();
    ASSERT_EQ(frame.Width(), 240);
    ASSERT_EQ(frame.Height(), 400);
    EXPECT_EQ(frame.BitsPerPixel(), 32);
    EXPECT_EQ(AlphaAt(frame, 0, 0), 0);
    EXPECT_EQ(AlphaAt(frame, 239, 399), 0);
    EXPECT_EQ(AlphaAt(frame, 120, 200), 255) << "the middle of the window shows the body";
    const int32_t opaque = OpaquePixels(frame);
    EXPECT_GT(opaque, 240 * 400 / 20);
    EXPECT_LT(opaque, 240 * 400 / 2);
    for (int32_t y = 0; y < frame.Height(); ++y)
      for (int32_t x = 0; x < frame.Width(); ++x) {
        const uint8_t* p = frame.Row(y) + 4 * x;
        ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]) << x << "," << y;
      }
    // The frame is the view's picture copied into a 24-bit pass, keyed on green and
    // premultiplied, however the view holder gets there.
    const platform::Bitmap& picture = dialog.GetDocHolder()->GetViewHolder()->GetView()->GetGlContext()->Surface();
    const platform::Rect whole{0, 0, 240, 400};
    platform::Bitmap pass, keyed;
    ASSERT_TRUE(pass.Create(240, 400, 24));
    ASSERT_TRUE(keyed.Create(240, 400, 32));
    ASSERT_TRUE(platform::StretchBlt(pass, whole, picture, whole, platform::StretchMode::kColorOnColor));
    ASSERT_TRUE(ConvertGreenKey(pass, keyed));
    ASSERT_TRUE(Premultiply(keyed));
    EXPECT_TRUE(viewertest::SamePicture(keyed, frame));
    dialog.OnClose();
  }
  // Nothing was saved.
  platform::RegistryTree tree;
  store.Read(tree);
  EXPECT_EQ(tree.Find(kRegistryProductKey), nullptr);
}

TEST_F(ViewerDlgTest, PreFolderEndingInTmpIsRemovedAfterStart) {
  const std::string folder = root / "content2.tmp";
  std::filesystem::rename(content, folder);
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", folder}));
  EXPECT_FALSE(std::filesystem::exists(folder));
  dialog.OnClose();
}

TEST_F(ViewerDlgTest, PreFolderWithoutDefTxtExtractsTheArchiveButSavesNothing) {
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  const std::string empty = root / "empty";
  std::filesystem::create_directory(empty);
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(work, {"/pre", empty}));
  EXPECT_EQ(dialog.PoseCount(), 3);
  EXPECT_FALSE(dialog.SaveSettingsFlag());
  // The extracted folder went again; the given one stays.
  EXPECT_FALSE(std::filesystem::exists(dialog.ContentFolder()));
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  dialog.OnClose();
}

TEST_F(ViewerDlgTest, SettingsWrittenAtCloseAreReadAtTheNextStart) {
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  double angles[3] = {};
  {
    platform::HeadlessLayeredWindow window;
    ViewerDlg dialog(window, store, timers, ui);
    ASSERT_TRUE(dialog.OnInitDialog(work, {}));
    EXPECT_TRUE(dialog.SaveSettingsFlag());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the extraction folder is removed after start";
    ViewState& live = dialog.Live();
    live.angles[0] = 1.23456789;
    live.angles[1] = -0.25;
    live.poseIndex = 2;
    live.poseCommand = 10002;
    for (int i = 0; i < 3; ++i) angles[i] = live.angles[i];
    window.MoveTo(123, 45);
    dialog.OnClose();
  }
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(work, {}));
  EXPECT_EQ(window.GetScreenRect().left, 123);
  EXPECT_EQ(window.GetScreenRect().top, 45);
  // Angles travel as 32-bit floats.
  EXPECT_EQ(dialog.Live().angles[0], static_cast<double>(static_cast<float>(angles[0])));
  EXPECT_EQ(dialog.Live().angles[1], -0.25);
  EXPECT_EQ(dialog.Live().poseIndex, 2);
  EXPECT_EQ(dialog.Live().poseCommand, 10002);
  EXPECT_EQ(dialog.Live().clientWidth, 240);
  // The saved pose is the current one.
  EXPECT_EQ(dialog.CurrentPose().GetPose().GetBones().Count(), dialog.Pose(2).GetPose().GetBones().Count());
  bool same = true;
  for (int32_t b = 0; b < dialog.Pose(2).GetPose().GetBones().Count(); ++b)
    for (int i = 0; i < 3; ++i)
      same = same &&
             dialog.CurrentPose().GetPose().GetBones()[b].tail[i] == dialog.Pose(2).GetPose().GetBones()[b].tail[i];
  EXPECT_TRUE(same);
  dialog.OnClose();
}

// A saved place whose window would reach past the coordinates is not taken: the window
// starts where a first start puts it. One case a test: each starts the demo twice.
struct SavedPlaceCase {
  const char* name;
  int32_t left, top;
  bool kept;
};

const SavedPlaceCase kSavedPlaceCases[] = {
    {"PastTheRight", INT32_MAX, 45, false},
    {"PastTheBottom", 123, INT32_MAX - 100, false},
    {"AtTheFirstCoordinates", INT32_MIN, INT32_MIN, true},
    {"AtTheLastThatFits", INT32_MAX - 240, 45, true},
};

void PrintTo(const SavedPlaceCase& c, std::ostream* os) { *os << c.name; }

class ViewerDlgSavedPlaceTest : public ViewerDlgTest, public testing::WithParamInterface<SavedPlaceCase> {};

TEST_P(ViewerDlgSavedPlaceTest, SavedPositionPastTheCoordinatesKeepsTheStartPosition) {
  const SavedPlaceCase& c = GetParam();
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  {
    platform::HeadlessLayeredWindow window;
    ViewerDlg dialog(window, store, timers, ui);
    ASSERT_TRUE(dialog.OnInitDialog(work, {}));
    dialog.OnClose();
  }
  ViewerSettings saved;
  ASSERT_TRUE(LoadViewerSettings(store, RegistrySection(work), 12, saved));
  saved.left = c.left;
  saved.top = c.top;
  saved.width = 240;
  ASSERT_TRUE(SaveViewerSettings(store, RegistrySection(work), saved));
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(work, {}));
  const platform::ScreenRect rect = window.GetScreenRect();
  EXPECT_EQ(rect.left, c.kept ? c.left : 10);
  EXPECT_EQ(rect.top, c.kept ? c.top : 70);
  EXPECT_EQ(dialog.Live().clientWidth, 240);
  dialog.OnClose();
}

INSTANTIATE_TEST_SUITE_P(EachPlace, ViewerDlgSavedPlaceTest, testing::ValuesIn(kSavedPlaceCases),
                         [](const testing::TestParamInfo<SavedPlaceCase>& info) { return info.param.name; });

// A distance saved outside the zoom's limits (by an earlier run that had none, or by hand)
// starts within them; one inside is kept. The cases give the saved and the started
// distance in units of the work's own distance (a distance that is no number starts at the
// work's own). One case a test: each starts the demo twice.
struct SavedDistanceCase {
  const char* name;
  double saved;
  bool scaled;  // saved is a multiple of the work's own distance, not a distance
  double started;
};

const SavedDistanceCase kSavedDistanceCases[] = {
    {"Negative", -0.5, false, ViewerDlg::kNearestZoom},
    {"Zero", 0.0, false, ViewerDlg::kNearestZoom},
    {"NoNumber", std::nan(""), false, 1.0},
    {"Huge", 1e39, false, ViewerDlg::kFarthestZoom},
    {"HundredTimes", 100, true, ViewerDlg::kFarthestZoom},
    {"TwiceIsKept", 2, true, 2},
};

void PrintTo(const SavedDistanceCase& c, std::ostream* os) { *os << c.name; }

class ViewerDlgSavedDistanceTest : public ViewerDlgTest, public testing::WithParamInterface<SavedDistanceCase> {};

TEST_P(ViewerDlgSavedDistanceTest, SavedDistanceStartsWithinTheZoomsLimits) {
  const SavedDistanceCase& c = GetParam();
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  double own = 0.0;
  {
    platform::HeadlessLayeredWindow window;
    ViewerDlg dialog(window, store, timers, ui);
    ASSERT_TRUE(dialog.OnInitDialog(work, {}));
    own = dialog.Initial().distance;
    dialog.OnClose();
  }
  ASSERT_GT(own, 0.0);
  ViewerSettings saved;
  ASSERT_TRUE(LoadViewerSettings(store, RegistrySection(work), 12, saved));
  saved.distance = c.scaled ? own * c.saved : c.saved;
  ASSERT_TRUE(SaveViewerSettings(store, RegistrySection(work), saved));
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(work, {}));
  // Stored as a 32-bit float.
  EXPECT_NEAR(dialog.Live().distance, own * c.started, 1e-6 * own);
  dialog.OnClose();
}

INSTANTIATE_TEST_SUITE_P(EachDistance, ViewerDlgSavedDistanceTest, testing::ValuesIn(kSavedDistanceCases),
                         [](const testing::TestParamInfo<SavedDistanceCase>& info) { return info.param.name; });

// A look-at centre saved by a run that did not limit the pan (the model dragged out of the
// window), or edited by hand, starts with the model back in the window; one that shows
// the model is kept. The cases move the saved centre from the work's own, in model units
// (the figure stands about 180 tall), or make it no number.
struct SavedPlaceOfModelCase {
  const char* name;
  double offset[3];
  bool kept;
};

const SavedPlaceOfModelCase kSavedPlaceOfModelCases[] = {
    {"PannedOutRight", {-300, 0, 0}, false}, {"PannedOutBelow", {0, 400, 0}, false},
    {"FarAway", {1e30, -1e30, 1e30}, false}, {"NoNumber", {std::nan(""), 0, 0}, false},
    {"NearIsKept", {-20, 10, 0}, true},
};

void PrintTo(const SavedPlaceOfModelCase& c, std::ostream* os) { *os << c.name; }

class ViewerDlgSavedPlaceOfModelTest : public ViewerDlgTest,
                                       public testing::WithParamInterface<SavedPlaceOfModelCase> {};

int ShownPixels(const platform::Bitmap& frame) {
  int count = 0;
  for (int32_t y = 0; y < frame.Height(); ++y)
    for (int32_t x = 0; x < frame.Width(); ++x) count += frame.Row(y)[4 * x + 3] != 0;
  return count;
}

TEST_P(ViewerDlgSavedPlaceOfModelTest, SavedPanStartsWithTheModelInTheWindow) {
  const SavedPlaceOfModelCase& c = GetParam();
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  double own[3] = {0, 0, 0};
  int whole = 0;
  {
    platform::HeadlessLayeredWindow window;
    ViewerDlg dialog(window, store, timers, ui);
    ASSERT_TRUE(dialog.OnInitDialog(work, {}));
    dialog.OnCommand(40000);  // stand still
    for (int i = 0; i < 3; ++i) own[i] = dialog.Initial().position[i];
    whole = ShownPixels(window.Frame());
    dialog.OnClose();
  }
  ASSERT_GT(whole, 0);
  ViewerSettings saved;
  ASSERT_TRUE(LoadViewerSettings(store, RegistrySection(work), 12, saved));
  for (int i = 0; i < 3; ++i) saved.position[i] = own[i] + c.offset[i];
  ASSERT_TRUE(SaveViewerSettings(store, RegistrySection(work), saved));
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(work, {}));
  EXPECT_GT(ShownPixels(window.Frame()), whole / 10) << "the model is not in the window";
  // Stored as 32-bit floats.
  if (c.kept) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(dialog.Live().position[i], saved.position[i], 1e-3) << i;
  } else {
    EXPECT_NE(dialog.Live().position[0], static_cast<double>(static_cast<float>(saved.position[0])));
  }
  dialog.OnClose();
}

INSTANTIATE_TEST_SUITE_P(EachPlace, ViewerDlgSavedPlaceOfModelTest, testing::ValuesIn(kSavedPlaceOfModelCases),
                         [](const testing::TestParamInfo<SavedPlaceOfModelCase>& info) { return info.param.name; });

TEST_F(ViewerDlgTest, CtrlAtStartNeitherReadsNorSaves) {
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  {
    platform::HeadlessLayeredWindow window;
    ViewerDlg dialog(window, store, timers, ui);
    ASSERT_TRUE(dialog.OnInitDialog(work, {}));
    dialog.Live().angles[0] = 0.5;
    window.MoveTo(200, 100);
    dialog.OnClose();
  }
  const std::string saved = ReadFile(root / "registry");
  keys.ctrl = true;
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(work, {}));
  EXPECT_FALSE(dialog.SaveSettingsFlag());
  EXPECT_EQ(window.GetScreenRect().left, 10);
  EXPECT_EQ(dialog.Live().angles[0], dialog.Initial().angles[0]);
  keys.ctrl = false;
  dialog.Live().angles[0] = 0.75;
  dialog.OnClose();
  EXPECT_EQ(ReadFile(root / "registry"), saved);
}

TEST_F(ViewerDlgTest, CtrlAtCloseDeletesThisCopysSettings) {
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  {
    platform::HeadlessLayeredWindow window;
    ViewerDlg dialog(window, store, timers, ui);
    ASSERT_TRUE(dialog.OnInitDialog(work, {}));
    dialog.OnClose();
  }
  platform::RegistryTree tree;
  store.Read(tree);
  ASSERT_NE(tree.Find(kRegistryProductKey), nullptr);
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(work, {}));
  keys.ctrl = true;
  dialog.OnClose();
  platform::RegistryTree after;
  store.Read(after);
  EXPECT_EQ(after.Find(kRegistryProductKey), nullptr);
}

// Each fatal failure of start-up: its box, its code, a close request, nothing saved.
TEST_F(ViewerDlgTest, FatalStartFailuresShowTheirBoxAndClose) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> spoil;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"damaged document",
       [](const std::string& f) { WriteFile(f + "/data.qxt", std::string("\xff\xff\xff\xfb", 4) + "junk"); },
       BoxText("ドキュメント読み込みに失敗しました。", 0x100)},
      {"no document", [](const std::string& f) { std::filesystem::remove(f + "/data.qxt"); },
       BoxText("ドキュメント読み込みに失敗しました。", 0x100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root / (std::string("spoilt-") + std::to_string(&c - cases.data()));
    std::filesystem::copy(content, folder);
    c.spoil(folder);
    box.texts.clear();
    platform::HeadlessLayeredWindow window;
    ViewerDlg dialog(window, store, timers, ui);
    EXPECT_FALSE(dialog.OnInitDialog(root / "program", {"/pre", folder}));
    ASSERT_EQ(box.texts.size(), 1u);
    EXPECT_EQ(box.texts[0], c.text);
    EXPECT_TRUE(dialog.CloseRequested());
    EXPECT_FALSE(dialog.SaveSettingsFlag());
    EXPECT_EQ(window.UpdateCount(), 0);
    dialog.OnClose();
  }
}

TEST_F(ViewerDlgTest, NoArchiveShowsTheArchiveBoxAndCloses) {
  const std::string program = root / "program";
  WriteFile(program, std::string(64, 'P'));
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  EXPECT_FALSE(dialog.OnInitDialog(program, {}));
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(box.texts[0], BoxText("ファイルが開けません\nファイルが壊れている可能性があります", 0xF310));
  EXPECT_TRUE(dialog.CloseRequested());
  EXPECT_TRUE(dialog.IsHidden());
  EXPECT_FALSE(dialog.SaveSettingsFlag());
  dialog.OnClose();
  platform::RegistryTree tree;
  store.Read(tree);
  EXPECT_EQ(tree.Find(kRegistryProductKey), nullptr);
}

TEST_F(ViewerDlgTest, NoProgramPathShowsTheStartBox) {
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  EXPECT_FALSE(dialog.OnInitDialog("", {}));
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(box.texts[0], BoxText("起動に失敗しました", 0));
  EXPECT_TRUE(dialog.CloseRequested());
}

TEST_F(ViewerDlgTest, DocumentWithoutAViewCannotRender) {
  // A document of version -1 has no view list: the first render fails.
  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument((content + "/data.qxt").c_str()), DocHolder::kOk);
  ASSERT_EQ(holder.SaveDocumentAsVersion((content + "/data.qxt").c_str(), -1, 0), DocHolder::kOk);
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  EXPECT_FALSE(dialog.OnInitDialog(root / "program", {"/pre", content}));
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(box.texts[0], BoxText("メモリが不足しています。", 0x110));
  EXPECT_TRUE(dialog.CloseRequested());
}

TEST_F(ViewerDlgTest, FirstFrameThatCannotBeDrawnEndsStartUpUnshown) {
  // Surfaces refined twelve times would not fit in memory: the view, its images and its
  // context are had, and the drawing of the first frame fails.
  CreateEngineSingletons();
  gEngine.settings->smoothLevels = 12;
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  EXPECT_FALSE(dialog.OnInitDialog(root / "program", {"/pre", content}));
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(box.texts[0], BoxText("メモリが不足しています。", 0x110));
  EXPECT_TRUE(dialog.CloseRequested());
  EXPECT_FALSE(dialog.SaveSettingsFlag());
  EXPECT_FALSE(window.IsVisible());
  EXPECT_EQ(window.UpdateCount(), 0);
  dialog.OnClose();
}

// The first frame is the first picture drawn: the smooth surfaces were built once, from
// scratch, in the starting pose (a picture of the model at rest drawn and thrown away
// first would leave them replaying the rest pose's plans).
TEST_F(ViewerDlgTest, StartUpDrawsItsFirstFrameOnceInTheStartingPose) {
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", content}));
  EXPECT_EQ(window.UpdateCount(), 1);
  EXPECT_EQ(dialog.FramesShown(), 1);
  CrMDocObj* document = dialog.GetDocHolder()->GetDocument();
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  int32_t smooth = 0;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->IsSmooth()) continue;
    ++smooth;
    ASSERT_NE(mesh->GetSmoothSurface(), nullptr);
    EXPECT_TRUE(mesh->GetSmoothSurface()->IsBuilt());
    EXPECT_FALSE(mesh->GetSmoothSurface()->Replayed());
  }
  EXPECT_GT(smooth, 0);
  // The starting pose is on: drawing it again gives the same picture.
  const platform::Bitmap& shown = window.Frame();
  const std::vector<uint8_t> first(shown.Bits(), shown.Bits() + shown.DataSize());
  ASSERT_TRUE(dialog.RenderFrame(true));
  EXPECT_EQ(std::memcmp(first.data(), window.Frame().Bits(), first.size()), 0);
  dialog.OnClose();
}

// A damaged pose or key-pose file: its box, the window stays, the others load into the
// first players.
TEST_F(ViewerDlgTest, DamagedPoseFilesAreReportedAndSkipped) {
  struct Case {
    const char* file;
    std::string text;
    int32_t poses;
    int32_t keyPoses;
  };
  const std::vector<Case> cases = {
      {"pose2.qxw", BoxText("ポーズ読み込みに失敗しました。\r\nメモリが不足している可能性があります。", 0x131), 2, 4},
      {"pose1.qxw", BoxText("ポーズ読み込みに失敗しました。\r\nメモリが不足している可能性があります。", 0x130), 2, 4},
      {"anime3.qxw",
       BoxText("アニメーションポーズ読み込みに失敗しました。\r\nメモリが不足している可能性があります。", 0x152), 3, 3},
      {"anime4.qxw",
       BoxText("アニメーションポーズ読み込みに失敗しました。\r\nメモリが不足している可能性があります。", 0x153), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string folder = root / (std::string("spoilt-") + c.file);
    std::filesystem::copy(content, folder);
    // Cut short inside the bones.
    const std::string bytes = ReadFile(folder + "/" + c.file);
    WriteFile(folder + "/" + c.file, bytes.substr(0, bytes.size() / 2));
    box.texts.clear();
    platform::HeadlessLayeredWindow window;
    ViewerDlg dialog(window, store, timers, ui);
    EXPECT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", folder}));
    ASSERT_EQ(box.texts.size(), 1u);
    EXPECT_EQ(box.texts[0], c.text);
    EXPECT_FALSE(dialog.CloseRequested());
    EXPECT_EQ(dialog.PoseCount(), c.poses);
    EXPECT_EQ(dialog.KeyPoseCount(), c.keyPoses);
    // The loaded poses stand together from the first player on.
    for (int32_t i = 0; i < c.poses; ++i) EXPECT_GT(dialog.Pose(i).GetPose().GetBones().Count(), 0);
    EXPECT_EQ(window.RaiseCount(), 1);
    dialog.OnClose();
  }
}

TEST_F(ViewerDlgTest, MissingPoseFilesAreReportedLikeDamagedOnes) {
  std::filesystem::remove(content + "/pose3.qxw");
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  EXPECT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", content}));
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(box.texts[0], BoxText("ポーズ読み込みに失敗しました。\r\nメモリが不足している可能性があります。", 0x132));
  EXPECT_EQ(dialog.PoseCount(), 2);
  dialog.OnClose();
}

TEST_F(ViewerDlgTest, CountsBeyondThePlayersStopAtTheFirstFailureBeyondThem) {
  // The demo has poses 1 to 3 and key poses 1 to 4. A count beyond the players reads on
  // only in place of files that failed, and the first file beyond them that fails ends
  // the reading, however large the count (the largest one would otherwise step past
  // INT32_MAX).
  struct Case {
    const char* poseNumber;
    const char* keyPoseNumber;
    std::vector<std::string> texts;
  };
  const std::string poseText = "ポーズ読み込みに失敗しました。\r\nメモリが不足している可能性があります。";
  const std::string keyText = "アニメーションポーズ読み込みに失敗しました。\r\nメモリが不足している可能性があります。";
  // Poses 4 and 5 fail inside the five players, pose 6 beyond them ends the reading; key
  // poses 5 to 8 fail inside the eight players, key pose 9 ends the reading.
  std::vector<std::string> poseBoxes, keyBoxes;
  for (unsigned code = 0x133; code <= 0x135; ++code) poseBoxes.push_back(BoxText(poseText.c_str(), code));
  for (unsigned code = 0x154; code <= 0x158; ++code) keyBoxes.push_back(BoxText(keyText.c_str(), code));
  std::vector<std::string> bothBoxes = poseBoxes;
  bothBoxes.insert(bothBoxes.end(), keyBoxes.begin(), keyBoxes.end());
  const std::vector<Case> cases = {
      {"2147483647", "4", poseBoxes},
      {"3", "1000", keyBoxes},
      {"0x7fffffff", "0x7fffffff", bothBoxes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.poseNumber) + " " + c.keyPoseNumber);
    const std::string def = ReadFile(content + "/def.txt");
    const std::string folder = root / (std::string("counts-") + c.poseNumber + "-" + c.keyPoseNumber);
    std::filesystem::copy(content, folder);
    std::string edited;
    for (std::size_t pos = 0; pos < def.size();) {
      std::size_t end = def.find('\n', pos);
      end = end == std::string::npos ? def.size() : end + 1;
      std::string line = def.substr(pos, end - pos);
      if (line.starts_with("PoseNumber=")) line = std::string("PoseNumber=") + c.poseNumber + "\n";
      if (line.starts_with("Number=")) line = std::string("Number=") + c.keyPoseNumber + "\n";
      edited += line;
      pos = end;
    }
    WriteFile(folder + "/def.txt", edited);
    box.texts.clear();
    platform::HeadlessLayeredWindow window;
    ViewerDlg dialog(window, store, timers, ui);
    EXPECT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", folder}));
    EXPECT_EQ(dialog.PoseCount(), 3);
    EXPECT_EQ(dialog.KeyPoseCount(), 4);
    EXPECT_EQ(box.texts, c.texts);
    EXPECT_FALSE(dialog.CloseRequested());
    dialog.OnClose();
  }
}

TEST_F(ViewerDlgTest, TurningFramesComeFromTheCacheTheSecondTime) {
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", content}));
  ViewState& live = dialog.Live();
  live.playRate = 0;
  live.rotationSpeed = 30000.0;
  dialog.SetCacheOn(true);
  dialog.ResetFrameCache();
  ASSERT_EQ(dialog.Cache().SlotCount(), FrameCache::kTurnSlots);
  const int32_t before = dialog.FramesFromCache();
  ASSERT_TRUE(dialog.RenderFrame(true));
  EXPECT_EQ(dialog.FramesFromCache(), before);
  EXPECT_TRUE(dialog.Cache().IsFilled(0));
  platform::Bitmap first;
  ASSERT_TRUE(first.Create(window.Frame().Width(), window.Frame().Height(), 32));
  std::memcpy(first.Bits(), window.Frame().Bits(), first.DataSize());
  // Another angle is not drawn: slot 0 still holds the frame of the first.
  live.angles[0] += 1.0;
  ASSERT_TRUE(dialog.RenderFrame(true));
  EXPECT_EQ(dialog.FramesFromCache(), before + 1);
  EXPECT_EQ(std::memcmp(first.Bits(), window.Frame().Bits(), first.DataSize()), 0);
  // Slot 1 is empty: rendered at the new angle, and different.
  dialog.CacheIndex() = 1;
  ASSERT_TRUE(dialog.RenderFrame(true));
  EXPECT_EQ(dialog.FramesFromCache(), before + 1);
  EXPECT_NE(std::memcmp(first.Bits(), window.Frame().Bits(), first.DataSize()), 0);
  dialog.OnClose();
}

// The viewer puts the current pose on the character before a frame: the demo's poses fit
// its skeleton, and another pose shows another picture.
TEST_F(ViewerDlgTest, AnotherPoseMovesTheBody) {
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", content}));
  CrMDocObj* document = dialog.GetDocHolder()->GetDocument();
  CrClearError();
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ApplyPose(*document, dialog.Pose(i).GetPose(), nullptr, CrPoseGround::kKeepTransforms), 0) << i;
    EXPECT_FALSE(CrErrorSet()) << i;
  }
  const platform::Bitmap& shown = window.Frame();
  ASSERT_TRUE(dialog.RenderFrame(true));
  std::vector<uint8_t> standing(shown.Bits(), shown.Bits() + shown.DataSize());
  // Both arms up (pose 3) changes the picture.
  PosePlayer& current = const_cast<PosePlayer&>(dialog.CurrentPose());
  ASSERT_EQ(current.Blend(dialog.Pose(2), dialog.Pose(2), 0.0), 0);
  ASSERT_TRUE(dialog.RenderFrame(true));
  EXPECT_NE(std::memcmp(standing.data(), window.Frame().Bits(), standing.size()), 0);
  dialog.OnClose();
}

}  // namespace

namespace {

// Every material of the document at path made half transparent, every mesh unsmoothed.
void MakeTranslucent(const std::string& path) {
  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(path.c_str()), DocHolder::kOk);
  CrMDocObj* document = holder.GetDocument();
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  // Drawn as plain triangles, which costs a fraction of the smooth surfaces' time.
  for (int32_t m = 0; m < meshes.Count(); ++m) meshes[m]->SetSmooth(0);
  for (int32_t m = 0; m < meshes.Count(); ++m)
    for (CrMShader* shader : *meshes[m]->ShaderList()) shader->alpha = 0.5;
  ASSERT_EQ(holder.SaveDocument(path.c_str(), 0), DocHolder::kOk);
}

TEST_F(ViewerDlgTest, TranslucentMaterialsGiveFramesOfPartialAlpha) {
  MakeTranslucent(content + "/data.qxt");
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", content}));
  ASSERT_TRUE(dialog.GetDocHolder()->HasTranslucentMaterial());
  const platform::Bitmap& frame = window.Frame();
  EXPECT_EQ(AlphaAt(frame, 0, 0), 0);
  const int alpha = AlphaAt(frame, 120, 200);
  EXPECT_GT(alpha, 0);
  EXPECT_LT(alpha, 255);
  int32_t partial = 0;
  for (int32_t y = 0; y < frame.Height(); ++y)
    for (int32_t x = 0; x < frame.Width(); ++x) {
      const uint8_t* p = frame.Row(y) + 4 * x;
      ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]) << x << "," << y;
      partial += p[3] > 0 && p[3] < 255;
    }
  EXPECT_GT(partial, 240 * 400 / 20);
  // The black pass was drawn into a picture of the frame's size.
  const platform::Bitmap& second = dialog.GetDocHolder()->GetViewHolder()->SecondPass();
  EXPECT_EQ(second.Width(), 240);
  EXPECT_EQ(second.Height(), 400);
  dialog.OnClose();
}

TEST_F(ViewerDlgTest, OpaqueMaterialsKeepNoSecondPassPicture) {
  platform::HeadlessLayeredWindow window;
  ViewerDlg dialog(window, store, timers, ui);
  ASSERT_TRUE(dialog.OnInitDialog(root / "program", {"/pre", content}));
  ASSERT_FALSE(dialog.GetDocHolder()->HasTranslucentMaterial());
  ASSERT_TRUE(dialog.RenderFrame(true));
  EXPECT_EQ(AlphaAt(window.Frame(), 0, 0), 0);
  EXPECT_EQ(AlphaAt(window.Frame(), 120, 200), 255);
  EXPECT_TRUE(dialog.GetDocHolder()->GetViewHolder()->SecondPass().IsEmpty());
  dialog.OnClose();
}

}  // namespace
