// The document's material operations: the translucency check and the pure-green nudge
// that decide how a loaded document's frames are made transparent, and the texture slots
// of a save that writes textures as files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/document/commands/Materials.h"
#include "tests/document/DocumentTestSupport.h"

namespace {

// Small documents are built in memory, one material operation is run on each, and the materials or
// the engine's texture list are read afterwards. Most operations take only the document, but the
// texture ones also depend on engine globals: the external texture counter, the texture switch and
// the list of textured shaders. Tests set those before the call, and the fixture puts them back
// afterwards. Tests about marks and selections close the edit on their meshes first, so that an
// edit state seen later comes from the operation.
class CrMDocObjMaterialTest : public DocTest {
 protected:
  // These globals outlive the test's documents. A counter left at 1 or a switch left at 0 would
  // change which materials the next test sees numbered.
  void TearDown() override {
    gEngine.externalTextureCounter = 0;
    gEngine.texturedShaders->Clear();
    gEngine.textureSwitch = 1;
    DocTest::TearDown();
  }

  // A material with a 2 x 2 picture.
  static CrMShader* TexturedShader(CrMMeshObj* mesh, uint8_t shade = 16) {
    // The 16 bytes are i * shade, so two calls with the default shade give identical pictures and
    // shade 15 gives a different one. The last byte is 15 * 16 = 240, which still fits. The buffer
    // belongs to the shader from here on, and a failed allocation throws instead of writing
    // through null.
    CrMShader* shader = mesh->NewShader();
    shader->imageWidth = shader->imageHeight = 2;
    shader->pixels = static_cast<uint8_t*>(CrAlloc(2 * 2 * 4));
    if (!shader->pixels) throw std::bad_alloc();
    for (int i = 0; i < 16; ++i) shader->pixels[i] = static_cast<uint8_t>(i * shade);
    return shader;
  }
};

TEST_F(CrMDocObjMaterialTest, AnyMaterialBelowFullAlphaMakesTheDocumentTranslucent) {
  struct Case {
    double alpha;
    bool translucent;
  };
  // The limit lies between 1 - 1e-7, which counts as translucent, and 1 - 1e-8, which does not.
  // Values above 1 are opaque, and so is a NaN, which must not turn a whole document translucent.
  const Case cases[] = {{1.0, false}, {0.99999999, false}, {0.9999999, true},
                        {0.99, true}, {0.0, true},         {std::numeric_limits<double>::quiet_NaN(), false},
                        {1.5, false}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    CrMMeshObj* first = AddChild<CrMMeshObj>(&doc);
    first->NewShader();
    CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
    CrMMeshObj* nested = AddChild<CrMMeshObj>(group);
    nested->NewShader();
    nested->NewShader()->alpha = c.alpha;  // the second of three, deep in the tree
    nested->NewShader();
    EXPECT_EQ(HasTranslucentMaterial(doc), c.translucent) << c.alpha;
  }
  CrMDocObj empty;
  AddChild<CrMMeshObj>(&empty);  // a mesh without materials
  EXPECT_FALSE(HasTranslucentMaterial(empty));
}

TEST_F(CrMDocObjMaterialTest, OnlyExactlyPureGreenIsNudged) {
  constexpr double kNudged = 0.996078431372549;
  struct Case {
    double r, g, b;
    double green;  // afterwards
  };
  // Green must reach 1 with no tolerance below it, so 0.99999999 stays, while 1.5 is brought down
  // to the nudged value too. Red and blue must not be above 0: 1e-8 in either is enough to prevent
  // the nudge, but negative values are not.
  const Case cases[] = {{0, 1, 0, kNudged}, {0, 0.999, 0, 0.999}, {0, 0.99999999, 0, 0.99999999}, {1e-8, 1, 0, 1},
                        {0, 1, 1e-8, 1},    {0, 1.5, 0, kNudged}, {-0.25, 1, -1e-3, kNudged},     {0.5, 1, 0, 1}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    CrMMeshObj* mesh = AddChild<CrMMeshObj>(&doc);
    CrMShader* shader = mesh->NewShader();
    // A second material with the same colours shows that the pass goes on after its first hit.
    CrMShader* twin = mesh->NewShader();
    for (CrMShader* s : {shader, twin}) {
      s->diffuseColour[0] = c.r;
      s->diffuseColour[1] = c.g;
      s->diffuseColour[2] = c.b;
      s->ambientColour[1] = 1.0;  // only colour B counts
      s->ambientColour[0] = s->ambientColour[2] = 0.0;
    }
    NudgePureGreenMaterials(doc);
    for (CrMShader* s : {shader, twin}) {
      EXPECT_EQ(s->diffuseColour[1], c.green) << c.r << " " << c.g << " " << c.b;
      EXPECT_EQ(s->diffuseColour[0], c.r);
      EXPECT_EQ(s->diffuseColour[2], c.b);
      EXPECT_EQ(s->ambientColour[1], 1.0);
      EXPECT_EQ(s->alpha, 1.0);
    }
  }
}

TEST_F(CrMDocObjMaterialTest, EqualTexturesShareOneSlot) {
  CrMDocObj doc;
  CrMMeshObj* a = AddChild<CrMMeshObj>(&doc);
  CrMMeshObj* b = AddChild<CrMMeshObj>(&doc);
  CrMShader* first = TexturedShader(a);
  CrMShader* plain = a->NewShader();
  // An arbitrary mark that would be overwritten if a material without a picture were given a slot.
  plain->textureSlot = 77;
  CrMShader* same = TexturedShader(b);
  CrMShader* otherColour = TexturedShader(b);
  // The picture is the same as the first one's, but a blue differing by 1e-6 already needs its own
  // slot: colour is part of the comparison as well as the pixels.
  otherColour->diffuseColour[2] += 1e-6;
  CrMShader* otherPicture = TexturedShader(b, 15);

  // Slots are handed out only while this counter is not zero.
  gEngine.externalTextureCounter = 1;
  gEngine.texturedShaders->Add(5);  // what an earlier save left
  CollectTexturedShaders(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(first->textureSlot, 0);
  EXPECT_EQ(same->textureSlot, 0);
  EXPECT_NE(otherColour->textureSlot, 0);
  EXPECT_NE(otherPicture->textureSlot, 0);
  EXPECT_NE(otherColour->textureSlot, otherPicture->textureSlot);
  EXPECT_EQ(plain->textureSlot, 77);  // no texture, no slot
  // Five materials give three entries: one shared by the two equal textures, one for the other
  // colour and one for the other picture. The 5 added above would make it four if the list were
  // not emptied first. Each entry starts at -1.
  ASSERT_EQ(gEngine.texturedShaders->Count(), 3);
  for (int32_t written : *gEngine.texturedShaders) EXPECT_EQ(written, -1);

  ClearTexturedShaderList(doc);
  EXPECT_EQ(gEngine.texturedShaders->Count(), 0);
}

TEST_F(CrMDocObjMaterialTest, TexturesAreNotNumberedWithoutTextureFilesOrWithTexturesOff) {
  struct Case {
    int32_t counter, textureSwitch;
  };
  // The first case has no texture files and leaves the list alone, so the 4 added below stays and
  // the count is 1. The second has files on but textures off: the list is emptied and nothing is
  // added, giving 0. The slot keeps its 9 in both.
  for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
    CrMDocObj doc;
    CrMMeshObj* mesh = AddChild<CrMMeshObj>(&doc);
    CrMShader* shader = TexturedShader(mesh);
    shader->textureSlot = 9;
    gEngine.externalTextureCounter = c.counter;
    gEngine.textureSwitch = c.textureSwitch;
    gEngine.texturedShaders->Clear();
    gEngine.texturedShaders->Add(4);
    CollectTexturedShaders(doc);
    EXPECT_EQ(shader->textureSlot, 9) << c.counter;
    // With texture files on, the list is rebuilt even when nothing has a texture to draw.
    EXPECT_EQ(gEngine.texturedShaders->Count(), c.counter == 0 ? 1 : 0) << c.counter;
  }
}

// Two meshes, each with a plain and a textured face: which faces count depends on what is
// selected, objects first, else element selections.
TEST_F(CrMDocObjMaterialTest, TexturedFacesAreLookedForInTheSelection) {
  enum class Select { kNothing, kMarkFirst, kPlainFaceOfSecond, kTexturedFaceOfSecond };
  struct Case {
    Select select;
    int32_t textureSwitch;
    bool textured;
  };
  // With nothing chosen the answer is no, even though both meshes have a textured face: there is
  // no falling back to the whole document.
  const Case cases[] = {
      {Select::kNothing, 1, false},
      {Select::kMarkFirst, 1, true},
      {Select::kMarkFirst, 0, false},
      {Select::kPlainFaceOfSecond, 1, false},
      {Select::kTexturedFaceOfSecond, 1, true},
      {Select::kTexturedFaceOfSecond, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.select));
    gEngine.textureSwitch = c.textureSwitch;
    CrMDocObj doc;
    CrMMeshObj* meshes[2];
    CrMFace* plainFace[2];
    CrMFace* texturedFace[2];
    for (int i = 0; i < 2; ++i) {
      CrMMeshObj* mesh = meshes[i] = AddChild<CrMMeshObj>(&doc);
      CrMShader* plain = mesh->NewShader();
      CrMShader* textured = TexturedShader(mesh);
      CrMVertex* v[4] = {mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({1, 0, 0}), mesh->NewVertexAt({1, 1, 0}),
                         mesh->NewVertexAt({0, 1, 0})};
      // Both triangles share the diagonal from v[0] to v[2]. Selecting the plain face therefore
      // selects one side of the textured face too, and that alone must not make the textured face
      // count.
      plainFace[i] = mesh->NewFaceFromVertices(v[0], v[1], v[2], plain);
      texturedFace[i] = mesh->NewFaceFromVertices(v[0], v[2], v[3], textured);
      ASSERT_TRUE(plainFace[i] && texturedFace[i]);
      // Starts from no selection, so that only the choice made below is seen.
      mesh->ClearElementSelection();
      mesh->EndEdit(false);
    }
    // A face is chosen through its three sides. The flags are set directly on the lines, so
    // RefreshSelection has to follow for the mesh to notice them.
    auto selectFace = [](CrMMeshObj* mesh, CrMFace* face) {
      CrMLine* sides[3];
      face->GetLines(sides);
      for (CrMLine* side : sides) side->flags |= CrMLine::kSelected;
      mesh->RefreshSelection();
    };
    if (c.select == Select::kMarkFirst) meshes[0]->SetMarked(1);
    if (c.select == Select::kPlainFaceOfSecond) selectFace(meshes[1], plainFace[1]);
    if (c.select == Select::kTexturedFaceOfSecond) selectFace(meshes[1], texturedFace[1]);
    EXPECT_EQ(SelectionHasTexturedFace(doc), c.textured);
    EXPECT_FALSE(CrErrorSet());
  }
}

