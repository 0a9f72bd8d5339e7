#include "engine/base/EngineGlobals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "tests/support/RecordingMessageBox.h"

namespace {

class EngineGlobalsTest : public testing::Test {
 protected:
  void SetUp() override { CrClearError(); }
  void TearDown() override {
    gEngine.reserve = nullptr;
    CrClearError();
  }
  RecordingMessageBox box;
  platform::ScopedService<platform::MessageBox> scoped{&box};
};

TEST_F(EngineGlobalsTest, ConstructorDefaults) {
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(gEngine.newElementColour, 1);
  EXPECT_EQ(gEngine.textureSwitch, 1);
  EXPECT_EQ(gEngine.undoDepth, 1);
  EXPECT_EQ(gEngine.unitScale, 1.0);
  EXPECT_EQ(gEngine.docVersion, 0);
}

TEST_F(EngineGlobalsTest, ErrorHookReleasesReserveOnlyForOutOfMemory) {
  struct Case {
    int32_t kind;
    bool released;
  };
  const Case cases[] = {
      {kCrErrInternal, false}, {kCrErrBoolean, false}, {kCrErrTopology, false}, {kCrErrNoMemory, true}};
  for (const Case& c : cases) {
    CrMemoryReserve reserve;
    ASSERT_NE(reserve.block(), nullptr);
    gEngine.reserve = &reserve;
    CrSetError(c.kind);
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    EXPECT_EQ(gEngine.errorKind, c.kind);
    EXPECT_EQ(gEngine.errorDetail, 0);
    EXPECT_EQ(reserve.block() == nullptr, c.released) << c.kind;
    gEngine.reserve = nullptr;
    CrClearError();
  }
}

TEST_F(EngineGlobalsTest, NoticeDoesNotReleaseReserve) {
  CrMemoryReserve reserve;
  gEngine.reserve = &reserve;
  CrSetNotice(kCrNoticeDeclined);
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_FALSE(CrFailed());
  EXPECT_NE(reserve.block(), nullptr);
}

TEST_F(EngineGlobalsTest, SecondOutOfMemoryFindsNoBlock) {
  CrMemoryReserve reserve;
  gEngine.reserve = &reserve;
  CrSetNoMemory();
  EXPECT_EQ(reserve.block(), nullptr);
  CrSetNoMemory();  // must not free anything twice (ASan would report it)
  EXPECT_EQ(reserve.block(), nullptr);
  // Once released the reserve is not taken again by later failures.
  CrClearError();
  CrSetNoMemory();
  EXPECT_EQ(reserve.block(), nullptr);
}

TEST_F(EngineGlobalsTest, ReserveFallsBackInSteps) {
  struct Case {
    std::size_t largestFree;
    int32_t expectedSize;
    bool held;
    int beeps;
  };
  const Case cases[] = {
      {1000000, 400000, true, 0},  // everything can be had
      {250000, 250000, true, 0},   // the first size that fits below 400,000
      {255000, 250000, true, 0},   // steps are 10,000 apart
      {200000, 200000, true, 0},   // the probe itself still fits
      {199999, 400000, false, 1},  // even the probe fails: no reserve and one beep
  };
  for (const Case& c : cases) {
    box.beeps.clear();
    CrScopedAllocFailure fail([&](std::size_t bytes) { return bytes > c.largestFree; });
    CrMemoryReserve reserve;
    EXPECT_EQ(reserve.block() != nullptr, c.held) << c.largestFree;
    if (c.held) {
      EXPECT_EQ(reserve.size(), c.expectedSize) << c.largestFree;
    }
    EXPECT_EQ(static_cast<int>(box.beeps.size()), c.beeps) << c.largestFree;
  }
}

TEST_F(EngineGlobalsTest, NoSizeFitsBeepsOnce) {
  // The probe fits, but then nothing of 10,000 bytes or more can be had.
  int calls = 0;
  CrScopedAllocFailure fail([&](std::size_t bytes) { return ++calls > 1 && bytes >= 10000; });
  CrMemoryReserve reserve;
  EXPECT_EQ(reserve.block(), nullptr);
  EXPECT_EQ(box.beeps.size(), 1u);
  EXPECT_EQ(calls, 1 + 40);  // the probe, then 400,000 down to 10,000
}

// The default (headless) message box writes the report to standard error.
TEST(EngineGlobalsDeathTest, InternalErrorReportsAndExitsWithFailure) {
  EXPECT_EXIT(CrInternalErrorAt("CrMObject", 1234), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "Sorry, Error Quit. \nCrMObject 1234");
}

TEST(EngineGlobalsDeathTest, InternalErrorSetsStateAndShowsText) {
  // The message box is the last thing before the exit; observe it from inside the child.
  EXPECT_EXIT(
      {
        class Checking final : public platform::MessageBox {
         public:
          int Show(const std::string& text, const std::string&, unsigned) override {
            const bool ok = text == "Sorry, Error Quit. \nsrc/CrMLine 77" && gEngine.errorState == 2 &&
                            gEngine.errorKind == 5 && gEngine.errorDetail == 0;
            std::fprintf(stderr, ok ? "state-ok\n" : "state-wrong\n");
            return 1;
          }
          void Beep(unsigned) override {}
        } checking;
        platform::Service<platform::MessageBox>::Install(&checking);
        std::snprintf(gEngine.errorText, sizeof gEngine.errorText, "%s %d", "src/CrMLine", 77);
        CrInternalError();
      },
      testing::ExitedWithCode(kCrInternalErrorExitStatus), "state-ok");
}

// The user interface is shut down before the process ends, and after the report has been
// shown; the status is the caller's.
TEST(EngineGlobalsDeathTest, ExitShutsTheUserInterfaceDownFirst) {
  class TracingBox final : public platform::MessageBox {
   public:
    int Show(const std::string&, const std::string&, unsigned) override {
      std::fprintf(stderr, "box shown\n");
      return platform::kIdOk;
    }
    void Beep(unsigned) override {}
  };
  class TracingProcess final : public platform::Process {
   public:
    void ShutdownUi() override { std::fprintf(stderr, "ui shut down\n"); }
  };
  struct Case {
    const char* what;
    bool internalError;
    int status;
    const char* trace;
  };
  const Case cases[] = {
      {"plain exit", false, 0, "ui shut down"},
      {"plain exit with a status", false, 3, "ui shut down"},
      {"internal error", true, kCrInternalErrorExitStatus, "box shown\nui shut down"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          TracingBox box;
          TracingProcess process;
          platform::Service<platform::MessageBox>::Install(&box);
          platform::Service<platform::Process>::Install(&process);
          if (c.internalError) CrInternalErrorAt("CrMVertex", 874);
          CrExit(c.status);
        },
        testing::ExitedWithCode(c.status), c.trace)
        << c.what;
  }
}

TEST(EngineGlobalsDeathTest, LongSourcePathIsCutToTheTextField) {
  const std::string longPath(300, 'x');
  EXPECT_EXIT(CrInternalErrorAt(longPath.c_str(), 42), testing::ExitedWithCode(kCrInternalErrorExitStatus),
              "Sorry, Error Quit. \nx{99}\n");
}

}  // namespace
