#pragma once
// Document files for the document holder's and docdump's tests, written by the engine's
// own writers: a small sample document, whole files of any version, and a runner of the
// docdump tool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/CrQFile.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/PartCommands.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewHolder.h"

namespace doctest {

// The guide line object, a group in part 2 holding a plain object, and a plain object in
// part 1, moved off the origin; three named parts, part 1 hidden.
inline std::unique_ptr<CrMDocObj> SampleDocument() {
  auto doc = std::make_unique<CrMDocObj>();
  auto* group = new CrMGroupObj;
  doc->AddChild(group);
  group->SetPartIndex(2);
  auto* inner = new CrMObject;
  group->AddChild(inner);
  inner->SetPartIndex(2);
  MoveTo(inner, 0.5, 1.5, -2.5);
  auto* plain = new CrMObject;
  doc->AddChild(plain);
  plain->SetPartIndex(1);
  MoveTo(plain, -3, 0, 4);
  doc->SetPartCount(3);
  doc->SetPartName(0, "Body");
  doc->SetPartName(1, "\xE9\xA0\xAD");  // a head, in UTF-8
  doc->SetPartName(2, "a\"b\\c");
  SetPartFlags(*doc, 1, 0, 1);
  doc->SetUnitIndex(4);
  return doc;
}

// A mesh of two triangles over the unit square in z = 0 with one material of colour B
// colour and the given alpha.
inline CrMMeshObj* AddSquareMesh(CrMGroupObj* parent, const double colour[3], double alpha) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  for (int i = 0; i < 3; ++i) shader->diffuseColour[i] = colour[i];
  shader->alpha = alpha;
  AddUnitSquareFaces(mesh, shader);
  return mesh;
}

// Writes doc as a document file of the given version: the version word, the document
// record and, for versions below -1, the view list and the part table. The view list is
// what viewList writes, or else one default view written by a view holder.
inline void WriteDocumentFile(const std::string& path, CrMDocObj* doc, int32_t version,
                              const std::function<void(CrQFile*)>& viewList = nullptr) {
  gEngine.docVersion = version;
  auto file = std::make_unique<CrQFile>(path.c_str(), kCrFileCreateWrite);
  file->WriteInt32BE(&version);
  file->swapMiddle = DocHolder::SwapsIntegers(version) ? 1 : 0;
  doc->Write(file.get());
  if (version < -1) {
    if (viewList) {
      viewList(file.get());
    } else {
      ViewHolder views(nullptr);
      views.WriteViews(file.get());
    }
    doc->WritePartTable(file.get());
  }
  file->FlushAndClose();
  ASSERT_EQ(gEngine.errorState, 0);
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

#ifdef CR_DOCDUMP_PATH
// Runs docdump with the arguments (each quoted as it stands) and collects its output.
inline ToolRun RunDocdump(const std::string& folder, const std::string& arguments) {
  const std::string out = folder + "/docdump.out", err = folder + "/docdump.err";
  const std::string command = std::string(CR_DOCDUMP_PATH) + " " + arguments + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = viewertest::ReadFile(out);
  run.err = viewertest::ReadFile(err);
  return run;
}
#endif

}  // namespace doctest
