// The document holder: loading whole document files of every version and byte order and
// writing them back, the results of files it cannot load, the view list, and saving.
#include "viewer/DocHolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/WriteGuard.h"
#include "engine/image/CrImage.h"
#include "engine/image/CrJpeg.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/view/CrQView.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/FlatJpeg.h"
#include "tests/viewer/DocFileTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"
#include "viewer/ViewHolder.h"

namespace {

using viewertest::ReadFile;
using viewertest::WriteFile;

// A square mesh whose one material has a 2 x 2 picture (its pixels for the caller to
// fill) on both its faces, which therefore carry texture coordinates; the mesh goes to
// *meshOut when given. Null when the picture's memory cannot be had.
CrMShader* AddTexturedSquare(CrMDocObj* doc, CrMMeshObj** meshOut = nullptr) {
  constexpr double kColour[3] = {0.25, 0.5, 0.75};
  CrMMeshObj* mesh = doctest::AddSquareMesh(doc, kColour, 1.0);
  if (meshOut) *meshOut = mesh;
  CrMShader* shader = mesh->ShaderList()->First();
  shader->imageWidth = shader->imageHeight = 2;
  shader->pixels = static_cast<uint8_t*>(CrAlloc(2 * 2 * 4));
  if (!shader->pixels) return nullptr;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->GetNext()) static_cast<CrMFace*>(e)->SetShader(shader);
  return shader;
}

class DocHolderTest : public DocTest {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }

  // The sample document written as a file of version.
  std::string SampleFile(int32_t version, const std::string& name = "sample.qxt") {
    auto doc = doctest::SampleDocument();
    doctest::WriteDocumentFile(Path(name), doc.get(), version);
    return Path(name);
  }

  viewertest::TempDir dir_;
};

std::string Word(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

TEST_F(DocHolderTest, EveryVersionLoadsAndIsWrittenBackByteForByte) {
  for (int32_t version : {-1, -2, -3, -4, -5, -6, -99}) {
    SCOPED_TRACE(version);
    const std::string path = SampleFile(version);
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(path.c_str()), DocHolder::kOk);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(holder.GetVersion(), version);
    EXPECT_EQ(holder.GetByteOrderFlag(), version == -4 || version == -6 ? 1 : 0);
    CrMDocObj* doc = holder.GetDocument();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->GetChildCount(), 3);
    EXPECT_EQ(doc->GetChild(1)->GetKind(), kCrObjGroup);
    ExpectVecNear(Origin(doc->GetChild(2)), {-3, 0, 4}, 0);
    char name[CrMDocPartTable::kNameField];
    doc->GetPartName(2, name);
    EXPECT_STREQ(name, version < -1 ? "a\"b\\c" : "");
    EXPECT_EQ(holder.GetViewHolder()->GetViewsRead(), version < -1 ? 1 : 0);
    EXPECT_EQ(holder.GetViewHolder()->GetView() != nullptr, version < -1);
    EXPECT_FALSE(holder.HasTranslucentMaterial());

    ASSERT_EQ(holder.SaveDocumentAsVersion(Path("again.qxt").c_str(), version, 0), DocHolder::kOk);
    EXPECT_EQ(ReadFile(Path("again.qxt")), ReadFile(path));
  }
}

TEST_F(DocHolderTest, SaveWritesVersionFiveOrSwappedVersionSix) {
  struct Case {
    uint32_t flags;
    int32_t version;
    std::string kindWord;  // the document's kind, the first integer after the version
  };
  const Case cases[] = {{0, -5, std::string("\0\0\0\5", 4)}, {DocHolder::kSaveSwapped, -6, std::string("\5\0\0\0", 4)}};
  for (const Case& c : cases) {
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(SampleFile(-2).c_str()), DocHolder::kOk);
    holder.GetDocument()->GetChild(2)->SetMarked(1);
    ASSERT_EQ(holder.SaveDocument(Path("saved.qxt").c_str(), c.flags), DocHolder::kOk);
    EXPECT_FALSE(holder.GetDocument()->GetChild(2)->IsMarked());  // saving unselects
    const std::string bytes = ReadFile(Path("saved.qxt"));
    EXPECT_EQ(bytes.substr(0, 4), Word(c.version)) << c.version;
    EXPECT_EQ(bytes.substr(4, 4), c.kindWord) << c.version;
    // Reals stay big-endian: the document's transform starts with 1.0.
    EXPECT_EQ(bytes.substr(12, 2), std::string("\x3F\xF0", 2)) << c.version;

    DocHolder again;
    ASSERT_EQ(again.LoadDocument(Path("saved.qxt").c_str()), DocHolder::kOk);
    EXPECT_EQ(again.GetVersion(), c.version);
    EXPECT_EQ(again.GetDocument()->GetChildCount(), 3);
    EXPECT_EQ(again.GetDocument()->GetUnitIndex(), 4);
  }
}

