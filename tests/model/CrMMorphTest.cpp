// Morph targets of meshes and the document's morph list: their records alone and inside
// the document record, together with the animation list, and damaged morph data.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/document/commands/MorphCommands.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMMorph.h"
#include "tests/anim/AnimTestSupport.h"

namespace {

// Big-endian word at, for patching records written at version -5.
void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
}

class CrMMorphTest : public DocTest {
 protected:
  // A mesh child of doc with a triangle and a fourth vertex.
  CrMMeshObj* NewMesh(CrMDocObj* doc, double shift) {
    CrMMeshObj* mesh = AddChild<CrMMeshObj>(doc);
    for (int i = 0; i < 4; ++i) verts_.push_back(mesh->NewVertexAt({shift + i, i * 0.5, -i * 0.25}));
    CrMShader* shader = mesh->NewShader();
    const size_t n = verts_.size();
    EXPECT_NE(mesh->NewFaceFromVertices(verts_[n - 4], verts_[n - 3], verts_[n - 2], shader), nullptr);
    return mesh;
  }

  CrMMorphSet* NewSet(CrMMeshObj* mesh, const char* name, std::initializer_list<CrMElement*> vertices) {
    CrMMorphSet* set = mesh->NewMorphSet();
    EXPECT_NE(set, nullptr);
    set->SetName(name);
    uint32_t id = 0;
    for (CrMElement* v : vertices) {
      const CrVec3 p{id * 1.5, -2.0, id + 0.125};
      set->AddEntry(id++, v, &p);
    }
    set->SetVectorCount(id);
    return set;
  }

  CrMMorph* NewMorph(CrMDocObj* doc, const char* set, const char* shape, int32_t n, double weight) {
    CrMMorph* morph = new CrMMorph;
    morph->SetName(set);
    morph->SetShapeName(shape);
    morph->Resize(n);
    for (int32_t i = 0; i < n; ++i) {
      const CrVec3 v{i + 0.5, weight, -i * 2.0};
      morph->SetVector(i, &v);
    }
    morph->SetWeight(weight);
    doc->MorphList()->PushFront(morph);
    return morph;
  }

  std::vector<uint8_t> WriteDoc(CrMDocObj& doc, int32_t version) {
    gEngine.docVersion = version;
    auto out = files_.Create("doc");
    out->swapMiddle = SwapMiddleFor(version);
    doc.Write(out.get());
    out->FlushAndClose();
    return files_.Contents("doc");
  }

  void ReadDoc(CrMDocObj& doc, const std::vector<uint8_t>& bytes, int32_t version) {
    files_.Store("in", bytes);
    gEngine.docVersion = version;
    auto in = files_.Open("in");
    in->swapMiddle = SwapMiddleFor(version);
    doc.Read(in.get());
  }

  // The record of one morph target, as written at version -5.
  std::vector<uint8_t> SetRecord(CrMMorphSet* set) {
    int64_t size = 0;
    set->Write(nullptr, &size, nullptr);
    auto out = files_.Create("set");
    set->Write(out.get(), nullptr, nullptr);
    out->FlushAndClose();
    std::vector<uint8_t> bytes = files_.Contents("set");
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), size);
    return bytes;
  }

  // Reads a mesh morph block given limit bytes (the bytes' count when negative); answers
  // the bytes used.
  int64_t ReadBlock(CrMMeshObj* mesh, const std::vector<uint8_t>& bytes, int64_t limit = -1) {
    files_.Store("block", bytes);
    auto in = files_.Open("block");
    return mesh->ReadMorphs(in.get(), limit < 0 ? static_cast<int64_t>(bytes.size()) : limit);
  }

  std::vector<uint8_t> WriteBlock(CrMMeshObj* mesh) {
    int64_t size = 0;
    mesh->WriteMorphs(nullptr, &size);
    auto out = files_.Create("block");
    mesh->WriteMorphs(out.get(), &size);
    out->FlushAndClose();
    std::vector<uint8_t> bytes = files_.Contents("block");
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), size);
    return bytes;
  }

  StreamFiles files_;
  std::vector<CrMVertex*> verts_;
};