TEST_F(CrMDocObjMaterialTest, MarkedObjectsTakeTheSelectionOverElementSelections) {
  CrMDocObj doc;
  CrMMeshObj* marked = AddChild<CrMMeshObj>(&doc);
  AddUnitSquareFaces(marked, marked->NewShader());
  CrMMeshObj* withSelection = AddChild<CrMMeshObj>(&doc);
  AddUnitSquareFaces(withSelection, TexturedShader(withSelection));
  for (CrMElement* e = withSelection->LineList()->First(); e; e = e->next)
    static_cast<CrMLine*>(e)->flags |= CrMLine::kSelected;
  withSelection->RefreshSelection();
  // Closes the edits made while building, so the edit state checked below can only come from the
  // query.
  marked->EndEdit(false);
  withSelection->EndEdit(false);
  marked->SetMarked(1);
  // The marked mesh has no textured face; the selected textured faces of the other mesh
  // are not asked about while an object is marked.
  EXPECT_FALSE(SelectionHasTexturedFace(doc));
  EXPECT_EQ(marked->GetEditState(), 4);  // opened for editing
  // Without the mark the same document answers yes, which shows that the mark, not a missing
  // selection, caused the earlier no.
  marked->SetMarked(0);
  EXPECT_TRUE(SelectionHasTexturedFace(doc));
}