TEST_F(DocHolderTest, NewDocumentReplacesTheHeldOneWithAnEmptyDocument) {
  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(SampleFile(-6).c_str()), DocHolder::kOk);
  ASSERT_EQ(holder.NewDocument(), DocHolder::kOk);
  CrMDocObj* doc = holder.GetDocument();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->GetChildCount(), 1);
  EXPECT_EQ(doc->GetChild(0)->GetKind(), kCrObjWire);
  EXPECT_EQ(holder.GetVersion(), 0);
  EXPECT_EQ(holder.GetByteOrderFlag(), 0);
  EXPECT_EQ(holder.GetViewHolder()->GetView(), nullptr);
  // Saved, it is what the engine's writer makes of a document just made.
  ASSERT_EQ(holder.SaveDocument(Path("new.qxt").c_str(), 0), DocHolder::kOk);
  CrMDocObj made;
  doctest::WriteDocumentFile(Path("made.qxt"), &made, -5);
  EXPECT_EQ(ReadFile(Path("new.qxt")), ReadFile(Path("made.qxt")));

  // Without memory for it the holder keeps no document and no failure.
  {
    CrScopedAllocFailure noMemory([](std::size_t) { return true; });
    EXPECT_EQ(holder.NewDocument(), DocHolder::kNoMemory);
  }
  EXPECT_EQ(holder.GetDocument(), nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(DocHolderTest, FilesThatHoldNoDocumentGiveTheirResults) {
  const std::string record = ReadFile(SampleFile(-5)).substr(4);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t result;
  };
  const Case cases[] = {
      {"empty", "", DocHolder::kDamaged},
      {"half a version word", "\xFF\xFF", DocHolder::kDamaged},
      {"first word 0", Word(0) + record, DocHolder::kDamaged},
      {"first word positive", Word(7) + record, DocHolder::kDamaged},
      {"version -100", Word(-100) + record, DocHolder::kUnsupported},
      {"lowest version", Word(INT_MIN), DocHolder::kUnsupported},
  };
  for (const Case& c : cases) {
    WriteFile(Path("case.qxt"), c.bytes);
    DocHolder holder;
    EXPECT_EQ(holder.LoadDocument(Path("case.qxt").c_str()), c.result) << c.what;
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
    if (c.result == DocHolder::kUnsupported) {
      // The new, empty document stays.
      ASSERT_NE(holder.GetDocument(), nullptr) << c.what;
      EXPECT_EQ(holder.GetDocument()->GetChildCount(), 1) << c.what;
    } else {
      EXPECT_EQ(holder.GetDocument(), nullptr) << c.what;
    }
  }
  DocHolder holder;
  EXPECT_EQ(holder.LoadDocument(Path("missing.qxt").c_str()), DocHolder::kDamaged);
}

TEST_F(DocHolderTest, FilesCutAnywhereAreDamagedAndLeaveNothingBehind) {
  constexpr double kColour[3] = {0.25, 0.5, 0.75};
  auto doc = doctest::SampleDocument();
  doctest::AddSquareMesh(static_cast<CrMGroupObj*>(doc->GetChild(1)), kColour, 0.5);
  // Swapped with views and part table, and the oldest version, which ends with the record.
  for (int32_t version : {-6, -1}) {
    SCOPED_TRACE(version);
    doctest::WriteDocumentFile(Path("whole.qxt"), doc.get(), version);
    const std::string bytes = ReadFile(Path("whole.qxt"));
    // Where the document record ends and the view list starts.
    size_t recordEnd = 0;
    {
      gEngine.docVersion = version;
      CrQFile file(Path("record.qxt").c_str(), kCrFileCreateWrite);
      file.swapMiddle = DocHolder::SwapsIntegers(version) ? 1 : 0;
      doc->Write(&file);
      file.FlushAndClose();
      recordEnd = 4 + ReadFile(Path("record.qxt")).size();
    }
    ASSERT_LE(recordEnd, bytes.size());
    DocHolder holder;
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      // Every cut that reaches the view list makes a view's drawing context, which costs
      // time: behind the record every 8th cut and the last bytes do.
      if (cut > recordEnd + 8 && cut % 8 != 0 && cut + 8 < bytes.size()) continue;
      WriteFile(Path("cut.qxt"), bytes.substr(0, cut));
      ASSERT_EQ(holder.LoadDocument(Path("cut.qxt").c_str()), DocHolder::kDamaged) << "cut at " << cut;
      ASSERT_EQ(gEngine.errorState, 0) << cut;
      ASSERT_EQ(holder.GetDocument(), nullptr) << cut;
      ASSERT_EQ(holder.GetViewHolder()->GetView(), nullptr) << cut;
    }
    // A failed load does not spoil the next one.
    WriteFile(Path("cut.qxt"), bytes);
    EXPECT_EQ(holder.LoadDocument(Path("cut.qxt").c_str()), DocHolder::kOk);
  }
}

// A view list of the given entries: mode, top, left, bottom, right, and the view's
// background red and supersampling factor.
struct ViewEntry {
  int32_t mode, top, left, bottom, right, red, factor;
};