TEST_F(CrMMorphTest, DocumentWithMorphsAndAnimationsRoundTripsByteIdentical) {
  for (int32_t version : {-5, -6}) {
    verts_.clear();
    CrMDocObj doc;
    CrMMeshObj* face = NewMesh(&doc, 0.0);
    CrMMeshObj* body = NewMesh(&doc, 10.0);
    CrMMorphSet* smile = NewSet(face, "smile", {verts_[0], verts_[2], nullptr});
    smile->SetShader(face->ShaderList()->First());
    smile->SetRange(0.25, -0.5);
    const CrMatrix t = Translation(1, 2, 3);
    smile->PreMultiply(&t);
    smile->SetIndex(1);
    CrMMorphSet* blink = NewSet(face, "blink", {verts_[3]});
    blink->SetIndex(0);
    NewSet(body, "smile", {verts_[5]})->SetIndex(1);
    CrMMorph* wide = NewMorph(&doc, "blink", "shut", 1, 0.0);
    CrMMorph* open = NewMorph(&doc, "smile", "open", 4, 0.75);
    open->SetShader(face->ShaderList()->First());
    open->SetInt(1);
    open->SetRange(0.1, 0.2);
    ASSERT_FALSE(CrFailed());

    CrMAnim* anim = new CrMAnim;
    ASSERT_TRUE(doc.AnimList()->Append(anim));
    ASSERT_TRUE(anim->AddObject(face));
    ASSERT_TRUE(anim->AddObject(body));
    for (auto [id, kind, name] : {std::tuple{0, kCrTrackView, "view"}, std::tuple{1, kCrTrackPose, ""},
                                  std::tuple{2, kCrTrackMorph, "smile"}}) {
      CrMAnimTrack* track = new CrMAnimTrack;
      ASSERT_TRUE(anim->AddTrack(track));
      track->Set(id, kind, name);
      for (int32_t f : {0, 12}) {
        CrMAnimKey* key = kind == kCrTrackView ? ViewKey(f * 0.1, kCrProjectionWide, 40, 2.0) : track->NewKey();
        if (kind == kCrTrackPose) FillPose(static_cast<CrMAnimPoseKey*>(key)->GetPose(), f);
        if (kind == kCrTrackMorph) {
          static_cast<CrMAnimMorphKey*>(key)->SetSetName("smile");
          ASSERT_TRUE(static_cast<CrMAnimMorphKey*>(key)->AddItem("open", f / 12.0));
        }
        ASSERT_TRUE(track->InsertKey(f, key));
      }
    }

    // As a save leaves them: the records then store "nothing selected", not "not known yet".
    face->ClearElementSelection();
    body->ClearElementSelection();
    const std::vector<uint8_t> first = WriteDoc(doc, version);
    ASSERT_FALSE(CrFailed());
    CrMDocObj back;
    ReadDoc(back, first, version);
    ASSERT_FALSE(CrFailed()) << version << " " << gEngine.errorKind;

    ASSERT_EQ(back.GetChildCount(), 3);
    auto* face2 = static_cast<CrMMeshObj*>(back.GetChild(1));
    auto* body2 = static_cast<CrMMeshObj*>(back.GetChild(2));
    EXPECT_EQ(face2->MorphSetCount(), 2);
    EXPECT_EQ(body2->MorphSetCount(), 1);
    // File order: the list holds the targets as the writer did.
    EXPECT_STREQ(face2->MorphSets()->First()->GetName(), "blink");
    CrMMorphSet* smile2 = face2->FindMorphSet("smile");
    ASSERT_NE(smile2, nullptr);
    ASSERT_EQ(smile2->EntryCount(), 3);
    CrMElement* element = nullptr;
    smile2->GetEntry(1, nullptr, &element, nullptr);
    // The vertex at the same list position as the one the entry had.
    int32_t position = 0;
    for (CrMElement* e = face->VertexList()->First(); e && e != verts_[2]; e = e->next) ++position;
    CrMElement* same = face2->VertexList()->First();
    for (int32_t i = 0; i < position && same; ++i) same = same->next;
    EXPECT_EQ(element, same);
    smile2->GetEntry(2, nullptr, &element, nullptr);
    EXPECT_EQ(element, nullptr);
    ASSERT_NE(smile2->GetShader(), nullptr);
    double u = 0, v = 0;
    smile2->GetRange(&u, &v);
    EXPECT_EQ(u, 0.25);
    EXPECT_EQ(v, -0.5);
    EXPECT_EQ(smile2->GetTransform().m[14], 3.0);
    EXPECT_EQ(GetMorphIndex(back, "smile"), 1);
    EXPECT_EQ(MorphCount(back), 2);
    CrMMorph* open2 = FindMorph(back, "smile", "open");
    ASSERT_NE(open2, nullptr);
    EXPECT_EQ(back.MorphList()->First(), open2);
    EXPECT_EQ(open2->VectorCount(), 4);
    EXPECT_EQ(open2->GetInt(), 1);
    EXPECT_NE(open2->GetShader(), nullptr);
    EXPECT_NE(FindMorph(back, "blink", "shut"), nullptr);
    EXPECT_EQ(FindMorph(back, "blink", "open"), nullptr);
    ASSERT_EQ(back.AnimList()->Count(), 1);
    EXPECT_EQ(back.AnimList()->GetAt(0)->Objects()[1], body2);
    EXPECT_EQ(back.AnimList()->TrackCount(), 3);
    (void)wide;
    (void)blink;

    const std::vector<uint8_t> second = WriteDoc(back, version);
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
    EXPECT_EQ(at, first.size()) << version << ": sizes " << first.size() << " and " << second.size();
  }
}