TEST_F(CrMDocObjMaterialTest, TheExtraValueGoesToTheMarkedMeshesInAnEditStep) {
  CrMDocObj doc;
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  CrMMeshObj* nested = AddChild<CrMMeshObj>(group);
  CrMMeshObj* direct = AddChild<CrMMeshObj>(&doc);
  CrMMeshObj* unmarked = AddChild<CrMMeshObj>(&doc);
  for (CrMMeshObj* mesh : {nested, direct, unmarked}) {
    // The 3 is set and the edit closed before the command, so 3 is the value its own step saves.
    mesh->SetExtraValue(3);
    mesh->EndEdit(false);
  }
  // Only the group is marked; the mesh inside it must be reached through it.
  group->SetMarked(1);
  direct->SetMarked(1);
  SetSelectedMeshesExtraValue(doc, 42);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_EQ(nested->GetExtraValue(), 42);
  EXPECT_EQ(direct->GetExtraValue(), 42);
  EXPECT_EQ(unmarked->GetExtraValue(), 3);
  // The step holds the old value: undoing it brings 3 back.
  direct->SwapWithSavedLists(false);
  EXPECT_EQ(direct->GetExtraValue(), 3);
  // A mesh that is not reached is not opened for editing either.
  EXPECT_EQ(unmarked->GetEditState(), 0);
}

}  // namespace