std::function<void(CrQFile*)> ViewList(int32_t count, std::vector<ViewEntry> entries) {
  return [count, entries](CrQFile* file) {
    file->WriteInt32BE(&count);
    for (const ViewEntry& e : entries) {
      for (int32_t v : {e.mode, e.top, e.left, e.bottom, e.right}) file->WriteInt32BE(&v);
      CrQView view(platform::Rect{0, 0, 8, 8});
      view.SetBackgroundColor(e.red, 0, 0);
      view.SetSupersampling(e.factor);
      view.WriteSettings(*file);
    }
  };
}

TEST_F(DocHolderTest, OnlyTheFirstViewIsKeptWithItsSupersampling) {
  auto doc = doctest::SampleDocument();
  doctest::WriteDocumentFile(Path("views.qxt"), doc.get(), -5,
                             ViewList(3, {{7, 10, 20, 110, 70, 30, 3},  // kept
                                          {8, 0, 0, 5, 5, 60, 0},
                                          {9, 0, 0, 5, 5, 90, 2}}));
  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(Path("views.qxt").c_str()), DocHolder::kOk);
  ViewHolder* views = holder.GetViewHolder();
  EXPECT_EQ(views->GetViewsRead(), 3);
  EXPECT_EQ(views->GetMode(), 7);
  EXPECT_EQ(views->GetViewRect().top, 10);
  EXPECT_EQ(views->GetViewRect().left, 20);
  EXPECT_EQ(views->GetViewRect().bottom, 110);
  EXPECT_EQ(views->GetViewRect().right, 70);
  EXPECT_EQ(views->GetSupersampling(), 3);
  EXPECT_EQ(views->GetRenderWidth(), 150);
  EXPECT_EQ(views->GetRenderHeight(), 300);
  ASSERT_NE(views->GetView(), nullptr);
  EXPECT_EQ(views->GetView()->GetSupersampling(), 0);
  EXPECT_EQ(views->GetView()->GetOutputScale(), 3.0);
  int32_t r, g, b;
  views->GetView()->GetBackgroundColor(&r, &g, &b);
  EXPECT_EQ(r, 30);

  // Written back as one entry, the factor in the view's record again.
  ASSERT_EQ(holder.SaveDocument(Path("one.qxt").c_str(), 0), DocHolder::kOk);
  DocHolder again;
  ASSERT_EQ(again.LoadDocument(Path("one.qxt").c_str()), DocHolder::kOk);
  EXPECT_EQ(again.GetViewHolder()->GetViewsRead(), 1);
  EXPECT_EQ(again.GetViewHolder()->GetSupersampling(), 3);
  EXPECT_EQ(again.GetViewHolder()->GetRenderWidth(), 150);
  EXPECT_EQ(again.GetViewHolder()->GetMode(), 7);
}

TEST_F(DocHolderTest, AViewRectangleBeyondTheRenderBoundIsRenderedWithinIt) {
  // A small document whose view asks for a frame of gigabytes: the frame is drawn at the
  // largest size within the bound, in the rectangle's proportions, and the rectangle and
  // factor go back into the file as they were.
  struct Case {
    int32_t bottom, right, factor;
    int32_t width, height;  // the client size rendered
  };
  const Case cases[] = {
      {16000, 16000, 0, 4096, 4096}, {2000, 3000, 3, 1672, 1114}, {16000, 16, 0, 16, 16000}, {600, 800, 5, 800, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.right << " x " << c.bottom << " factor " << c.factor);
    auto doc = doctest::SampleDocument();
    doctest::WriteDocumentFile(Path("huge.qxt"), doc.get(), -5,
                               ViewList(1, {{0, 0, 0, c.bottom, c.right, 0, c.factor}}));
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(Path("huge.qxt").c_str()), DocHolder::kOk);
    ViewHolder* views = holder.GetViewHolder();
    const int32_t f = c.factor != 0 ? c.factor : 1;
    ASSERT_LE(int64_t{views->GetRenderWidth()} * views->GetRenderHeight(), ViewHolder::kMaxRenderPixels);
    EXPECT_EQ(views->GetRenderWidth(), c.width * f);
    EXPECT_EQ(views->GetRenderHeight(), c.height * f);
    // Frames at the bound itself take seconds under the sanitizers: the narrow one shows
    // that what is rendered is the fitted size.
    if (int64_t{views->GetRenderWidth()} * views->GetRenderHeight() <= int64_t{1} << 20) {
      const platform::Bitmap* frame = views->GetFrame();
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->Width(), c.width);
      EXPECT_EQ(frame->Height(), c.height);
    }

    // A client size asked for later is held to the bound the same way.
    views->SetOutputSize(c.right, c.bottom, c.factor, 1.0);
    int32_t w = 0, h = 0, factor = 0;
    double scale = 0;
    views->GetOutputSize(&w, &h, &factor, &scale);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);

    ASSERT_EQ(holder.SaveDocument(Path("again.qxt").c_str(), 0), DocHolder::kOk);
    DocHolder again;
    ASSERT_EQ(again.LoadDocument(Path("again.qxt").c_str()), DocHolder::kOk);
    EXPECT_EQ(again.GetViewHolder()->GetViewRect().bottom, c.bottom);
    EXPECT_EQ(again.GetViewHolder()->GetViewRect().right, c.right);
    EXPECT_EQ(again.GetViewHolder()->GetSupersampling(), c.factor);
  }
}