TEST_F(CrMMorphTest, EntryOfAVertexAnEditTookAwayNamesNoneInTheFile) {
  // An edit that takes a vertex away keeps it for undo, still linked from the target's
  // entry and still holding the number an earlier save gave it. The next save numbers the
  // vertices anew: that old number names another vertex now (or none at all), and the
  // file must say the entry names none, as it reads back.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddChild<CrMMeshObj>(&doc);
  std::vector<CrMVertex*> v;
  for (int i = 0; i < 4; ++i) v.push_back(mesh->NewVertexAt({double(i), 0.5, 0}));
  mesh->EndEdit(false);  // the vertices made, as a command leaves them
  CrMMorphSet* set = NewSet(mesh, "smile", {v[0], v[1], v[2], v[3]});
  set->SetIndex(0);
  mesh->ClearElementSelection();
  WriteDoc(doc, -5);  // numbers the vertices 0 .. 3
  ASSERT_FALSE(CrFailed());
  for (int gone : {1, 3}) {
    SCOPED_TRACE(gone);
    // Saved while the step is open, as a command's step stays open until the next one.
    mesh->BeginEdit();
    v[gone]->Backup();
    v[gone]->Remove();
    mesh->ClearElementSelection();  // as a save leaves it
    ASSERT_FALSE(CrFailed());
    const std::vector<uint8_t> first = WriteDoc(doc, -5);
    ASSERT_FALSE(CrFailed());
    CrMDocObj back;
    ReadDoc(back, first, -5);
    ASSERT_FALSE(CrFailed()) << gEngine.errorKind;
    ASSERT_EQ(back.GetChildCount(), 2);
    CrMMorphSet* set2 = static_cast<CrMMeshObj*>(back.GetChild(1))->FindMorphSet("smile");
    ASSERT_NE(set2, nullptr);
    ASSERT_EQ(set2->EntryCount(), 4);
    for (int32_t i = 0; i < 4; ++i) {
      CrMElement* element = nullptr;
      set2->GetEntry(i, nullptr, &element, nullptr);
      if (i == gone || (gone == 3 && i == 1)) {
        EXPECT_EQ(element, nullptr) << i;
      } else {
        ASSERT_NE(element, nullptr) << i;
        EXPECT_EQ(static_cast<CrMVertex*>(element)->position.x, i) << i;
      }
    }
    const std::vector<uint8_t> second = WriteDoc(back, -5);
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
    EXPECT_EQ(at, first.size()) << "sizes " << first.size() << " and " << second.size();
    // In memory the entry keeps its vertex, which undo brings back.
    CrMElement* kept = nullptr;
    set->GetEntry(gone, nullptr, &kept, nullptr);
    EXPECT_EQ(kept, v[gone]);
    mesh->EndEdit(true);
  }
}

