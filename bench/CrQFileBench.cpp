// Speed of the buffered stream against a floor measured in the same run: the same bytes
// moved by one plain system call. The counter "ratio" is stream time / floor time; later
// record readers compare themselves with the stream's own ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/base/CrQFile.h"

namespace {

constexpr int64_t kValues = 10'000'000;           // integers, and as many doubles
constexpr size_t kFileBytes = kValues * (4 + 8);  // one integer and one double per record

using bench::Clock;
using bench::ScratchPath;
using bench::Seconds;

void WriteRecords(const std::string& path) {
  auto out = std::make_unique<CrQFile>(path.c_str(), kCrFileCreateWrite);
  for (int64_t i = 0; i < kValues; ++i) {
    const int32_t n = static_cast<int32_t>(i);
    const double d = static_cast<double>(i) * 0.25;
    out->WriteInt32BE(&n);
    out->WriteF64BE(&d);
  }
  out->FlushAndClose();
}

// The floor: the whole file's bytes, ready in memory, written by one call and flushed as
// the stream flushes.
void WriteFloor(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open floor file");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) throw std::runtime_error("cannot write floor file");
    done += static_cast<size_t>(put);
  }
  ::fsync(fd);
  ::close(fd);
}

void BM_StreamWriteValues(benchmark::State& state) {
  const std::string path = ScratchPath("write.bin");
  const std::string floorPath = ScratchPath("write-floor.bin");
  const std::vector<uint8_t> bytes(kFileBytes, 0x5A);
  bench::FloorTimes times;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    WriteRecords(path);
    const auto t1 = Clock::now();
    WriteFloor(floorPath, bytes);
    const auto t2 = Clock::now();
    times.Add(state, Seconds(t0, t1), Seconds(t1, t2));
  }
  state.counters["ratio"] = times.Ratio();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_StreamWriteValues)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StreamReadValues(benchmark::State& state) {
  const std::string path = ScratchPath("read.bin");
  WriteRecords(path);
  std::vector<uint8_t> floorBuffer(kFileBytes);
  bench::FloorTimes times;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      CrQFile in(path.c_str(), kCrFileRead);
      int64_t sumN = 0;
      double sumD = 0;
      for (int64_t i = 0; i < kValues; ++i) {
        int32_t n;
        double d;
        in.ReadInt32BE(&n);
        in.ReadF64BE(&d);
        sumN += n;
        sumD += d;
      }
      benchmark::DoNotOptimize(sumN);
      benchmark::DoNotOptimize(sumD);
      if (in.HadShortRead()) state.SkipWithError("the record file is short");
    }
    const auto t1 = Clock::now();
    // The floor: the same bytes read by one call.
    if (bench::ReadPlain(path, floorBuffer) != floorBuffer.size()) state.SkipWithError("the floor read fell short");
    const auto t2 = Clock::now();
    times.Add(state, Seconds(t0, t1), Seconds(t1, t2));
  }
  state.counters["ratio"] = times.Ratio();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_StreamReadValues)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