TEST(ViewHolderFitTest, ClientSizesAreHeldToTheRenderBoundInTheirProportions) {
  struct Case {
    int32_t width, height, factor;
    int32_t fittedWidth, fittedHeight;
  };
  const Case cases[] = {
      {40000, 20000, 0, 5792, 2896},  {4096, 4096, 0, 4096, 4096},         {4097, 4096, 0, 4096, 4095},
      {2048, 2048, 2, 2048, 2048},    {2049, 2048, 2, 2048, 2047},         {1000, 1000, 7, 585, 585},
      {INT32_MAX, 1, 0, 16777216, 1}, {INT32_MAX, INT32_MAX, 7, 585, 585}, {0, 99999, 0, 0, 99999}};
  for (const Case& c : cases) {
    int32_t w = c.width, h = c.height;
    ViewHolder::FitClientSize(&w, &h, c.factor);
    EXPECT_EQ(w, c.fittedWidth) << c.width << " x " << c.height << " factor " << c.factor;
    EXPECT_EQ(h, c.fittedHeight) << c.width << " x " << c.height << " factor " << c.factor;
  }
}

TEST_F(DocHolderTest, ViewListsWithoutAUsableViewAreDamaged) {
  struct Case {
    const char* what;
    int32_t count;
    std::vector<ViewEntry> entries;
  };
  const Case cases[] = {
      {"no entries", 0, {}},
      {"a negative count", -1, {}},
      {"more entries than the file holds", 2, {{0, 0, 0, 40, 40, 0, 0}}},
      {"a rectangle turned inside out", 1, {{0, 0, 50, 40, 10, 0, 0}}},
      {"a width beyond 31 bits", 1, {{0, 0, INT_MIN, 40, INT_MAX, 0, 0}}},
      {"a height beyond 31 bits after supersampling", 1, {{0, 0, 0, INT_MAX / 2, 40, 0, 3}}},
  };
  for (const Case& c : cases) {
    auto doc = doctest::SampleDocument();
    doctest::WriteDocumentFile(Path("views.qxt"), doc.get(), -5, ViewList(c.count, c.entries));
    DocHolder holder;
    EXPECT_EQ(holder.LoadDocument(Path("views.qxt").c_str()), DocHolder::kDamaged) << c.what;
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
  }
}

TEST_F(DocHolderTest, SavingFailuresAreReportedAndLeaveNoErrorBehind) {
  DocHolder empty;
  EXPECT_EQ(empty.SaveDocument(Path("none.qxt").c_str(), 0), DocHolder::kDamaged);

  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(SampleFile(-5).c_str()), DocHolder::kOk);
  EXPECT_EQ(holder.SaveDocument(Path("no/such/folder/x.qxt").c_str(), 0), DocHolder::kDamaged);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(holder.SaveDocumentAsVersion(Path("x.qxt").c_str(), 0, 0), DocHolder::kDamaged);
  EXPECT_EQ(holder.SaveDocumentAsVersion(Path("x.qxt").c_str(), -100, 0), DocHolder::kDamaged);
  // A version -1 document has no view; saving it as -5 writes a default one.
  DocHolder old;
  ASSERT_EQ(old.LoadDocument(SampleFile(-1, "old.qxt").c_str()), DocHolder::kOk);
  ASSERT_EQ(old.SaveDocument(Path("new.qxt").c_str(), 0), DocHolder::kOk);
  DocHolder reloaded;
  ASSERT_EQ(reloaded.LoadDocument(Path("new.qxt").c_str()), DocHolder::kOk);
  EXPECT_EQ(reloaded.GetViewHolder()->GetViewsRead(), 1);
}

TEST_F(DocHolderTest, PureGreenIsNudgedOnlyInDocumentsWithoutTranslucentMaterials) {
  constexpr double kGreen[3] = {0, 1, 0};
  constexpr double kGrey[3] = {0.5, 0.5, 0.5};
  struct Case {
    double otherAlpha;
    bool translucent;
    double green;  // of the pure green material after loading
  };
  const Case cases[] = {{1.0, false, 254.0 / 255.0}, {0.5, true, 1.0}};
  for (const Case& c : cases) {
    auto doc = std::make_unique<CrMDocObj>();
    doctest::AddSquareMesh(doc.get(), kGreen, 1.0);
    doctest::AddSquareMesh(doc.get(), kGrey, c.otherAlpha);
    for (int32_t version : {-1, -6}) {
      doctest::WriteDocumentFile(Path("green.qxt"), doc.get(), version);
      DocHolder holder;
      ASSERT_EQ(holder.LoadDocument(Path("green.qxt").c_str()), DocHolder::kOk) << version;
      EXPECT_EQ(holder.HasTranslucentMaterial(), c.translucent) << version;
      ASSERT_EQ(holder.GetDocument()->GetChildCount(), 3);
      auto* green = static_cast<CrMMeshObj*>(holder.GetDocument()->GetChild(1));
      EXPECT_EQ(green->ShaderList()->First()->diffuseColour[1], c.green) << version << " " << c.otherAlpha;
    }
  }
}