TEST_F(CrMMorphTest, TexturedMaterialOfATargetTakesTheBytesItsRecordHolds) {
  // A target's material is read by the material reader, which knows no room of its own;
  // what it took must be what the file held, not the size it would be written with now.
  // Those differ for a texture stored as files, one whose files are gone, and an inline
  // picture that the reader cuts down to a smaller texture limit than the writer had.
  struct Case {
    const char* what;
    int32_t side;
    bool files;
    bool removeFiles;
    int32_t readLimit;  // the reader's largest texture side; 0 for the default
    bool pixelsBack;
  };
  const Case cases[] = {{"inline", 64, false, false, 0, true},
                        {"inline, cut down when read", 128, false, false, 64, true},
                        {"texture files", 64, true, false, 0, true},
                        {"texture files gone", 64, true, true, 0, false}};
  for (const Case& c : cases) {
    settings_->maxTextureWidth = settings_->maxTextureHeight = 512;
    verts_.clear();
    CrMDocObj doc;
    CrMMeshObj* face = NewMesh(&doc, 0.0);
    CrMShader textured;
    CrImage picture;
    ASSERT_TRUE(picture.Allocate(c.side, c.side));
    for (int32_t y = 0; y < c.side; ++y)
      for (int32_t x = 0; x < c.side; ++x) {
        uint8_t* p = picture.PixelAt(x, y);
        p[0] = static_cast<uint8_t>(2 * x);
        p[1] = static_cast<uint8_t>(2 * y);
        p[2] = 128;
        p[3] = 255;
      }
    textured.SetImage(picture);
    ASSERT_TRUE(textured.HasTextureToDraw()) << c.what;
    NewSet(face, "smile", {verts_[0], verts_[2]})->SetShader(&textured);
    // Records behind the material, read only when the bytes stay in step.
    NewSet(face, "blink", {verts_[3]});
    NewMorph(&doc, "smile", "open", 2, 0.5)->SetShader(&textured);
    NewMorph(&doc, "blink", "shut", 1, 0.25);
    face->ClearElementSelection();
    ASSERT_FALSE(CrFailed()) << c.what;

    gEngine.externalTextureCounter = c.files ? 1 : 0;
    const std::vector<uint8_t> bytes = WriteDoc(doc, -5);
    gEngine.externalTextureCounter = 0;
    ASSERT_FALSE(CrFailed()) << c.what;
    const std::filesystem::path folder = std::filesystem::path(files_.PathOf("doc")).parent_path();
    int32_t pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".JPG") continue;
      ++pictures;
      if (c.removeFiles) std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(pictures > 0, c.files) << c.what;

    if (c.readLimit > 0) settings_->maxTextureWidth = settings_->maxTextureHeight = c.readLimit;
    CrMDocObj back;
    ReadDoc(back, bytes, -5);
    EXPECT_FALSE(CrFailed()) << c.what << ": " << gEngine.errorKind;
    if (CrFailed()) {
      CrClearError();
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".JPG") std::filesystem::remove(entry.path());
      continue;
    }
    auto* face2 = static_cast<CrMMeshObj*>(back.GetChild(1));
    CrMMorphSet* smile = face2->FindMorphSet("smile");
    ASSERT_NE(smile, nullptr) << c.what;
    ASSERT_NE(smile->GetShader(), nullptr) << c.what;
    EXPECT_EQ(smile->GetShader()->HasTextureToDraw(), c.pixelsBack) << c.what;
    if (c.readLimit > 0) {
      EXPECT_EQ(smile->GetShader()->imageWidth, c.readLimit) << c.what;
    }
    ASSERT_NE(face2->FindMorphSet("blink"), nullptr) << c.what;
    EXPECT_EQ(face2->FindMorphSet("blink")->EntryCount(), 1) << c.what;
    CrMMorph* open = FindMorph(back, "smile", "open");
    ASSERT_NE(open, nullptr) << c.what;
    ASSERT_NE(open->GetShader(), nullptr) << c.what;
    EXPECT_EQ(open->GetShader()->HasTextureToDraw(), c.pixelsBack) << c.what;
    ASSERT_NE(FindMorph(back, "blink", "shut"), nullptr) << c.what;
    EXPECT_EQ(FindMorph(back, "blink", "shut")->VectorCount(), 1) << c.what;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".JPG") std::filesystem::remove(entry.path());
  }
}

TEST_F(CrMMorphTest, DocumentCutAnywhereInItsMorphsOrAnimationsIsDamaged) {
  CrMDocObj doc;
  CrMMeshObj* face = NewMesh(&doc, 0.0);
  NewSet(face, "smile", {verts_[0], verts_[2]})->SetShader(face->ShaderList()->First());
  NewMorph(&doc, "smile", "open", 2, 0.5)->SetShader(face->ShaderList()->First());
  CrMAnim* anim = new CrMAnim;
  ASSERT_TRUE(doc.AnimList()->Append(anim));
  ASSERT_TRUE(anim->AddObject(face));
  for (int32_t kind : {kCrTrackView, kCrTrackPose, kCrTrackMorph}) {
    CrMAnimTrack* track = new CrMAnimTrack;
    ASSERT_TRUE(anim->AddTrack(track));
    track->Set(kind, kind, "smile");
    CrMAnimKey* key = kind == kCrTrackView ? ViewKey(0.5, kCrProjectionWide, 40, 2.0) : track->NewKey();
    if (kind == kCrTrackPose) FillPose(static_cast<CrMAnimPoseKey*>(key)->GetPose(), 1.0);
    if (kind == kCrTrackMorph) {
      ASSERT_TRUE(static_cast<CrMAnimMorphKey*>(key)->AddItem("open", 0.5));
    }
    ASSERT_TRUE(track->InsertKey(4, key));
  }
  face->ClearElementSelection();
  const std::vector<uint8_t> whole = WriteDoc(doc, -6);
  ASSERT_FALSE(CrFailed());
  {
    CrMDocObj back;
    ReadDoc(back, whole, -6);
    ASSERT_FALSE(CrFailed());
    ASSERT_EQ(back.AnimList()->TrackCount(), 3);
  }
  // Every cut, through the mesh's morph block, the morph list and the animation list:
  // the reader meets the end of the file and reports a damaged file.
  for (size_t cut = 0; cut < whole.size(); cut += 3) {
    CrClearError();
    CrMDocObj back;
    ReadDoc(back, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), -6);
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << cut;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << cut;
  }
}

