#pragma once
// Shared set-up of the document tests: the model tests' fresh engine state, a settings
// object installed for the whole case, and an empty copy buffer at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/model/ModelTestSupport.h"

class DocTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    settings_ = std::make_unique<CrSettings>();
    gEngine.settings = settings_.get();
  }
  void TearDown() override {
    // The copy buffer's objects go back to the pools before the pools start afresh.
    gCopyBuffer.Clear();
    gCopyBuffer.ClearSavedSet();
    gCopyBuffer.copiedMirrorFlag = 0;
    gCopyBuffer.copiedModeByte = 0;
    gCopyBuffer.copiedUnitIndex = 0;
    gEngine.settings = nullptr;
    settings_.reset();
    ModelTest::TearDown();
  }

  // A new child of parent (the document or a group) in part `part`, settled (state 0). A
  // plain object by default: the commit deletes groups without children.
  template <class T = CrMObject>
  static T* AddChild(CrMGroupObj* parent, int32_t part = 0) {
    T* child = new T;
    parent->AddChild(child);
    child->SetPartIndex(part);
    child->SetEditState(0);
    child->SaveTransform();
    return child;
  }

  std::unique_ptr<CrSettings> settings_;
};

// Two triangles over the unit square in z = 0 added to mesh in the given material, and
// nothing selected: as a save leaves it, the record then stores "nothing selected", not
// "not known yet".
inline void AddUnitSquareFaces(CrMMeshObj* mesh, CrMShader* shader) {
  CrMVertex* v[4] = {mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({1, 0, 0}), mesh->NewVertexAt({1, 1, 0}),
                     mesh->NewVertexAt({0, 1, 0})};
  mesh->NewFaceFromVertices(v[0], v[1], v[2], shader);
  mesh->NewFaceFromVertices(v[0], v[2], v[3], shader);
  mesh->ClearElementSelection();
}

// The translation of an object's transform.
inline CrVec3 Origin(CrMObject* object) {
  CrMatrix m;
  object->GetTransform(&m);
  return {m.m[12], m.m[13], m.m[14]};
}

inline void MoveTo(CrMObject* object, double x, double y, double z) {
  const CrMatrix m = Translation(x, y, z);
  object->SetTransform(&m);
}

// An object that counts how many of its kind were destroyed.
class CountedGroup : public CrMGroupObj {
 public:
  ~CountedGroup() override { ++destroyed; }
  static inline int destroyed = 0;
};

// Where two byte images first differ, for a failed comparison's message.
inline std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "equal";
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i);
}

// The document versions written in the swapped byte order.
inline bool Swaps(int32_t version) { return version == -4 || version == -6 || version == -8 || version == -10; }
