// Directory layer costs: footer CRC while writing, cached opens of mapped
// files, and the durable atomic replacement of a small metadata file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "directory/footer.h"
#include "directory/managed_directory.h"
#include "directory/mmap_directory.h"

namespace quarnel {
namespace {

// A sink that only counts, so the benchmark measures the footer writer.
class NullWriter final : public FileWriter {
 public:
  Status write(const uint8_t*, size_t len) override {
    n_ += len;
    return OkStatus();
  }
  using ByteWriter::write;
  Status flush() override { return OkStatus(); }
  uint64_t written() const override { return n_; }
  Status terminate() override { return OkStatus(); }

 private:
  uint64_t n_ = 0;
};

void BM_FooterWriterChunks(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(chunk, 0xAB);
  const size_t total = 8 << 20;
  for (auto _ : state) {
    FooterWriter w(std::make_unique<NullWriter>());
    for (size_t done = 0; done < total; done += chunk) (void)w.write(data.data(), chunk);
    (void)w.terminate();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_FooterWriterChunks)->Arg(16)->Arg(4096);

void BM_MmapOpenReadCached(benchmark::State& state) {
  auto dir = MmapDirectory::CreateFromTempdir();
  (void)dir->atomic_write("seg.idx", std::string(1 << 20, 'x'));
  auto keep = dir->open_read("seg.idx");  // keeps the map cached
  for (auto _ : state) {
    auto slice = dir->open_read("seg.idx");
    benchmark::DoNotOptimize(slice->len());
  }
}
BENCHMARK(BM_MmapOpenReadCached);

void BM_MmapAtomicWriteMeta(benchmark::State& state) {
  auto dir = MmapDirectory::CreateFromTempdir();
  std::string meta(2048, 'm');
  for (auto _ : state) (void)dir->atomic_write("meta.json", meta);
}
BENCHMARK(BM_MmapAtomicWriteMeta)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarnel

BENCHMARK_MAIN();