TEST_F(CrMMorphTest, ExtensionLengthsReadOnlyWhatTheyHold) {
  CrMDocObj doc;
  CrMMeshObj* mesh = NewMesh(&doc, 0.0);
  CrMMorphSet* set = NewSet(mesh, "smile", {verts_[1]});
  set->SetRange(0.5, 0.75);
  set->SetIndex(4);
  const std::vector<uint8_t> full = SetRecord(set);
  const size_t at = full.size() - 24;  // the extension length word
  struct Case {
    uint32_t length;
    double u, v;
    int32_t index;
  };
  // Lengths too short for a field leave it as constructed instead of reading past the
  // extension; longer ones have their rest skipped.
  const Case cases[] = {{0, 0, 0, -1},       {7, 0, 0, -1},      {15, 0, 0, -1},    {16, 0.5, 0.75, -1},
                        {19, 0.5, 0.75, -1}, {20, 0.5, 0.75, 4}, {28, 0.5, 0.75, 4}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(at));
    bytes.resize(at + 4 + c.length, 0xEE);
    PutWord(bytes, at, c.length);
    if (c.length >= 16) std::copy(full.begin() + at + 4, full.begin() + at + 20, bytes.begin() + at + 4);
    if (c.length >= 20) std::copy(full.begin() + at + 20, full.end(), bytes.begin() + at + 20);
    files_.Store("in", bytes);
    auto in = files_.Open("in");
    CrMMorphIn reader(in.get(), static_cast<int64_t>(bytes.size()));
    CrMMorphSet back;
    ASSERT_TRUE(back.Read(&reader)) << c.length;
    EXPECT_EQ(reader.Left(), 0) << c.length;
    double u = -1, v = -1;
    back.GetRange(&u, &v);
    EXPECT_EQ(u, c.u) << c.length;
    EXPECT_EQ(v, c.v) << c.length;
    EXPECT_EQ(back.GetIndex(), c.index) << c.length;
  }
}

TEST_F(CrMMorphTest, MorphExtensionLengthsReadOnlyWhatTheyHold) {
  CrMMorph morph;
  morph.SetName("smile");
  morph.SetShapeName("open");
  morph.SetInt(1);
  morph.SetRange(0.25, 0.5);
  int64_t size = 0;
  morph.Write(nullptr, &size);
  ASSERT_EQ(size, 552);
  std::vector<uint8_t> full;
  {
    auto out = files_.Create("morph");
    morph.Write(out.get(), nullptr);
    out->FlushAndClose();
    full = files_.Contents("morph");
  }
  ASSERT_EQ(static_cast<int64_t>(full.size()), size);
  const size_t at = full.size() - 24;  // the extension length word
  struct Case {
    uint32_t length;
    int32_t shift;
    double u;
  };
  // The switch and the shift come together; an extension too short for them is passed
  // over whole.
  const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {12, 0, 0}, {19, 0, 0}, {20, 1, 0.25}, {27, 1, 0.25}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(at));
    bytes.resize(at + 4 + c.length, 0xEE);
    PutWord(bytes, at, c.length);
    if (c.length >= 20) std::copy(full.begin() + at + 4, full.end(), bytes.begin() + at + 4);
    files_.Store("in", bytes);
    auto in = files_.Open("in");
    CrMMorphIn reader(in.get(), static_cast<int64_t>(bytes.size()));
    CrMMorph back;
    ASSERT_TRUE(back.Read(&reader)) << c.length;
    EXPECT_EQ(reader.Left(), 0) << c.length;
    double u = -1, v = -1;
    back.GetRange(&u, &v);
    EXPECT_EQ(back.GetInt(), c.shift) << c.length;
    EXPECT_EQ(u, c.u) << c.length;
  }
}

