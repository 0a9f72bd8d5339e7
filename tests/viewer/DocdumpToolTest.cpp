// The docdump tool, run as a program on document files written by the engine's writers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/CharacterBuilder.h"
#include "tests/viewer/DocFileTestSupport.h"
#include "tests/viewer/ViewerTestSupport.h"

#ifdef CR_DOCDUMP_PATH

namespace {

using viewertest::ReadFile;
using viewertest::WriteFile;

// Each test writes a document with a chosen format version into a temporary folder, runs the
// docdump program on it, and checks the exit status and the text or file that comes out. Versions
// run from -1 to -6, and what is expected depends on them, since the older ones hold less. JSON
// output is compared with literal text, and resaved files are compared byte for byte with their
// input. Failing runs must give a set status and a message on the error stream.
class docdump : public DocTest {
 protected:
  // The name is fixed, so a second call in one test overwrites the first file; read its bytes
  // before asking for another version.
  std::string SampleFile(int32_t version) {
    auto doc = doctest::SampleDocument();
    const std::string path = dir_ / "sample.qxt";
    doctest::WriteDocumentFile(path, doc.get(), version);
    return path;
  }
  doctest::ToolRun Run(const std::string& arguments) { return doctest::RunDocdump(dir_.path(), arguments); }

  // gtest builds a new fixture for each test, so files are shared between the steps of one test
  // but not between tests.
  viewertest::TempDir dir_;
};

TEST_F(docdump, JsonDescribesTheLoadedDocument) {
  struct Case {
    int32_t version;
    std::string expected;
  };
  // The tree is the same for both versions; only the flags, part names and view count around it
  // differ. Version -1 brings back three parts with empty names and no view.
  const std::string tree = R"("tree":{"kind":5,"part":0,"children":[{"kind":3,"part":0},)"
                           R"({"kind":2,"part":2,"children":[{"kind":1,"part":2}]},{"kind":1,"part":1}]})";
  const Case cases[] = {
      {-6, R"({"version":-6,"swapped":true,"translucent":false,)" + tree +
               R"(,"parts":["Body","頭","a\"b\\c"],"views":1,"morphs":0,"animations":0})" + "\n"},
      {-1, R"({"version":-1,"swapped":false,"translucent":false,)" + tree +
               R"(,"parts":["","",""],"views":0,"morphs":0,"animations":0})" + "\n"},
  };
  for (const Case& c : cases) {
    const std::string path = SampleFile(c.version);
    const doctest::ToolRun run = Run("--json '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
  }
}

TEST_F(docdump, ResaveWritesEveryVersionBackByteForByte) {
  constexpr double kColour[3] = {0.25, 0.5, 0.75};
  auto withMeshes = doctest::SampleDocument();
  doctest::AddSquareMesh(withMeshes.get(), kColour, 0.5);
  // Child 1 is the kind 2 group of the sample tree, so one mesh sits at the top level and this one
  // inside a group.
  MoveTo(doctest::AddSquareMesh(static_cast<CrMGroupObj*>(withMeshes->GetChild(1)), kColour, 1.0), 0, 2, 0);
  for (int32_t version : {-1, -2, -4, -5, -6}) {
    const std::string path = SampleFile(version);
    const std::string out = dir_ / "out.qxt";
    const doctest::ToolRun run = Run("--resave '" + out + "' '" + path + "'");
    // out.qxt is reused by every run, so a failure has to stop the test here; otherwise the
    // comparison could read the file left by the run before.
    ASSERT_EQ(run.status, 0) << version << ": " << run.err;
    EXPECT_EQ(ReadFile(out), ReadFile(path)) << version;

    const std::string meshes = dir_ / "meshes.qxt";
    doctest::WriteDocumentFile(meshes, withMeshes.get(), version);
    const doctest::ToolRun again = Run("--resave '" + out + "' '" + meshes + "'");
    ASSERT_EQ(again.status, 0) << version << ": " << again.err;
    EXPECT_EQ(ReadFile(out), ReadFile(meshes)) << version << " with meshes";
  }
}

TEST_F(docdump, JsonReportsBoneObjectsAndResavesThem) {
  const std::string bone = R"("boneObject":{"storedKind":6,"joints":3,"bones":2,"drivenMeshes":2,"boundVertices":8,)"
                           R"("bonesOn":true,"bound":true})";
  // The flag version < -4 is false for -1 and true for -5 and -6, so the same two checks demand
  // the bone text in newer files and its absence in the old one.
  for (int32_t version : {-1, -5, -6}) {
    SCOPED_TRACE(version);
    auto doc = std::make_unique<CrMDocObj>();
    AddSampleCharacter(doc.get());
    const std::string path = dir_ / "character.qxt";
    doctest::WriteDocumentFile(path, doc.get(), version);
    const doctest::ToolRun run = Run("--json '" + path + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    // Older documents hold the skeleton as a plain mesh.
    EXPECT_EQ(run.out.find(bone) != std::string::npos, version < -4) << run.out;
    EXPECT_EQ(run.out.find(R"("kind":4,"bone":true,"part":0,"mesh":{"vertices":3,)") != std::string::npos, version < -4)
        << run.out;

    // The round trip must hold for version -1 as well, although its JSON shows no bone object.
    const std::string out = dir_ / "out.qxt";
    const doctest::ToolRun again = Run("--resave '" + out + "' '" + path + "'");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(out), ReadFile(path));
  }
}

