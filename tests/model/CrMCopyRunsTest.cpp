// Where a mesh copy finds the copy of a source element: for every way the source cells and
// their copies can lie in a pool, each source element answers its own copy, whichever
// element was asked before it, and a cell between the copied ones is not taken for one.
#include "engine/model/CrMCopyRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"

namespace {

// Cells side by side, as a pool lays them out.
struct Cell : CrMElement {
  char payload[40] = {};
};

struct Layout {
  std::string name;
  std::vector<int> sources;  // the source cells in list order
  std::vector<int> copies;   // the cell of each one's copy
  int runs;
};

TEST(CrMCopyRunsTest, EachSourceElementAnswersItsOwnCopyInEveryLayout) {
  const std::vector<Layout> layouts = {
      {"both upwards", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, 1},
      {"source downwards", {5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5}, 1},
      {"copies downwards", {0, 1, 2, 3}, {7, 6, 5, 4}, 1},
      {"gap in the source", {0, 1, 2, 4, 5}, {0, 1, 2, 3, 4}, 2},
      {"gap in the copies", {0, 1, 2, 3, 4}, {0, 1, 3, 4, 5}, 2},
      {"source turns round", {3, 4, 5, 2, 1, 0}, {0, 1, 2, 3, 4, 5}, 2},
      {"every other cell", {0, 2, 4, 6}, {0, 1, 2, 3}, 4},
      {"runs out of address order", {6, 7, 8, 0, 1, 2, 9}, {0, 1, 2, 3, 4, 5, 6}, 3},
      {"one element", {3}, {5}, 1},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    Cell sources[10];
    Cell copies[10];
    Cell elsewhere;
    CrMCopyRuns<Cell> runs;
    for (size_t k = 0; k < layout.sources.size(); ++k)
      ASSERT_TRUE(runs.Note(&sources[layout.sources[k]], &copies[layout.copies[k]]));
    runs.Seal();
    EXPECT_EQ(runs.RunCount(), layout.runs);
    // Forwards, backwards and from the last one asked, so that each run is met both from
    // the one asked before and by search.
    std::vector<size_t> asked;
    for (size_t k = 0; k < layout.sources.size(); ++k) asked.push_back(k);
    for (size_t k = layout.sources.size(); k-- > 0;) asked.push_back(k);
    for (size_t k : asked) {
      EXPECT_EQ(runs.CopyOf(&sources[layout.sources[k]]), &copies[layout.copies[k]]) << k;
      EXPECT_TRUE(runs.Holds(&sources[layout.sources[k]]));
    }
    // A cell that was not copied answers its own forward link.
    for (int i = 0; i < 10; ++i) {
      if (std::find(layout.sources.begin(), layout.sources.end(), i) != layout.sources.end()) continue;
      sources[i].forward = &elsewhere;
      EXPECT_EQ(runs.CopyOf(&sources[i]), &elsewhere) << i;
      EXPECT_FALSE(runs.Holds(&sources[i]));
    }
    EXPECT_EQ(runs.CopyOf(nullptr), nullptr);
    EXPECT_EQ(runs.CopyOf(&elsewhere), nullptr);
  }
}

TEST(CrMCopyRunsTest, NoteAnswersFalseWhenMemoryRunsOut) {
  Cell sources[4];
  Cell copies[4];
  CrMCopyRuns<Cell> runs;
  CrScopedAllocFailure fail([](std::size_t) { return true; });
  EXPECT_FALSE(runs.Note(&sources[0], &copies[0]));
  EXPECT_EQ(runs.RunCount(), 0);
}

}  // namespace