TEST_F(CrMMorphTest, BlockReadsInFileOrderAndResolvesOnlyVerticesThatExist) {
  CrMDocObj doc;
  CrMMeshObj* mesh = NewMesh(&doc, 0.0);
  EXPECT_EQ(WriteBlock(mesh).size(), 8u);  // count 0: the two header words
  NewSet(mesh, "c", {verts_[0]});
  NewSet(mesh, "b", {verts_[1]});
  NewSet(mesh, "a", {verts_[2], verts_[3]});
  int32_t counter = 0;
  mesh->NumberElements(&counter);
  std::vector<uint8_t> bytes = WriteBlock(mesh);
  // The first target's second entry names vertex 4 of a mesh of four vertices.
  const size_t secondEntry = 8 + 256 + 48 + 8 + 56;
  PutWord(bytes, secondEntry + 4, 4);
  CrMMeshObj* fresh = NewMesh(&doc, 5.0);
  ASSERT_EQ(ReadBlock(fresh, bytes), static_cast<int64_t>(bytes.size()));
  ASSERT_FALSE(CrFailed());
  std::vector<std::string> names;
  for (CrMMorphSet* s : *fresh->MorphSets()) names.push_back(s->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  CrMPtrArray<CrMVertex> vertices;
  for (CrMElement* e = fresh->VertexList()->First(); e; e = e->next)
    ASSERT_TRUE(vertices.Add(static_cast<CrMVertex*>(e)));
  CrMMorphSet* a = fresh->FindMorphSet("a");
  a->ResolveIndices(&vertices);
  CrMElement* first = nullptr;
  CrMElement* second = reinterpret_cast<CrMElement*>(1);
  a->GetEntry(0, nullptr, &first, nullptr);
  a->GetEntry(1, nullptr, &second, nullptr);
  // The first entry's vertex was second in its list (lists hold the newest first): the
  // entry resolves to the second vertex of the mesh it is read into.
  EXPECT_EQ(first, vertices[1]);
  EXPECT_EQ(second, nullptr);
}

TEST_F(CrMMorphTest, DamagedMorphDataFailsCleanly) {
  CrMDocObj doc;
  CrMMeshObj* mesh = NewMesh(&doc, 0.0);
  CrMMorphSet* set = NewSet(mesh, "smile", {verts_[0], verts_[1]});
  set->SetShader(mesh->ShaderList()->First());
  int32_t counter = 0;
  mesh->NumberElements(&counter);
  const std::vector<uint8_t> good = WriteBlock(mesh);
  const size_t entryCount = 8 + 256 + 48 + 4;
  const size_t extension = good.size() - 24;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int64_t limit;
  };
  const Case cases[] = {
      {"block longer than its room", 0, static_cast<uint32_t>(good.size() + 1), -1},
      {"block shorter than its header", 0, 4, -1},
      {"block length near 4 GB", 0, 0xFFFFFFF0u, -1},
      {"huge target count", 4, 0x7FFFFFFF, -1},
      {"two targets where one fits", 4, 2, -1},
      {"huge entry count", entryCount, 0xFFFFFFFFu, -1},
      {"entry count past the block", entryCount, 3, -1},
      {"extension length near 4 GB", extension, 0xFFFFFFF0u, -1},
      {"extension past the block", extension, 24, -1},
      {"room below the header", 0, static_cast<uint32_t>(good.size()), 7},
  };
  for (const Case& c : cases) {
    CrClearError();
    std::vector<uint8_t> bytes = good;
    PutWord(bytes, c.at, c.value);
    CrMMeshObj* fresh = NewMesh(&doc, 1.0);
    EXPECT_EQ(ReadBlock(fresh, bytes, c.limit), 0) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
  }
  // The file ending anywhere inside the block, which promises all of it.
  for (size_t cut = 0; cut < good.size(); cut += 5) {
    CrClearError();
    CrMMeshObj* fresh = NewMesh(&doc, 1.0);
    const std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(ReadBlock(fresh, part, static_cast<int64_t>(good.size())), 0) << cut;
    EXPECT_TRUE(CrFailed()) << cut;
  }
}