TEST_F(DocHolderTest, DocumentsWithMeshesAreWrittenBackByteForByte) {
  constexpr double kColour[3] = {0.25, 0.5, 0.75};
  auto doc = doctest::SampleDocument();
  doctest::AddSquareMesh(doc.get(), kColour, 0.75);
  auto* group = static_cast<CrMGroupObj*>(doc->GetChild(1));
  MoveTo(doctest::AddSquareMesh(group, kColour, 1.0), 0, 2, 0);
  for (int32_t version : {-1, -2, -4, -5, -6}) {
    doctest::WriteDocumentFile(Path("meshes.qxt"), doc.get(), version);
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(Path("meshes.qxt").c_str()), DocHolder::kOk) << version;
    ASSERT_EQ(holder.SaveDocumentAsVersion(Path("again.qxt").c_str(), version, 0), DocHolder::kOk) << version;
    EXPECT_EQ(ReadFile(Path("again.qxt")), ReadFile(Path("meshes.qxt"))) << version;
  }
}

TEST_F(DocHolderTest, TexturesAreSavedOnceAsPictureFilesBesideTheDocument) {
  auto doc = std::make_unique<CrMDocObj>();
  // Two meshes whose materials are equal in colour and picture: one file serves both.
  for (int i = 0; i < 2; ++i) {
    CrMShader* shader = AddTexturedSquare(doc.get());
    ASSERT_NE(shader, nullptr);
    for (int k = 0; k < 16; ++k) shader->pixels[k] = k % 4 == 3 ? 255 : static_cast<uint8_t>(k * 16);
  }
  doctest::WriteDocumentFile(Path("inline.qxt"), doc.get(), -5);
  std::filesystem::create_directory(Path("out"));

  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(Path("inline.qxt").c_str()), DocHolder::kOk);
  ASSERT_EQ(holder.SaveDocument(Path("out/saved.qxt").c_str(), DocHolder::kSaveTextureFiles), DocHolder::kOk);
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(Path("out")))
    written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"saved.qxt", "saved1.JPG"}));
  // The save's texture numbering does not outlive it.
  EXPECT_EQ(gEngine.externalTextureCounter, 0);
  EXPECT_EQ(gEngine.texturedShaders->Count(), 0);

  // The document names the file; loading takes both pictures from it.
  DocHolder again;
  ASSERT_EQ(again.LoadDocument(Path("out/saved.qxt").c_str()), DocHolder::kOk);
  ASSERT_EQ(again.GetDocument()->GetChildCount(), 3);
  for (int32_t i = 1; i <= 2; ++i) {
    const CrMShader* shader = static_cast<CrMMeshObj*>(again.GetDocument()->GetChild(i))->ShaderList()->First();
    ASSERT_NE(shader, nullptr) << i;
    EXPECT_NE(shader->pixels, nullptr) << i;
    EXPECT_GT(shader->imageWidth, 0) << i;
    EXPECT_GT(shader->imageHeight, 0) << i;
  }

  // Without the flag the pictures stay inside the document.
  ASSERT_EQ(again.SaveDocument(Path("out/inline.qxt").c_str(), 0), DocHolder::kOk);
  EXPECT_FALSE(std::filesystem::exists(Path("out/inline1.JPG")));
  EXPECT_FALSE(std::filesystem::exists(Path("out/inline0.JPG")));
}

