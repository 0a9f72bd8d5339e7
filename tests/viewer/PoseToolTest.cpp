// The tools' pose option: docdump --json --pose prints the posed joints and skin of the
// character in a file, render --pose draws it posed; damaged pose files end both with
// status 2.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/document/commands/CharacterPoses.h"
#include "tests/support/PoseCharacter.h"
#include "tests/viewer/DocFileTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"

#if defined(CR_DOCDUMP_PATH) && defined(CR_RENDER_PATH)

namespace {

// The numbers of text from the first '[' after key up to the first stop, in order.
std::vector<double> NumbersAfter(const std::string& text, const std::string& key, const std::string& stop) {
  // Stays empty when the key does not occur, so the callers' size checks fail rather than
  // comparing nothing.
  std::vector<double> out;
  size_t at = text.find(key);
  if (at == std::string::npos) return out;
  const size_t end = text.find(stop, at + key.size());
  // The scan begins behind the key because keys such as "path":[1,1] hold digits themselves, which
  // must not be counted as values.
  for (size_t i = at + key.size(); i < end;) {
    const char c = text[i];
    if (c == '-' || (c >= '0' && c <= '9')) {
      char* next = nullptr;
      // strtod takes the whole number, with its fraction and exponent, and next tells where it
      // ended. Stepping on by single characters instead would read 1.5e-3 as further numbers from
      // its tail.
      out.push_back(std::strtod(text.c_str() + i, &next));
      i = static_cast<size_t>(next - text.c_str());
    } else {
      ++i;
    }
  }
  return out;
}

// Gives each test one character twice: as files for the tools to read, and as doc_ and pose_ in
// memory, from which the test works out what the tools should have printed. The tools run as
// separate processes, so only what is written to docPath_ and posePath_ reaches them.
class PoseTool : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    c_ = AddPoseCharacter(doc_.get());
    // One face over three skin vertices, so that a drawing shows the pose.
    CrMVertex* v[3] = {};
    // Picks the vertices by their place in the list, which therefore needs at least six; with
    // fewer, some of v would stay null.
    int i = 0;
    for (CrMVertex* vertex : *c_.body->VertexList()) {
      if (i == 2) v[0] = vertex;
      if (i == 4) v[1] = vertex;
      if (i == 5) v[2] = vertex;
      ++i;
    }
    ASSERT_NE(c_.body->NewFaceFromVertices(v[0], v[1], v[2], c_.body->ShaderList()->First()), nullptr);
    c_.body->ClearElementSelection();
    docPath_ = dir_ / "character.qxt";
    doctest::WriteDocumentFile(docPath_, doc_.get(), -6);
    ASSERT_EQ(gEngine.errorState, 0);
    pose_ = std::make_unique<CrMPose>();
    FillPoseRecord(*c_.bones, pose_.get());
    // Two angles are turned away from what FillPoseRecord took from the skeleton. Without them the
    // posed drawing would have nothing to set it apart from the unposed one.
    pose_->GetBones()[5].angles[1] = 1.2;
    pose_->GetBones()[1].angles[2] = -0.7;
    posePath_ = dir_ / "pose0.qxw";
    WritePose(posePath_, *pose_);
  }
  void TearDown() override {
    // The document goes before the base class tears down; left to the member's destructor, it
    // would outlive that step. The pointers in c_ are not to be used afterwards.
    doc_.reset();
    DocTest::TearDown();
  }
  static void WritePose(const std::string& path, const CrMPose& pose) {
    auto file = std::make_unique<CrQFile>(path.c_str(), kCrFileCreateWrite);
    int32_t length = 0;
    // The first call has no file and only yields the record's length, which the second call, the
    // one that writes, takes as an argument.
    pose.Write(nullptr, &length, 0);
    pose.Write(file.get(), nullptr, length);
    file->FlushAndClose();
  }
  int Render(const std::string& arguments) {
    const std::string command =
        std::string(CR_RENDER_PATH) + " " + arguments + " >'" + (dir_ / "out") + "' 2>'" + (dir_ / "err") + "'";
    const int raw = std::system(command.c_str());
    // Gives the tool's exit status. A run killed by a signal comes back as -1 or as the shell's
    // status above 128, so it can pass for neither success (0) nor a refused pose file (2).
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  viewertest::TempDir dir_;
  std::unique_ptr<CrMDocObj> doc_;
  PoseCharacter c_;
  std::unique_ptr<CrMPose> pose_;
  std::string docPath_, posePath_;
};

