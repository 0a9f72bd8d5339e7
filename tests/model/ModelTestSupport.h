#pragma once
// Shared set-up of the model tests: every case starts with no error, a document version
// newer than -4 and empty element pools, and leaves them so.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/CrMUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMorph.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/StreamFiles.h"

class ModelTest : public testing::Test {
 protected:
  void SetUp() override {
    CrClearError();
    gEngine.docVersion = -5;
    CrResetElementPools();
  }
  void TearDown() override {
    CrClearError();
    gEngine.docVersion = 0;
    CrResetElementPools();
  }
};

// Model tests with textures switched on; the switch goes back to what it was.
class TexturedModelTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    savedSwitch_ = gEngine.textureSwitch;
    gEngine.textureSwitch = 1;
  }
  void TearDown() override {
    gEngine.textureSwitch = savedSwitch_;
    ModelTest::TearDown();
  }

 private:
  int32_t savedSwitch_ = 0;
};

// Model tests that write records and meshes to files of their own folder and read them back.
class MeshFileTest : public ModelTest {
 protected:
  // The builder's elements written to the named file, flushed and closed.
  void WriteElementsTo(MeshBuilder& builder, const std::string& name) {
    std::unique_ptr<CrQFile> file = files_.Create(name);
    builder.WriteElements(file.get());
    file->FlushAndClose();
  }
  // The named file read into the builder.
  void ReadElementsFrom(MeshBuilder& builder, const std::string& name) {
    std::unique_ptr<CrQFile> file = files_.Open(name);
    builder.ReadElements(file.get());
  }
  // One element's record written alone to the named file, flushed and closed.
  template <class Element>
  void WriteRecordTo(Element* element, const std::string& name) {
    std::unique_ptr<CrQFile> file = files_.Create(name);
    element->Write(file.get());
    file->FlushAndClose();
  }

  StreamFiles files_;
};

// A line p-q from (0, 0) to (2, 0) of the plane (planar coordinates as the position) and
// a vertex m at (1, 0) on it, not yet joined, with a line up to (1, 1) and, unless upOnly,
// one down to (1, -1). With lines both ways p and q fall into different wedges round m;
// with only the line up both fall into the one wedge.
struct SplitAtMiddle {
  CrMVertex *p, *q, *m;
  CrMLine* l;
};
inline SplitAtMiddle LineWithVertexBeside(MeshBuilder& b, bool upOnly) {
  auto at = [&](double u, double v) {
    CrMVertex* x = b.Vertex(u, v, 0);
    x->EditWork().planarU = u;
    x->EditWork().planarV = v;
    return x;
  };
  SplitAtMiddle s;
  s.p = at(0, 0);
  s.q = at(2, 0);
  s.m = at(1, 0);
  s.l = b.Line(s.p, s.q);
  b.Line(s.m, at(1, 1));
  if (!upOnly) b.Line(s.m, at(1, -1));
  return s;
}

inline CrMatrix Translation(double x, double y, double z) {
  CrMatrix m;
  CrMatIdentity(&m);
  const CrVec3 t = {x, y, z};
  CrMatTranslate(&m, &t, &m);
  return m;
}

// p carried by m.
inline CrVec3 Apply(const CrMatrix& m, CrVec3 p) {
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

inline void ExpectVecNear(const CrVec3& a, const CrVec3& b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A group of the document's kind: it gives back the empty pool blocks when it goes.
class DocumentLike : public CrMGroupObj {
 public:
  DocumentLike() { kind_ = kCrObjDocument; }
};

// The two ways a morph's shapes stack.
inline constexpr CrShapeLayer kBase = CrShapeLayer::kFromBase;
inline constexpr CrShapeLayer kTop = CrShapeLayer::kOnTop;