TEST_F(DocHolderTest, PicturesMissingWhenReadAreStillNamedWhenSaved) {
  // A document whose material takes its texture from a side file and whose view shows a
  // background picture beside it, both saved; then both pictures go missing.
  auto doc = std::make_unique<CrMDocObj>();
  CrMShader* shader = AddTexturedSquare(doc.get());
  ASSERT_NE(shader, nullptr);
  for (int k = 0; k < 16; ++k) shader->pixels[k] = k % 4 == 3 ? 255 : static_cast<uint8_t>(k * 16);
  doctest::WriteDocumentFile(Path("inline.qxt"), doc.get(), -5);
  std::filesystem::create_directory(Path("out"));
  const std::vector<uint8_t> grey(8 * 8 * 3, 128);
  ASSERT_TRUE(CrWriteJpegFile(Path("out/bg.jpg").c_str(), 8, 8, grey.data(), 90));
  {
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(Path("inline.qxt").c_str()), DocHolder::kOk);
    CrQView* view = holder.GetViewHolder()->GetView();
    auto picture = std::make_unique<CrImage>();
    ASSERT_TRUE(view->LoadBackgroundPicture(Path("out/bg.jpg").c_str(), picture.get()));
    view->SetBackgroundPicture(picture.release());
    view->SetPictureFileName(Path("out/bg.jpg").c_str());
    ASSERT_EQ(holder.SaveDocument(Path("out/saved.qxt").c_str(), DocHolder::kSaveTextureFiles), DocHolder::kOk);
  }
  const std::string saved = ReadFile(Path("out/saved.qxt"));
  const std::string texture = ReadFile(Path("out/saved1.JPG"));
  ASSERT_FALSE(texture.empty());

  struct Case {
    const char* what;
    const char* missing;
  };
  const Case cases[] = {{"texture", "out/saved1.JPG"}, {"background", "out/bg.jpg"}, {"both", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Path("out/again1.JPG"));
    std::filesystem::remove(c.missing ? Path(c.missing) : Path("out/saved1.JPG"));
    if (!c.missing) std::filesystem::remove(Path("out/bg.jpg"));
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(Path("out/saved.qxt").c_str()), DocHolder::kOk);
    // Saved plainly and with texture files: the same names come back. A texture that was
    // read is saved under the new document's name; one that was not keeps its old name
    // and no file is made for it, so then the document comes back byte for byte.
    const bool textureMissing = !c.missing || std::string(c.missing) == "out/saved1.JPG";
    for (int32_t flags : {0, int32_t{DocHolder::kSaveTextureFiles}}) {
      ASSERT_EQ(holder.SaveDocument(Path("out/again.qxt").c_str(), flags), DocHolder::kOk) << flags;
      if (textureMissing) {
        EXPECT_TRUE(ReadFile(Path("out/again.qxt")) == saved) << flags;
        EXPECT_FALSE(std::filesystem::exists(Path("out/again1.JPG"))) << flags;
      }
      const std::string bytes = ReadFile(Path("out/again.qxt"));
      EXPECT_NE(bytes.find(std::string("\x06") + "bg.jpg"), std::string::npos) << flags;
    }
    // With the pictures back, what was saved without them shows them again.
    WriteFile(Path("out/saved1.JPG"), texture);
    ASSERT_TRUE(CrWriteJpegFile(Path("out/bg.jpg").c_str(), 8, 8, grey.data(), 90));
    DocHolder back;
    ASSERT_EQ(back.LoadDocument(Path("out/again.qxt").c_str()), DocHolder::kOk);
    const CrMShader* read = static_cast<CrMMeshObj*>(back.GetDocument()->GetChild(1))->ShaderList()->First();
    EXPECT_NE(read->pixels, nullptr);
    EXPECT_NE(back.GetViewHolder()->GetView()->GetBackgroundPicture(), nullptr);
  }
}

TEST_F(DocHolderTest, HostileTexturesAndPlacementsLoadSmallOrAreRefused) {
  // A small document whose material takes its picture from a side file, saved with the
  // picture beside it; the side file is then swapped for pictures that declare far more
  // than they hold.
  auto doc = std::make_unique<CrMDocObj>();
  CrMMeshObj* mesh = nullptr;
  CrMShader* shader = AddTexturedSquare(doc.get(), &mesh);
  ASSERT_NE(shader, nullptr);
  std::fill(shader->pixels, shader->pixels + 16, uint8_t{255});
  doctest::WriteDocumentFile(Path("inline.qxt"), doc.get(), -5);
  {
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(Path("inline.qxt").c_str()), DocHolder::kOk);
    ASSERT_EQ(holder.SaveDocument(Path("work.qxt").c_str(), DocHolder::kSaveTextureFiles), DocHolder::kOk);
  }
  ASSERT_TRUE(std::filesystem::exists(Path("work1.JPG")));

  struct Case {
    const char* what;
    std::vector<uint8_t> picture;
    bool textured;
  };
  const Case cases[] = {
      {"8192 x 8192 in 256 kB", FlatGreyJpeg(8192, 8192), true},
      {"8192 x 8192 cut after 8 bytes", FlatGreyJpeg(8192, 8192, 8), false},
      {"16400 x 16400", FlatGreyJpeg(16400, 16400, 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("work1.JPG"), std::string(c.picture.begin(), c.picture.end()));
    std::size_t largest = 0;
    CrScopedAllocFailure watch([&](std::size_t n) {
      largest = std::max(largest, n);
      return false;
    });
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(Path("work.qxt").c_str()), DocHolder::kOk);
    EXPECT_LE(largest, std::size_t{512} * 512 * 4) << "no block beyond the 512 x 512 texture";
    const CrMShader* loaded = static_cast<CrMMeshObj*>(holder.GetDocument()->GetChild(1))->ShaderList()->First();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->pixels != nullptr, c.textured);
    if (!c.textured) continue;
    EXPECT_EQ(loaded->imageWidth, 512);
    EXPECT_EQ(loaded->imageHeight, 512);
  }

  // A placement that holds no number: the document is damaged. The writer refuses to
  // write one, so the file is written with a marked number that is then overwritten.
  constexpr double kMarker = 12345.625;
  CrMatrix m;
  mesh->GetTransform(&m);
  m.m[13] = kMarker;
  mesh->SetTransform(&m);
  doctest::WriteDocumentFile(Path("marked.qxt"), doc.get(), -5);
  const std::string marked = ReadFile(Path("marked.qxt"));
  auto bigEndian = [](double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    std::string bytes;
    for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(bits >> shift);
    return bytes;
  };
  const size_t at = marked.find(bigEndian(kMarker));
  ASSERT_NE(at, std::string::npos);
  for (const double bad : {std::nan(""), HUGE_VAL}) {
    std::string placed = marked;
    placed.replace(at, 8, bigEndian(bad));
    WriteFile(Path("placed.qxt"), placed);
    DocHolder holder;
    EXPECT_EQ(holder.LoadDocument(Path("placed.qxt").c_str()), DocHolder::kDamaged) << bad;
    EXPECT_EQ(gEngine.errorState, 0);
  }
}

