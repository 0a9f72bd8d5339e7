#pragma once
// Shared by the tests of the passes a mesh goes through once it has been read (the
// material purge, the read repairs): the live elements of a list and a document written
// and read back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/StreamFiles.h"

template <class T>
inline std::vector<T*> ListOf(CrMElemList<T>* list) {
  std::vector<T*> out;
  for (CrMElement* e = list->First(); e; e = e->next) out.push_back(static_cast<T*>(e));
  return out;
}

class LoadPassTest : public DocTest {
 protected:
  // The document written at version -5 and read back into a new document.
  std::unique_ptr<CrMDocObj> WrittenAndRead(CrMDocObj* doc) {
    gEngine.docVersion = -5;
    {
      std::unique_ptr<CrQFile> out = files_.Create("doc");
      doc->Write(out.get());
      out->FlushAndClose();
    }
    EXPECT_FALSE(CrFailed());
    auto back = std::make_unique<CrMDocObj>();
    std::unique_ptr<CrQFile> in = files_.Open("doc");
    back->Read(in.get());
    EXPECT_FALSE(CrFailed()) << gEngine.errorKind;
    return back;
  }

  // The record the mesh writes of itself (as object 1), in a file of the given name.
  std::vector<uint8_t> MeshRecord(CrMMeshObj* mesh, const char* name) {
    mesh->SetId(1);
    {
      std::unique_ptr<CrQFile> out = files_.Create(name);
      mesh->Write(out.get());
      out->FlushAndClose();
    }
    return files_.Contents(name);
  }

  StreamFiles files_;
};
