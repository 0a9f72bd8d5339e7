#pragma once
// What the tests of editing commands check after every step: the document saves, reads
// back into a new document whose meshes pass their consistency check, and saves again to
// the same bytes; and undo gives back the bytes saved before the step.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/MeshStatistics.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/support/StreamFiles.h"

class EditCheckTest : public DocTest {
 protected:
  // The document's record as a save at version -5 writes it.
  std::vector<uint8_t> Bytes(CrMDocObj& doc) {
    gEngine.docVersion = -5;
    auto out = files_.Create("edited");
    doc.Write(out.get());
    out->FlushAndClose();
    return files_.Contents("edited");
  }

  // The document passes its check, and its saved bytes read back into a document that
  // passes its check and saves to the same bytes.
  void ExpectSavesAndReloads(CrMDocObj& doc) {
    VerifyAllMeshes(doc);
    ASSERT_EQ(CrErrorState(), 0);
    const std::vector<uint8_t> bytes = Bytes(doc);
    files_.Store("reload", bytes);
    CrMDocObj copy;
    gEngine.docVersion = -5;
    auto in = files_.Open("reload");
    copy.Read(in.get());
    ASSERT_EQ(CrErrorState(), 0);
    VerifyAllMeshes(copy);
    ASSERT_EQ(CrErrorState(), 0);
    const std::vector<uint8_t> again = Bytes(copy);
    EXPECT_TRUE(again == bytes) << FirstDifference(again, bytes);
  }

  // What a document is before a step: its saved bytes, each mesh's elements (each with
  // its fields and links) and each object's placement.
  struct DocState {
    std::vector<uint8_t> bytes;
    std::vector<closed_meshes::Shape> shapes;
    std::vector<std::vector<double>> placements;
  };
  DocState StateOf(CrMDocObj& doc) {
    DocState state;
    state.bytes = Bytes(doc);
    CrMMeshArray meshes;
    doc.CollectMeshObjects(&doc, &meshes);
    for (CrMMeshObj* mesh : meshes) state.shapes.push_back(closed_meshes::ShapeOf(mesh));
    CrMObjectArray objects;
    CollectAllObjects(doc, &doc, &objects);
    for (CrMObject* object : objects) {
      CrMatrix m;
      object->GetTransform(&m);
      state.placements.emplace_back(m.m, m.m + 16);
    }
    return state;
  }

  // Commits what came before, so that the next command is one undo step of its own, and
  // answers the document as it then is.
  DocState Commit(CrMDocObj& doc) {
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    EXPECT_EQ(CrErrorState(), 0);
    return StateOf(doc);
  }

  // Undo of the last step gives back the document as it was before: its saved bytes, or,
  // where undo put restored elements back at other places of their lists (which changes
  // the order a save writes them in), the very same elements, each as it was, and every
  // object's placement.
  void ExpectUndoGivesBack(CrMDocObj& doc, const DocState& before) {
    doc.UndoLastStep();
    ASSERT_EQ(CrErrorState(), 0);
    // Marks and element selections are the user's choice, not an edit (undo brings back
    // the selection bits the edit's backups held): the states are compared without.
    for (int32_t i = 0; i < doc.GetChildCount(); ++i) doc.GetChild(i)->SetMarked(0);
    {
      CrMMeshArray meshes;
      doc.CollectMeshObjects(&doc, &meshes);
      for (CrMMeshObj* mesh : meshes) mesh->ClearElementSelection();
    }
    VerifyAllMeshes(doc);
    const DocState after = StateOf(doc);
    EXPECT_EQ(after.placements, before.placements);
    if (after.bytes == before.bytes) return;
    EXPECT_EQ(after.bytes.size(), before.bytes.size());
    ASSERT_EQ(after.shapes.size(), before.shapes.size());
    for (size_t i = 0; i < after.shapes.size(); ++i) EXPECT_TRUE(after.shapes[i] == before.shapes[i]) << "mesh " << i;
  }

  StreamFiles files_;
};