TEST_F(DocHolderTest, AFailedSaveLeavesTheOldDocumentAsItWas) {
  auto doc = std::make_unique<CrMDocObj>();
  CrMShader* shader = AddTexturedSquare(doc.get());
  ASSERT_NE(shader, nullptr);
  std::fill(shader->pixels, shader->pixels + 16, uint8_t{255});
  doctest::WriteDocumentFile(Path("work.qxt"), doc.get(), -5);
  const std::string before = ReadFile(Path("work.qxt"));

  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(Path("work.qxt").c_str()), DocHolder::kOk);
  // A folder where the texture file would go makes the save fail half way through.
  std::filesystem::create_directory(Path("work1.JPG"));
  EXPECT_EQ(holder.SaveDocument(Path("work.qxt").c_str(), DocHolder::kSaveTextureFiles), DocHolder::kDamaged);
  EXPECT_EQ(ReadFile(Path("work.qxt")), before);
  // Nothing of the failed attempt is left beside it.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"work.qxt", "work1.JPG"}));

  // Saved in place without side files, the document is replaced whole.
  ASSERT_EQ(holder.SaveDocument(Path("work.qxt").c_str(), 0), DocHolder::kOk);
  DocHolder reloaded;
  EXPECT_EQ(reloaded.LoadDocument(Path("work.qxt").c_str()), DocHolder::kOk);
}

// What the reader would refuse is not written: each state, which no edit leaves, is found
// damaged by the writer's guard, and a save fails with the old file kept as it was and
// nothing else left beside it.
TEST_F(DocHolderTest, ADocumentItsReaderWouldRefuseIsNotWritten) {
  // Children of the document: 1 a square, 2 the sample character (2/0 its bones, 2/1 its
  // body).
  auto square = [](CrMDocObj& doc) { return static_cast<CrMMeshObj*>(doc.GetChild(1)); };
  auto character = [](CrMDocObj& doc, int32_t i) {
    return static_cast<CrMMeshObj*>(static_cast<CrMGroupObj*>(doc.GetChild(2))->GetChild(i));
  };
  auto placed = [](CrMObject* object, int32_t at, double value) {
    CrMatrix m;
    CrMatIdentity(&m);
    m.m[at] = value;
    object->SetTransform(&m);
  };
  struct Case {
    const char* what;
    std::function<void(CrMDocObj&)> spoil;
  };
  const Case cases[] = {
      {"a unit beyond the file's four bits", [](CrMDocObj& doc) { doc.SetUnitIndex(16); }},
      {"a placement of zero scale", [&](CrMDocObj& doc) { placed(square(doc), 0, 0.0); }},
      {"a placement too flat to undo", [&](CrMDocObj& doc) { placed(square(doc), 5, 1e-320); }},
      {"a placement beyond every number", [&](CrMDocObj& doc) { placed(square(doc), 12, HUGE_VAL); }},
      {"a placement of a character's member beyond every number",
       [&](CrMDocObj& doc) { placed(character(doc, 1), 13, NAN); }},
      {"a vertex beyond every number",
       [&](CrMDocObj& doc) {
         square(doc)->VertexList()->First()->SetPosition({0.0, HUGE_VAL, 0.0});
       }},
      {"a bone line without a record",
       [&](CrMDocObj& doc) {
         CrMMeshObj* bones = character(doc, 0);
         AddLooseLine(bones, bones->NewVertexAt({4, 0, 0}), bones->NewVertexAt({4, 1, 0}));
       }},
      {"a body vertex the binding does not cover",
       [&](CrMDocObj& doc) {
         CrMMeshObj* body = character(doc, 1);
         body->NewFaceFromVertices(body->NewVertexAt({5, 0, 0}), body->NewVertexAt({6, 0, 0}),
                                   body->NewVertexAt({6, 1, 0}), body->ShaderList()->First());
       }},
  };
  constexpr double kColour[3] = {0.25, 0.5, 0.75};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path("work"));
    std::filesystem::create_directory(Path("work"));
    const std::string path = Path("work/work.qxt");
    {
      auto doc = std::make_unique<CrMDocObj>();
      doctest::AddSquareMesh(doc.get(), kColour, 1.0);
      AddSampleCharacter(doc.get());
      doctest::WriteDocumentFile(path, doc.get(), -5);
      ASSERT_FALSE(CrErrorSet());
      // The guard itself finds the spoilt document damaged.
      EXPECT_TRUE(CheckDocumentReadsBack(*doc));
      c.spoil(*doc);
      ASSERT_FALSE(CrErrorSet());
      EXPECT_FALSE(CheckDocumentReadsBack(*doc));
      EXPECT_EQ(gEngineError.errorState, kCrStateFailed);
      EXPECT_EQ(gEngineError.errorKind, kCrErrDamaged);
      CrClearError();
    }
    const std::string before = ReadFile(path);
    DocHolder holder;
    ASSERT_EQ(holder.LoadDocument(path.c_str()), DocHolder::kOk);
    c.spoil(*holder.GetDocument());
    EXPECT_EQ(holder.SaveDocument(path.c_str(), 0), DocHolder::kDamaged);
    EXPECT_FALSE(CrErrorSet());
    EXPECT_EQ(ReadFile(path), before);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Path("work")))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"work.qxt"}));
  }
}

}  // namespace

