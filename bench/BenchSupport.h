#pragma once
// What the benchmarks share: timing against a floor measured in the same run, a scratch
// folder, the plain-read floor and the grid mesh the mesh benchmarks work on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/model/CrMMeshObj.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// CPU time of the whole process (every thread, the renderer's included) and of the
// calling thread alone.
inline double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
inline double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

// The times of the work measured and of its floor, summed over the iterations; each
// iteration counts with the time of the work alone.
struct FloorTimes {
  double measured = 0;
  double floor = 0;

  void Add(benchmark::State& state, double measuredSeconds, double floorSeconds) {
    measured += measuredSeconds;
    floor += floorSeconds;
    state.SetIterationTime(measuredSeconds);
  }
  double Ratio() const { return measured / floor; }
};

// A scratch folder that lives for the whole benchmark program and goes with what it holds
// when the program ends.
class ScratchFolder {
 public:
  ScratchFolder() : path_((std::filesystem::temp_directory_path() / "crbench-XXXXXX").string()) {
    if (!mkdtemp(path_.data())) throw std::runtime_error("no scratch folder");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline const std::string& ScratchDir() {
  static const ScratchFolder folder;
  return folder.Path();
}

inline std::string ScratchPath(const char* name) { return ScratchDir() + "/" + name; }

// The plain-read floor: the file's first buffer.size() bytes read by as few system calls
// as the kernel allows. Answers how many bytes came.
inline size_t ReadPlain(const std::string& path, std::vector<uint8_t>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  size_t done = 0;
  while (fd >= 0 && done < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (fd >= 0) ::close(fd);
  benchmark::DoNotOptimize(buffer.data());
  return done;
}

// Fills mesh with a grid of columns x rows squares of two triangles each, in the plane
// z = 0 with the given spacing, all faces with shader. False when a face could not be made.
inline bool BuildGridMesh(CrMMeshObj* mesh, CrMShader* shader, int columns, int rows, double spacing) {
  std::vector<CrMVertex*> grid;
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= columns; ++x) grid.push_back(mesh->NewVertexAt(CrVec3{x * spacing, y * spacing, 0.0}));
  auto at = [&](int x, int y) { return grid[static_cast<size_t>(y) * (columns + 1) + static_cast<size_t>(x)]; };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      if (!mesh->NewFaceFromVertices(at(x, y), at(x + 1, y), at(x + 1, y + 1), shader)) return false;
      if (!mesh->NewFaceFromVertices(at(x, y), at(x + 1, y + 1), at(x, y + 1), shader)) return false;
    }
  return true;
}

}  // namespace bench