TEST_F(docdump, FailuresExitWithTheLoadersResultAndAMessage) {
  const std::string good = ReadFile(SampleFile(-5));
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // The bytes FF FF FF 9C are -100 as a big-endian 32-bit number. The length 4 is given so that
  // exactly the version word is replaced and the rest of the document stays valid.
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() / 2), 2},
      {"version -100", std::string("\xFF\xFF\xFF\x9C", 4) + good.substr(4), 10},
      {"no version word", "", 2},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "bad.qxt", c.bytes);
    const doctest::ToolRun run = Run("--json '" + (dir_ / "bad.qxt") + "'");
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_NE(run.err, "") << c.what;
  }
  EXPECT_EQ(Run("--json '" + (dir_ / "missing.qxt") + "'").status, 2);
  // The input is good here, so the status can only come from the output folder that does not
  // exist.
  EXPECT_EQ(Run("--resave '" + (dir_ / "no/folder/out.qxt") + "' '" + SampleFile(-5) + "'").status, 2);
  EXPECT_EQ(Run("--dump x").status, 64);
}

TEST_F(docdump, ResaveTellsAFailedWriteAndARefusedPathApart) {
  const std::string in = SampleFile(-5);
  // Shells count ulimit -f in blocks of 512 or 1024 bytes; a document above 1024 bytes exceeds a
  // limit of one block either way.
  ASSERT_GT(std::filesystem::file_size(in), 1024u);
  const std::string out = dir_ / "out.qxt";
  WriteFile(out, "old");
  // Under a file-size limit (the signal ignored, so that the write reports it) the
  // document does not fit: the old file stays and the message says that writing failed.
  const std::string outFile = dir_ / "docdump.out", errFile = dir_ / "docdump.err";
  // The limit and the ignored signal are set in the child shell and inherited by docdump, leaving
  // the test process itself unlimited. Without the trap, the signal would end the tool before it
  // could report anything.
  const std::string command = "trap '' XFSZ; ulimit -f 1; " + std::string(CR_DOCDUMP_PATH) + " --resave '" + out +
                              "' '" + in + "' >'" + outFile + "' 2>'" + errFile + "'";
  // std::system returns a wait status, not an exit code, so it must be seen to be a normal exit
  // before the code is taken out.
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 3);
  const std::string err = ReadFile(errFile);
  EXPECT_NE(err.find("cannot write (writing '" + out + "' failed: File too large, 3)"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(out), "old");
  // A named pipe is refused with its own words and keeps its old status.
  ASSERT_EQ(mkfifo((dir_ / "pipe.qxt").c_str(), 0600), 0);
  // Opening a pipe for writing normally waits for a reader, and none exists here, so the refusal
  // has to come before such an open.
  const doctest::ToolRun refused = Run("--resave '" + (dir_ / "pipe.qxt") + "' '" + in + "'");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("is not a regular file: refusing to replace it, 2)"), std::string::npos) << refused.err;
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "pipe.qxt"));
}

TEST_F(docdump, MeshesAreDescribedWithTheirCountsBoxMaterialsAndMorphs) {
  constexpr double kGreen[3] = {0, 1, 0};
  CrMDocObj doc;
  // Two faces sharing a diagonal give the counts expected below: 4 vertices and 4 sides plus 1
  // diagonal, 5 lines.
  CrMMeshObj* mesh = doctest::AddSquareMesh(&doc, kGreen, 1.0);
  mesh->SetPartIndex(1);
  CrMShader* second = mesh->NewShader();
  // Only the first channel is set; the 0.75 expected for the other two is what the new shader
  // starts with.
  second->diffuseColour[0] = 0.5;
  second->alpha = 1.0;
  // Used by a face, so that the loader keeps it.
  static_cast<CrMFace*>(mesh->FaceList()->First())->SetShader(second);
  // Two calls make two morph targets, the first left unnamed. They count for the mesh, apart from
  // the document's own morph list, which gets one entry.
  ASSERT_NE(mesh->NewMorphSet(), nullptr);
  mesh->NewMorphSet()->SetName("smile");
  doc.MorphList()->PushFront(new CrMMorph);
  ASSERT_TRUE(doc.AnimList()->Append(new CrMAnim));
  const std::string path = dir_ / "mesh.qxt";
  doctest::WriteDocumentFile(path, &doc, -5);
  const doctest::ToolRun run = Run("--json '" + path + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  // Materials come in list order; the pure green one has been nudged by the loader.
  const std::string expected =
      R"({"kind":4,"part":1,"mesh":{"vertices":4,"lines":5,"faces":2,"materials":2,"groups":0,"morphTargets":2,)"
      R"("box":{"min":[0,0,0],"max":[1,1,0]},"materialColours":[{"colour":[0.5,0.75,0.75],"alpha":1},)"
      R"({"colour":[0,0.99607843137254903,0],"alpha":1}]}})";
  // The green 0.99607843137254903 is 254/255, one step below the full green that ConvertGreenKey
  // makes transparent.
  EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"("morphs":1,"animations":1})"), std::string::npos) << run.out;
}

}  // namespace

#endif
