// The doccmd program itself, run as a process, with docdump reading what it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/document/commands/Characters.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/doccmd/DocOperations.h"

#if defined(CR_DOCCMD_PATH) && defined(CR_DOCDUMP_PATH)

namespace {

using doccmdtest::DoccmdTest;
using viewertest::ReadFile;

using doccmdtool = DoccmdTest;

// Arguments travel as one shell command line, so each path sits in single quotes; a quote
// character inside dir_ would split it.
TEST_F(doccmdtool, NewWritesADocumentThatDocdumpReadsBack) {
  const std::string out = dir_ / "new.qxt";
  const doccmdtest::CommandRun made = Program(CR_DOCCMD_PATH, "new '" + out + "'");
  ASSERT_EQ(made.status, 0) << made.err;
  const doccmdtest::CommandRun dumped = Program(CR_DOCDUMP_PATH, "--json '" + out + "'");
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_NE(dumped.out.find(R"("version":-5,)"), std::string::npos) << dumped.out;
  // A new document already holds one child, of kind 3, at index 0. That is why objects added or
  // picked in the later tests start at /1.
  EXPECT_NE(dumped.out.find(R"("tree":{"kind":5,"part":0,"children":[{"kind":3,"part":0}]})"), std::string::npos)
      << dumped.out;
}

TEST_F(doccmdtool, PrimitiveObjectsAreReadBackWithTheirCounts) {
  // The face counts can be worked out too. The sphere has 2 * 16 triangles at the poles and 6
  // bands of 16 * 2 between its rings, 32 + 192 = 224, so 114 + 224 - 2 = 336 lines. The box has 6
  // * 2 = 12 faces, and the cylinder 8 + 8 on its ends and 16 round its side, 32.
  struct Case {
    const char* step;
    const char* mesh;  // the mesh's counts as docdump prints them
  };
  // Closed solids: lines = vertices + faces - 2. A sphere of 16 divisions has its two
  // poles and 7 rings of 16; a cylinder of 8, two centres and two rings of 8.
  const Case cases[] = {
      {"AddPrimitiveObject 0,0,0 9 2 16 null 0", R"("mesh":{"vertices":114,"lines":336,"faces":224,)"},
      {"AddPrimitiveObject 1,0,2 2 2 0 null 0", R"("mesh":{"vertices":8,"lines":18,"faces":12,)"},
      {"AddPrimitiveObject 0,0,0 7 1 8 4,0,4 0", R"("mesh":{"vertices":18,"lines":48,"faces":32,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // The rounds share one output name, so the status has to be asserted before the dump;
    // otherwise a failed run could be judged by the file of the round before.
    const std::string out = dir_ / "primitive.qxt";
    const doccmdtest::CommandRun made = Program(CR_DOCCMD_PATH, "new '" + out + "' '" + c.step + "'");
    ASSERT_EQ(made.status, 0) << made.err;
    const doccmdtest::CommandRun dumped = Program(CR_DOCDUMP_PATH, "--json '" + out + "'");
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // The pattern stops after the second child's part because that entry goes on with further
    // fields, the mesh counts among them.
    EXPECT_NE(dumped.out.find(R"("children":[{"kind":3,"part":0},{"kind":4,"part":0,)"), std::string::npos)
        << dumped.out;
    EXPECT_NE(dumped.out.find(c.mesh), std::string::npos) << dumped.out;
  }
}

TEST_F(doccmdtool, StepsOnASampleAreReadBackByDocdump) {
  const std::string in = WriteSample();
  const std::string out = dir_ / "out.qxt";
  // Both steps belong in one run: DeleteSelected acts on the selection that the step before it
  // made.
  const doccmdtest::CommandRun run =
      Program(CR_DOCCMD_PATH, "'" + in + "' '" + out + "' 'SelectObjects /2' 'DeleteSelected'");
  ASSERT_EQ(run.status, 0) << run.err;
  const doccmdtest::CommandRun dumped = Program(CR_DOCDUMP_PATH, "--json '" + out + "'");
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  // The guide line object, the first square and the character remain.
  EXPECT_NE(dumped.out.find(R"("tree":{"kind":5,"part":0,"children":[{"kind":3,"part":0},{"kind":4,)"),
            std::string::npos)
      << dumped.out;
  auto back = Load(out);
  ASSERT_NE(back->GetDocument(), nullptr);
  ASSERT_EQ(back->GetDocument()->GetChildCount(), kSampleChildren - 1);
  // The origin tells which square survived, which the count alone can't. The character has moved
  // down from index 3 to 2.
  ExpectVecNear(Origin(back->GetDocument()->GetChild(1)), {0, 0, 0});
  EXPECT_EQ(back->GetDocument()->GetChild(2)->GetKind(), kCrObjGroup);
}

TEST_F(doccmdtool, ACharacterMadeFromTheSelectionIsSavedAndReadBack) {
  const std::string in = WriteSample();
  const std::string out = dir_ / "character.qxt";
  // Paths are resolved against the document as the earlier steps left it. Once both squares are
  // taken into the new object, the old character moves from /3 to /1, so /1/0 is its first child,
  // and the new object lands at /2.
  const doccmdtest::CommandRun run =
      Program(CR_DOCCMD_PATH,
              "'" + in + "' '" + out + "' 'SelectObjects /1 /2' 'MakeBoneObjectFromSelection 1' 'CapturePoses /1/0'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("MakeBoneObjectFromSelection 1: /2\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("CapturePoses /1/0: 1\n"), std::string::npos) << run.out;
  auto back = Load(out);
  ASSERT_NE(back->GetDocument(), nullptr);
  CrMDocObj* doc = back->GetDocument();
  // Two squares go and one object comes: 4 - 2 + 1 = 3 children.
  ASSERT_EQ(doc->GetChildCount(), kSampleChildren - 1);
  // The old character, then the new one: a bone object made of one square, its five lines
  // the bones, driving the other square's four vertices.
  CrMBoneObj* bones = FindOwnerBoneObj(doc->GetChild(2));
  ASSERT_NE(bones, nullptr);
  // Five lines are the square's four sides and the diagonal between its two triangles.
  EXPECT_EQ(bones->BoneRecords().Count(), 5);
  EXPECT_EQ(bones->CountInfluences(), 4);
  EXPECT_EQ(bones->CountDrivenMeshes(), 1);
}

TEST_F(doccmdtool, ExitStatusesReachTheShell) {
  const std::string in = WriteSample();
  const std::string damaged = dir_ / "damaged.qxt";
  // Cutting the sample to its first 40 bytes leaves a file that exists but can't be loaded, which
  // has its own status, apart from the 1 of a bad command line.
  viewertest::WriteFile(damaged, ReadFile(in).substr(0, 40));
  const std::string out = dir_ / "out.qxt";
  struct Case {
    std::string arguments;
    int status;
  };
  // In the third case the selection succeeds and the zero scale is refused, yet no output may
  // appear: a failing step must stop the save. The last case lacks the output path.
  const Case cases[] = {
      {"'" + damaged + "' '" + out + "'", 2},
      {"'" + in + "' '" + out + "' 'Frobnicate'", 1},
      {"'" + in + "' '" + out + "' 'SelectObjects /1' 'ScaleSelectedObjects 0 1 1'", 3},
      {"'" + in + "'", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const doccmdtest::CommandRun run = Program(CR_DOCCMD_PATH, c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // This holds for the shared name only while no case writes it; one that did would make the
    // following rounds fail as well.
    EXPECT_FALSE(Exists(out));
  }
  const doccmdtest::CommandRun list = Program(CR_DOCCMD_PATH, "--list");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, doccmd::OperationList());
}

TEST_F(doccmdtool, AFailedWriteOfOutExitsFourAndSaysSo) {
  const std::string in = WriteSample();
  // The selection step leaves the content alone, so the output should be about as large as the
  // input. The input must therefore exceed the one-block limit, 512 or 1024 bytes depending on the
  // shell, or the write would succeed.
  ASSERT_GT(std::filesystem::file_size(in), 1024u);
  const std::string out = dir_ / "out.qxt";
  // Earlier content is put in place to show that a failed write leaves an existing file as it was.
  viewertest::WriteFile(out, "old");
  // Under a file-size limit, with the signal ignored so that the write reports it.
  const std::string limited = "trap '' XFSZ; ulimit -f 1; " + std::string(CR_DOCCMD_PATH);
  // The shell prefix stands where the program path normally goes. An ignored signal and a
  // file-size limit both pass to the program the shell starts; with the default action XFSZ would
  // kill doccmd before it could return its own status.
  const doccmdtest::CommandRun run = Program(limited.c_str(), "'" + in + "' '" + out + "' 'SelectObjects /1'");
  EXPECT_EQ(run.status, doccmd::kExitWriteFailed) << run.err;
  EXPECT_NE(run.err.find("cannot write (writing '" + out + "' failed: File too large, 3)"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(out), "old");
}

}  // namespace

#endif
