// The draw cache a mesh holds for the drawing layer: the mesh deletes it with itself, and
// every change of what drawing builds from (faces, positions, normals, an undo) marks it
// stale, while reading the mesh leaves it as it is.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/model/CrMDrawCache.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

// Two tests drive a mesh's draw cache from outside. The first follows ownership: a RecordingCache
// is handed over, replaced and lost with its mesh, and flags in the test tell when each one died.
// The second runs a table of Change rows, each on a fresh tetrahedron whose cache is marked
// current just before the row runs, so no row inherits staleness from another.
class CrMDrawCacheTest : public ModelTest {};

// A cache that says when it is deleted.
class RecordingCache final : public CrMDrawCache {
 public:
  explicit RecordingCache(bool* deleted) : deleted_(deleted) {}
  ~RecordingCache() override { *deleted_ = true; }

 private:
  // Points at a flag of the test, since a deleted cache can no longer be asked.
  bool* deleted_;
};

TEST_F(CrMDrawCacheTest, TheMeshDeletesItsDrawCacheWithItselfAndWhenItIsReplaced) {
  bool firstDeleted = false, secondDeleted = false;
  auto mesh = std::make_unique<CrMMeshObj>();
  EXPECT_EQ(mesh->DrawCache(), nullptr);
  auto first = std::make_unique<RecordingCache>(&firstDeleted);
  // Taken before the move, which leaves first null.
  CrMDrawCache* kept = first.get();
  mesh->SetDrawCache(std::move(first));
  EXPECT_EQ(mesh->DrawCache(), kept);
  // A cache starts out stale, so the table test below has to mark it current first.
  EXPECT_TRUE(kept->IsStale());

  mesh->SetDrawCache(std::make_unique<RecordingCache>(&secondDeleted));
  EXPECT_TRUE(firstDeleted);
  EXPECT_FALSE(secondDeleted);
  mesh.reset();
  EXPECT_TRUE(secondDeleted);
}

// One row of the table: stales is the answer expected from IsStale after run.
struct Change {
  const char* name;
  bool stales;
  std::function<void(MeshBuilder&, const MeshBuilder::Tetra&)> run;
};

TEST_F(CrMDrawCacheTest, EveryChangeOfTheShapeMarksTheCacheStaleAndReadingLeavesItCurrent) {
  CrMatrix shift;
  CrMatIdentity(&shift);
  shift.m[12] = 2.0;
  const Change changes[] = {
      {"a new face", true,
       [](MeshBuilder& b, const MeshBuilder::Tetra&) {
         b.Face(b.Vertex(5, 0, 0), b.Vertex(6, 0, 0), b.Vertex(5, 1, 0));
       }},
      {"the shape marked changed", true,
       [](MeshBuilder& b, const MeshBuilder::Tetra&) { b.mesh()->MarkShapeChanged(); }},
      {"every vertex transformed", true,
       [&shift](MeshBuilder& b, const MeshBuilder::Tetra&) { b.mesh()->TransformAllVertices(&shift); }},
      {"the transform carried into the vertices", true,
       [&shift](MeshBuilder& b, const MeshBuilder::Tetra&) {
         b.mesh()->SetTransform(&shift);
         b.mesh()->ApplyTransformToVertices();
       }},
      {"new corner normals", true, [](MeshBuilder& b, const MeshBuilder::Tetra&) { b.mesh()->UpdateCornerNormals(); }},
      {"the smooth surface freed", true,
       [](MeshBuilder& b, const MeshBuilder::Tetra&) { b.mesh()->ResetSmoothSurface(); }},
      {"turned inside out", true, [](MeshBuilder& b, const MeshBuilder::Tetra&) { b.mesh()->ReverseOrientation(); }},
      {"an edit undone", true,
       [](MeshBuilder& b, const MeshBuilder::Tetra& t) {
         // Closes the step that built the tetrahedron, so that the undo below takes back only the
         // move of one vertex. Backup comes before the move because it must save the old position.
         b.mesh()->EndEdit(true);
         b.mesh()->BeginEdit();
         t.v[0]->Backup();
         t.v[0]->position.z += 1.0;
         // A failure here leaves only the lambda; the checks after c.run still happen.
         ASSERT_TRUE(b.mesh()->CanUndoRedo(0));
         b.mesh()->SwapWithSavedLists(false);
       }},
      {"another mesh absorbed", true,
       [&shift](MeshBuilder& b, const MeshBuilder::Tetra&) {
         MeshBuilder other;
         other.Tetrahedron();
         b.mesh()->MergeMesh(other.mesh(), &shift, nullptr, nullptr);
       }},
      {"read only", false,
       [](MeshBuilder& b, const MeshBuilder::Tetra&) {
         CrBox box;
         b.mesh()->GetLocalBox(&box);
         int32_t faces = 0;
         b.mesh()->CountElements(nullptr, nullptr, &faces, nullptr);
         // Four faces of a tetrahedron: the reading really reached the mesh.
         EXPECT_EQ(faces, 4);
         EXPECT_TRUE(b.mesh()->IsClosed());
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    MeshBuilder b;
    const MeshBuilder::Tetra t = b.Tetrahedron();
    ASSERT_NE(t.f[3], nullptr);
    bool deleted = false;
    b.mesh()->SetDrawCache(std::make_unique<RecordingCache>(&deleted));
    CrMDrawCache* cache = b.mesh()->DrawCache();
    // Without this every row expecting true would pass even if its change marked nothing.
    cache->MarkCurrent();
    c.run(b, t);
    EXPECT_EQ(gEngine.errorState, 0);
    // A change marks the cache and must not replace or delete it.
    EXPECT_EQ(b.mesh()->DrawCache(), cache);
    EXPECT_EQ(cache->IsStale(), c.stales);
    // Keeps an error of one row from failing the next.
    CrClearError();
  }
}

}  // namespace