namespace {

mode_t SavedModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(DocHolderTest, SavingKeepsLinksModesAndHardLinksOfTheFileThere) {
  const std::string sample = SampleFile(-5);
  WriteFile(Path("real.qxt"), "old");
  ASSERT_EQ(chmod(Path("real.qxt").c_str(), 0640), 0);
  ASSERT_EQ(link(Path("real.qxt").c_str(), Path("second.qxt").c_str()), 0);
  ASSERT_EQ(symlink("real.qxt", Path("link.qxt").c_str()), 0);

  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(sample.c_str()), DocHolder::kOk);
  ASSERT_EQ(holder.SaveDocument(Path("link.qxt").c_str(), 0), DocHolder::kOk);
  EXPECT_TRUE(holder.SaveFailureText().empty());
  // The link still names the file; the file has the document, its mode and both names.
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.qxt")));
  EXPECT_EQ(SavedModeOf(Path("real.qxt")), 0640u);
  const std::string saved = ReadFile(Path("real.qxt"));
  EXPECT_EQ(saved.substr(0, 4), Word(-5));
  EXPECT_EQ(ReadFile(Path("second.qxt")), saved);
  DocHolder reloaded;
  EXPECT_EQ(reloaded.LoadDocument(Path("link.qxt").c_str()), DocHolder::kOk);
  EXPECT_EQ(viewertest::FolderNames(dir_.path()),
            (std::vector<std::string>{"link.qxt", "real.qxt", "sample.qxt", "second.qxt"}));
}

TEST_F(DocHolderTest, APathThatIsNoRegularFileIsRefusedAndLeftAsItWas) {
  const std::string sample = SampleFile(-5);
  ASSERT_EQ(mkfifo(Path("pipe.qxt").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", Path("null.qxt").c_str()), 0);
  std::filesystem::create_directory(Path("folder.qxt"));
  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(sample.c_str()), DocHolder::kOk);
  for (const char* name : {"pipe.qxt", "null.qxt", "folder.qxt"}) {
    SCOPED_TRACE(name);
    const auto before = std::filesystem::symlink_status(Path(name)).type();
    EXPECT_EQ(holder.SaveDocument(Path(name).c_str(), 0), DocHolder::kDamaged);
    EXPECT_NE(holder.SaveFailureText().find("is not a regular file"), std::string::npos) << holder.SaveFailureText();
    EXPECT_EQ(std::filesystem::symlink_status(Path(name)).type(), before);
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_EQ(viewertest::FolderNames(dir_.path()),
            (std::vector<std::string>{"folder.qxt", "null.qxt", "pipe.qxt", "sample.qxt"}));
  // A folder that does not exist keeps its result; the text says what went wrong.
  EXPECT_EQ(holder.SaveDocument(Path("no/such/folder/x.qxt").c_str(), 0), DocHolder::kDamaged);
  EXPECT_NE(holder.SaveFailureText().find("No such file or directory"), std::string::npos) << holder.SaveFailureText();
}

TEST_F(DocHolderTest, AWriteThatFailsIsAFailedWriteNotADamagedFile) {
  const std::string sample = SampleFile(-5);
  ASSERT_GT(std::filesystem::file_size(sample), 1024u);
  WriteFile(Path("work.qxt"), "old");
  DocHolder holder;
  ASSERT_EQ(holder.LoadDocument(sample.c_str()), DocHolder::kOk);
  // A file-size limit below the document's size, in a child so that it stays there.
  auto limited = [&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int32_t result = holder.SaveDocument(Path("work.qxt").c_str(), 0);
    std::fprintf(stderr, "%s\n", holder.SaveFailureText().c_str());
    std::_Exit(result);
  };
  EXPECT_EXIT(limited(), testing::ExitedWithCode(DocHolder::kWriteFailed),
              "writing '.*work.qxt' failed: File too large");
  EXPECT_EQ(ReadFile(Path("work.qxt")), "old");
  EXPECT_EQ(viewertest::FolderNames(dir_.path()), (std::vector<std::string>{"sample.qxt", "work.qxt"}));
}

}  // namespace
