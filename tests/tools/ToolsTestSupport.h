#pragma once
// What the doccmd tests share: a fixture with a private folder, a sample document built by
// the test builders and written by the engine's own writer, doccmd's command line run
// in-process, and documents read back through the viewer's holder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/construction/PrimitiveShapes.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/viewer/DocFileTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"
#include "tools/doccmd/DocCommand.h"
#include "tools/doccmd/DocOperations.h"
#include "viewer/DocHolder.h"

namespace doccmdtest {

struct CommandRun {
  int status = -1;
  std::string out, err;
};

// The number of live vertices, lines and faces of a mesh.
inline std::array<int32_t, 3> ElementCounts(CrMMeshObj* mesh) {
  int32_t vertices = 0, lines = 0, faces = 0;
  for (CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) ++vertices;
  for (CrMLine* l = mesh->LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext())) ++lines;
  for (CrMFace* f = mesh->FaceList()->First(); f; f = static_cast<CrMFace*>(f->GetNext())) ++faces;
  return {vertices, lines, faces};
}

class DoccmdTest : public DocTest {
 protected:
  // Children of the sample: 0 the guide line object, 1 a unit square mesh at the origin,
  // 2 a unit square mesh moved to (3, 0, 0), 3 a bound character (a group).
  static constexpr int32_t kSampleChildren = 4;

  // The sample document written as a version -5 file; its path.
  std::string WriteSample(const std::string& name = "in.qxt") {
    auto doc = std::make_unique<CrMDocObj>();
    constexpr double kColour[3] = {0.25, 0.5, 0.75};
    doctest::AddSquareMesh(doc.get(), kColour, 1.0);
    MoveTo(doctest::AddSquareMesh(doc.get(), kColour, 1.0), 3, 0, 0);
    AddSampleCharacter(doc.get());
    const std::string path = dir_ / name;
    doctest::WriteDocumentFile(path, doc.get(), -5);
    return path;
  }

  // Runs a program with the arguments (each quoted as it stands) and collects its output.
  CommandRun Program(const char* program, const std::string& arguments) {
    const std::string out = dir_ / "program.out", err = dir_ / "program.err";
    const std::string command = std::string(program) + " " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    CommandRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = viewertest::ReadFile(out);
    run.err = viewertest::ReadFile(err);
    return run;
  }

  CommandRun Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    CommandRun run;
    run.status = doccmd::RunCommandLine(args, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  // The document file at path read back through the viewer's holder (the test fails when
  // it cannot be read).
  std::unique_ptr<DocHolder> Load(const std::string& path) {
    auto holder = std::make_unique<DocHolder>();
    EXPECT_EQ(holder->LoadDocument(path.c_str()), DocHolder::kOk) << path;
    return holder;
  }

  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }

  // Children: 0 the guide line object, 1 the box from (0, 0, 0) to (2, 2, 2), 2 the same
  // box moved to (1, 1, 1), 3 a flat grid of 2 x 2 unit squares in z = 0 from the origin.
  std::string WriteBoxesAndGrid(const std::string& name = "boxes.qxt") {
    auto doc = std::make_unique<CrMDocObj>();
    for (const CrVec3& at : {CrVec3{0, 0, 0}, CrVec3{1, 1, 1}}) {
      auto* box = new CrMMeshObj;
      doc->AddChild(box);
      CrMShader* material = box->NewShader();
      AddBox(*box, {0, 0, 0}, {2, 2, 2}, false);
      for (CrMElement* e = box->FaceList()->First(); e; e = e->next) static_cast<CrMFace*>(e)->SetShader(material);
      box->ClearElementSelection();
      MoveTo(box, at.x, at.y, at.z);
    }
    auto* grid = new CrMMeshObj;
    doc->AddChild(grid);
    CrMShader* material = grid->NewShader();
    CrMVertex* v[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) v[i][j] = grid->NewVertexAt({double(i), double(j), 0});
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        grid->NewFaceFromVertices(v[i][j], v[i + 1][j], v[i + 1][j + 1], material);
        grid->NewFaceFromVertices(v[i][j], v[i + 1][j + 1], v[i][j + 1], material);
      }
    grid->ClearElementSelection();
    const std::string path = dir_ / name;
    doctest::WriteDocumentFile(path, doc.get(), -5);
    return path;
  }

  // Runs one step in-process as doccmd runs it; its result, and whether the engine
  // declined it (when declined is given). The engine's error state is cleared after.
  static doccmd::StepResult RunStepText(CrMDocObj& doc, const std::string& text, bool* declined = nullptr) {
    doccmd::Step step;
    std::string error;
    bool unknown = false;
    EXPECT_TRUE(doccmd::ParseStep(text, &step, &error, &unknown)) << error;
    std::ostringstream out;
    const doccmd::StepResult result = doccmd::RunStep(doc, step, out, &error);
    if (declined) *declined = gEngineError.errorState == kCrStateNotice && gEngineError.errorKind == kCrNoticeDeclined;
    CrClearError();
    return result;
  }

  // The bytes of the holder's document saved as a version -5 file named name in the
  // test's folder.
  std::string Saved(DocHolder& holder, const std::string& name) {
    const std::string path = dir_ / name;
    EXPECT_EQ(holder.SaveDocumentAsVersion(path.c_str(), -5, 0), DocHolder::kOk) << name;
    return viewertest::ReadFile(path);
  }

  viewertest::TempDir dir_;
};

// Children 1 and 2 of doc: unit squares in z = 0, the second moved to (3, 0, 0).
inline void AddTwoSquares(CrMDocObj* doc) {
  constexpr double kColour[3] = {0.25, 0.5, 0.75};
  doctest::AddSquareMesh(doc, kColour, 1.0);
  MoveTo(doctest::AddSquareMesh(doc, kColour, 1.0), 3, 0, 0);
}

// A new document of the two squares and, as child 3, the bound sample character.
inline std::unique_ptr<CrMDocObj> SquaresAndCharacter() {
  auto doc = std::make_unique<CrMDocObj>();
  AddTwoSquares(doc.get());
  AddSampleCharacter(doc.get());
  doc->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  return doc;
}

}  // namespace doccmdtest
