#pragma once
// Shared pieces of the animation tests: a document with a few children, streams in the
// byte order of a document version, record bytes with name fields, and filled keys.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/CrMAnim.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/view/CrQView.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/StreamFiles.h"

// A 256-byte name field: the text, then zeros.
inline RecordBytes& NameField(RecordBytes& b, const char* text) {
  std::vector<uint8_t> field(256, 0);
  std::memcpy(field.data(), text, std::strlen(text));
  return b.Raw(field);
}

// Documents of versions -4, -6, -8 and -10 store integers in the permuted byte order.
inline uint8_t SwapMiddleFor(int32_t version) { return version % 2 == 0 && version <= -4 ? 1 : 0; }

// A pose of two bones whose values all derive from base, with one pin and length factors.
inline void FillPose(CrMPose* pose, double base) {
  pose->Clear();
  int32_t* signature = pose->GetSignature();
  signature[0] = 2;
  signature[1] = 2;
  signature[2] = 1;
  signature[11] = 0;
  for (int b = 0; b < 2; ++b) {
    CrMPoseBone bone;
    for (int i = 0; i < 3; ++i) {
      bone.head[i] = base + b + i * 0.1;
      bone.tail[i] = base + b + 1 + i * 0.1;
      bone.angles[i] = base * 0.01 + i * 0.001;
    }
    ASSERT_TRUE(pose->GetBones().Add(bone));
  }
  ASSERT_EQ(pose->GetPin().AddEntry(1, -1, 0), 0);
  CrMDoubleArray factors;
  ASSERT_TRUE(factors.Add(1.0 + base));
  ASSERT_TRUE(factors.Add(0.5));
  pose->GetPin().SetLengthFactors(factors);
}

inline CrMAnimViewKey* ViewKey(double angle, int32_t kind, int32_t lens, double distance) {
  auto* key = new CrMAnimViewKey;
  CrMAnimCamera& c = key->Camera();
  c.angles[0] = angle;
  c.angles[1] = angle * 2;
  c.angles[2] = -angle;
  c.projectionKind = kind;
  c.lens = lens;
  c.centre[0] = 1;
  c.centre[1] = angle;
  c.centre[2] = 3;
  c.distance = distance;
  return key;
}

// A document with the guide line object and three more children: two groups, each
// holding a mesh of one vertex, and a group holding a bone object of one vertex (a mesh
// without vertices, and a group of nothing else, is left out of the file).
class AnimTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    doc_.reset(new CrMDocObj);
    ASSERT_NE(doc_, nullptr);
    a_ = AddChild<CrMGroupObj>(doc_.get());
    b_ = AddChild<CrMGroupObj>(doc_.get());
    for (CrMGroupObj* group : {a_, b_}) AddChild<CrMMeshObj>(group)->NewVertexAt({0, 0, 0});
    rig_ = AddChild<CrMGroupObj>(doc_.get());
    bones_ = AddChild<CrMBoneObj>(rig_);
    bones_->NewVertexAt({0, 0, 0});
  }
  void TearDown() override {
    doc_.reset();
    DocTest::TearDown();
  }

  // The list's record as written at version (size pass, then the write pass).
  std::vector<uint8_t> WriteList(const CrMAnimList& list, int32_t version) {
    gEngine.docVersion = version;
    int32_t size = 0;
    list.Write(nullptr, doc_->AnimHost(), &size, 0);
    {
      std::unique_ptr<CrQFile> out = files_.Create("list");
      out->swapMiddle = SwapMiddleFor(version);
      list.Write(out.get(), doc_->AnimHost(), nullptr, size);
      out->FlushAndClose();
    }
    std::vector<uint8_t> bytes = files_.Contents("list");
    EXPECT_EQ(bytes.size(), static_cast<size_t>(size));
    return bytes;
  }

  // Reads bytes as a list record given room bytes (the record's size when negative).
  int32_t ReadList(CrMAnimList* list, const std::vector<uint8_t>& bytes, int32_t version, int64_t room = -1) {
    gEngine.docVersion = version;
    files_.Store("in", bytes);
    std::unique_ptr<CrQFile> in = files_.Open("in");
    in->swapMiddle = SwapMiddleFor(version);
    return list->Read(in.get(), doc_->AnimHost(), room < 0 ? static_cast<int64_t>(bytes.size()) : room);
  }

  template <class Record>
  std::vector<uint8_t> WriteRecord(const Record& record) {
    int32_t size = 0;
    record.Write(nullptr, &size, 0);
    {
      std::unique_ptr<CrQFile> out = files_.Create("record");
      record.Write(out.get(), nullptr, size);
      out->FlushAndClose();
    }
    return files_.Contents("record");
  }

  template <class Record>
  int32_t ReadRecord(Record* record, const std::vector<uint8_t>& bytes, int64_t room = -1) {
    files_.Store("in", bytes);
    std::unique_ptr<CrQFile> in = files_.Open("in");
    return record->Read(in.get(), room < 0 ? static_cast<int64_t>(bytes.size()) : room);
  }

  StreamFiles files_;
  std::unique_ptr<CrMDocObj> doc_;
  CrMGroupObj* a_ = nullptr;
  CrMGroupObj* b_ = nullptr;
  CrMGroupObj* rig_ = nullptr;
  CrMBoneObj* bones_ = nullptr;
};