TEST_F(CrMMorphTest, NamesAreTerminatedAndComparedByteForByte) {
  CrMDocObj doc;
  CrMMeshObj* mesh = NewMesh(&doc, 0.0);
  NewSet(mesh, "Smile", {});
  std::vector<uint8_t> bytes = WriteBlock(mesh);
  std::fill(bytes.begin() + 8, bytes.begin() + 8 + 256, 'x');
  CrMMeshObj* fresh = NewMesh(&doc, 1.0);
  ASSERT_EQ(ReadBlock(fresh, bytes), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(std::strlen(fresh->MorphSets()->First()->GetName()), 255u);
  EXPECT_NE(mesh->FindMorphSet("Smile"), nullptr);
  EXPECT_EQ(mesh->FindMorphSet("smile"), nullptr);
  EXPECT_EQ(mesh->GetMorphIndex("smile"), -2);
}

TEST_F(CrMMorphTest, MorphListReadsInFileOrderAndRefusesDamage) {
  CrMDocObj doc;
  int64_t size = 0;
  doc.WriteMorphList(nullptr, &size, 0);
  EXPECT_EQ(size, 8);
  NewMorph(&doc, "s", "C", 0, 0.0);
  NewMorph(&doc, "s", "B", 2, 0.5);
  NewMorph(&doc, "s", "A", 0, 1.0);
  doc.WriteMorphList(nullptr, &size, 0);
  EXPECT_EQ(size, 8 + 3 * 552 + 48);
  std::vector<uint8_t> good;
  {
    auto out = files_.Create("list");
    doc.WriteMorphList(out.get(), nullptr, size);
    out->FlushAndClose();
    good = files_.Contents("list");
  }
  ASSERT_EQ(static_cast<int64_t>(good.size()), size);
  auto read = [&](CrMDocObj* into, const std::vector<uint8_t>& bytes, int64_t room) {
    files_.Store("in", bytes);
    auto in = files_.Open("in");
    return into->ReadMorphList(in.get(), room);
  };
  CrMDocObj back;
  ASSERT_EQ(read(&back, good, size), size);
  std::string order;
  for (CrMMorph* m : *back.MorphList()) order += m->GetShapeName();
  EXPECT_EQ(order, "ABC");

  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const size_t vectorCount = 8 + 552 + 512;  // of the second morph
  const Case cases[] = {{"huge morph count", 4, 0x7FFFFFFF},
                        {"four morphs where three fit", 4, 4},
                        {"huge vector count", vectorCount, 0xFFFFFFFFu},
                        {"vector count past the list", vectorCount, 5},
                        {"list length past the room", 0, static_cast<uint32_t>(size + 4)}};
  for (const Case& c : cases) {
    CrClearError();
    std::vector<uint8_t> bytes = good;
    PutWord(bytes, c.at, c.value);
    CrMDocObj damaged;
    EXPECT_EQ(read(&damaged, bytes, size), 0) << c.what;
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
  }
}

TEST_F(CrMMorphTest, IndicesAreAssignedInMeshOrderOncePerName) {
  CrMDocObj doc;
  CrMMeshObj* first = NewMesh(&doc, 0.0);
  CrMMeshObj* second = NewMesh(&doc, 5.0);
  // Lists hold their targets head first: "a" then "b" on the first mesh.
  NewSet(first, "b", {});
  NewSet(first, "a", {});
  NewSet(second, "c", {});
  NewSet(second, "b", {});
  EXPECT_EQ(MaxMorphIndex(doc), -1);
  AssignMorphIndices(doc);
  EXPECT_EQ(first->GetMorphIndex("a"), 0);
  EXPECT_EQ(first->GetMorphIndex("b"), 1);
  EXPECT_EQ(second->GetMorphIndex("b"), 1);
  EXPECT_EQ(second->GetMorphIndex("c"), 2);
  CrMPtrArray<const char> ordered;
  second->SetMorphIndex("c", 0);
  first->SetMorphIndex("a", 2);
  CollectMorphNames(doc, &ordered, true, nullptr, nullptr, nullptr);
  ASSERT_EQ(ordered.Count(), 3);
  EXPECT_STREQ(ordered[0], "c");
  EXPECT_STREQ(ordered[1], "b");
  EXPECT_STREQ(ordered[2], "a");

  // A name with an index keeps it; only the names without one are numbered after it.
  first->SetMorphIndex("a", -1);
  second->SetMorphIndex("b", -1);
  first->SetMorphIndex("b", 5);
  AssignMorphIndices(doc);
  EXPECT_EQ(second->GetMorphIndex("b"), 5);
  EXPECT_EQ(first->GetMorphIndex("a"), 6);
  EXPECT_EQ(second->GetMorphIndex("c"), 0);
}

TEST_F(CrMMorphTest, ResetIndicesNumbersAfreshOnlyWhenNoNameKeepsOne) {
  CrMDocObj doc;
  CrMMeshObj* first = NewMesh(&doc, 0.0);
  CrMMeshObj* second = NewMesh(&doc, 5.0);
  NewSet(first, "b", {});
  NewSet(first, "a", {});
  NewSet(second, "c", {});
  first->SetMorphIndex("a", 4);
  first->SetMorphIndex("b", 2);
  second->SetMorphIndex("c", 0);

  // Only the second mesh's names lose their order: the others keep theirs, and "c" stays
  // without one, as a file keeps it.
  CrMObjectArray some;
  ASSERT_TRUE(some.AddOrFail(second));
  ResetMorphIndices(doc, &some);
  EXPECT_EQ(second->GetMorphIndex("c"), -1);
  EXPECT_EQ(first->GetMorphIndex("a"), 4);
  EXPECT_EQ(first->GetMorphIndex("b"), 2);

  // Every name losing its order is numbered in mesh order, as opening the work numbers
  // a file that holds none.
  CrMObjectArray all;
  ASSERT_TRUE(all.AddOrFail(&doc));
  ResetMorphIndices(doc, &all);
  EXPECT_EQ(first->GetMorphIndex("a"), 0);
  EXPECT_EQ(first->GetMorphIndex("b"), 1);
  EXPECT_EQ(second->GetMorphIndex("c"), 2);
}

TEST_F(CrMMorphTest, TransformsFollowTheMeshThroughMovesEditStepsAndCopies) {
  CrMDocObj doc;
  CrMMeshObj* mesh = NewMesh(&doc, 0.0);
  CrMMorphSet* set = NewSet(mesh, "smile", {verts_[1]});
  NewSet(mesh, "blink", {verts_[2]});
  // Doubling x, then moving by (1, 0, 0): a point goes through the earlier one first.
  CrMatrix scale;
  CrMatIdentity(&scale);
  scale.m[0] = 2.0;
  const CrMatrix move = Translation(1, 0, 0);
  mesh->PreMultiplyMorphs(&scale);
  set->SaveTransform();
  mesh->PreMultiplyMorphs(&move);
  const CrVec3 p{1, 1, 1};
  CrVec3 q{};
  set->TransformPoint(&p, &q);
  EXPECT_EQ(q.x, 3.0);
  EXPECT_EQ(q.y, 1.0);
  set->TransformDirection(&p, &q);
  EXPECT_EQ(q.x, 2.0);
  set->UpdateInverse();
  CrVec3 r{};
  set->TransformPoint(&p, &q);
  set->InverseTransformPoint(&q, &r);
  EXPECT_NEAR(r.x, 1.0, 1e-12);
  set->InverseTransformDirection(&p, &r);
  EXPECT_NEAR(r.x, 0.5, 1e-12);
  // Undo exchanges the transform with the one saved when the step began.
  mesh->SwapMorphTransforms();
  set->TransformPoint(&p, &q);
  EXPECT_EQ(q.x, 2.0);

  CrMPtrArray<const char> names;
  mesh->CollectMorphNames(&names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_STREQ(names[0], "blink");
  EXPECT_STREQ(names[1], "smile");

  // A copy of the mesh has its own targets, on its own vertices, with the same values.
  std::unique_ptr<CrMObject> object(mesh->Clone());
  ASSERT_NE(object, nullptr);
  auto* copy = static_cast<CrMMeshObj*>(object.get());
  CrMMorphSet* copied = copy->FindMorphSet("smile");
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(copied, set);
  CrMElement* element = nullptr;
  CrVec3 base{};
  copied->GetEntry(0, nullptr, &element, &base);
  ASSERT_NE(element, nullptr);
  EXPECT_NE(element, verts_[1]);
  bool inCopy = false;
  for (CrMElement* e = copy->VertexList()->First(); e; e = e->next) inCopy = inCopy || e == element;
  EXPECT_TRUE(inCopy);
  EXPECT_EQ(static_cast<CrMVertex*>(element)->position.x, verts_[1]->position.x);
  EXPECT_EQ(base.x, 0.0);
  EXPECT_EQ(base.y, -2.0);

  // Deleting the targets another mesh shares leaves that mesh's other ones.
  NewSet(copy, "brow", {});
  mesh->DeleteSharedMorphs(copy);
  EXPECT_EQ(copy->MorphSetCount(), 1);
  EXPECT_NE(copy->FindMorphSet("brow"), nullptr);
  EXPECT_EQ(mesh->MorphSetCount(), 2);
}

TEST_F(CrMMorphTest, DeletedVerticesLeaveEntriesWithoutVertex) {
  CrMDocObj doc;
  CrMMeshObj* mesh = NewMesh(&doc, 0.0);
  CrMMorphSet* set = NewSet(mesh, "s", {verts_[0], verts_[3]});
  CrMElemList<CrMVertex> removed;
  CrMElemList<CrMVertex>::Unlink(verts_[3]);
  removed.PushFront(verts_[3]);
  mesh->UnlinkMorphEntries(&removed);
  CrMElement* element = nullptr;
  set->GetEntry(1, nullptr, &element, nullptr);
  EXPECT_EQ(element, nullptr);
  set->GetEntry(0, nullptr, &element, nullptr);
  EXPECT_EQ(element, verts_[0]);
  mesh->RenameMorph("s", "t");
  EXPECT_NE(mesh->FindMorphSet("t"), nullptr);
  mesh->DeleteMorph("t");
  EXPECT_FALSE(mesh->HasMorphs());
}

}  // namespace