TEST_F(PoseTool, DocdumpPrintsThePosedJointsAndSkin) {
  const doctest::ToolRun run = doctest::RunDocdump(dir_.path(), "--json --pose '" + posePath_ + "' '" + docPath_ + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(R"("pose":{"result":0,"joints":[[)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"({"path":[1,1],"vertices":)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"({"path":[1,2,0],"vertices":)"), std::string::npos) << run.out;

  // The same pose applied here.
  ASSERT_EQ(ApplyPose(*doc_, *pose_, nullptr, CrPoseGround::kKeepTransforms), 0);
  std::vector<double> want;
  // Position triples in list order, the order in which the tool's joints are expected. ApplyPose
  // has moved only the document in memory; the tool worked from the file saved in SetUp.
  for (CrMVertex* v : *c_.bones->VertexList()) want.insert(want.end(), {v->position.x, v->position.y, v->position.z});
  // The key includes "result":0, so any other result leaves the list empty and the size check
  // below fails.
  const std::vector<double> joints = NumbersAfter(run.out, R"("pose":{"result":0,"joints":)", R"("body")");
  ASSERT_EQ(joints.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(joints[i], want[i], 1e-12) << i;
  std::vector<double> skin;
  // Body first, then second, to match the order of the two paths read from the output below.
  // Changing one order without the other would compare different meshes.
  for (CrMMeshObj* mesh : {c_.body, c_.second})
    for (CrMVertex* v : *mesh->VertexList()) skin.insert(skin.end(), {v->position.x, v->position.y, v->position.z});
  std::vector<double> printed;
  for (const char* path : {R"("path":[1,1],"vertices":)", R"("path":[1,2,0],"vertices":)"}) {
    // The first "]]" closes the last vertex together with the list, so the numbers of the next
    // mesh stay out.
    const std::vector<double> some = NumbersAfter(run.out, path, "]]");
    printed.insert(printed.end(), some.begin(), some.end());
  }
  ASSERT_EQ(printed.size(), skin.size());
  for (size_t i = 0; i < skin.size(); ++i) EXPECT_NEAR(printed[i], skin[i], 1e-12) << i;
}

// A pose that reads well but does not match the character is no failure of the tool: the status
// stays 0 and the mismatch appears as the result in the JSON.
TEST_F(PoseTool, DocdumpReportsAPoseThatFitsNothing) {
  // Only the signature changes; the bones stay as they were, so the mismatch comes from the
  // signature alone.
  pose_->GetSignature()[3] += 1;
  WritePose(posePath_, *pose_);
  const doctest::ToolRun run = doctest::RunDocdump(dir_.path(), "--json --pose '" + posePath_ + "' '" + docPath_ + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(R"("pose":{"result":-5004,)"), std::string::npos) << run.out;
}

TEST_F(PoseTool, DamagedPoseFilesEndWithStatusTwo) {
  const std::string whole = viewertest::ReadFile(posePath_);
  std::vector<std::string> damaged;
  for (size_t cut : {size_t{0}, size_t{7}, size_t{40}, size_t{200}, whole.size() - 60, whole.size() - 1})
    damaged.push_back(whole.substr(0, cut));
  // The next two files keep their full length and differ from the good one in a single byte of a
  // count, so comparing file sizes would not find them.
  std::string big = whole;
  big[12] = '\x7f';  // the bone count
  damaged.push_back(big);
  std::string entries = whole;
  // The offset is 92 + 432 + 40 = 564, so the record has to be longer than that; a change to the
  // file's layout or to the character's bones can move it.
  entries[92 + 72 * 6 + 40] = '\x7f';  // the pin entry count
  damaged.push_back(entries);
  const std::string bad = dir_ / "bad.qxw";
  const std::string png = dir_ / "bad.png";
  for (size_t i = 0; i < damaged.size(); ++i) {
    viewertest::WriteFile(bad, damaged[i]);
    const doctest::ToolRun run = doctest::RunDocdump(dir_.path(), "--json --pose '" + bad + "' '" + docPath_ + "'");
    EXPECT_EQ(run.status, 2) << i;
    // Nothing may reach the output before the pose file has been read, or a caller would get half
    // a JSON document along with the error status.
    EXPECT_TRUE(run.out.empty()) << i;
    EXPECT_NE(run.err.find("damaged pose file"), std::string::npos) << i << run.err;
    EXPECT_EQ(Render("'" + docPath_ + "' '" + png + "' --size 32x32 --pose '" + bad + "'"), 2) << i;
  }
  const doctest::ToolRun missing =
      doctest::RunDocdump(dir_.path(), "--json --pose '" + (dir_ / "none.qxw") + "' '" + docPath_ + "'");
  EXPECT_EQ(missing.status, 2);
}

TEST_F(PoseTool, RenderDrawsThePosedCharacter) {
  const std::string rest = dir_ / "rest.png", posed = dir_ / "posed.png", again = dir_ / "again.png";
  // Close enough that the body's own faces show: the skeleton is not drawn as a mesh.
  const std::string view = " --size 64x64 --angles 0,0,0 --distance 4";
  ASSERT_EQ(Render("'" + docPath_ + "' '" + rest + "'" + view), 0) << viewertest::ReadFile(dir_ / "err");
  ASSERT_EQ(Render("'" + docPath_ + "' '" + posed + "'" + view + " --pose '" + posePath_ + "'"), 0)
      << viewertest::ReadFile(dir_ / "err");
  // Here --pose comes before the view options. Equal bytes show both that the order of options
  // does not matter and that the same drawing repeats exactly, without which the difference
  // between rest and posed would prove little.
  ASSERT_EQ(Render("'" + docPath_ + "' '" + again + "' --pose '" + posePath_ + "'" + view), 0);
  EXPECT_NE(viewertest::ReadFile(rest), viewertest::ReadFile(posed));
  EXPECT_EQ(viewertest::ReadFile(again), viewertest::ReadFile(posed));
}

}  // namespace

#endif
