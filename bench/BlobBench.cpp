// Compressed BLOBs written and read back, per algorithm and level, beside zlib's own
// compress/uncompress of the same 100 KB blocks in the same run: bytes per second of each, the
// ratio of each ZLIB level to the plain zlib calls of that level (the target is at least 0.8),
// and the engine memory blocks taken per BLOB block.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchRates.h"
#include "engine/core/CompressedBlobStream.h"
#include "engine/core/MemoryManager.h"

namespace {

using namespace qor;
constexpr std::int32_t kBlock = 102400;
constexpr std::size_t kBlobSize = 10 * kBlock;

// The fiscal tests' XML fixtures, repeated up to the BLOB size: text like the BLOBs of a CT-e
// database.
const std::string& Sample() {
  static const std::string sample = [] {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(TRELM_SOURCE_DIR) / "tests/fiscal/fixtures"))
      if (e.path().extension() == ".xml") {
        std::ifstream f(e.path(), std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        all += s.str();
      }
    if (all.empty()) all = "<CTe><infCte/></CTe>";
    std::string out;
    while (out.size() < kBlobSize) out += all;
    out.resize(kBlobSize);
    return out;
  }();
  return sample;
}

// The reference: zlib's compress2 and uncompress over the same blocks.
void BM_Reference_Zlib(benchmark::State& state) {
  const std::string& data = Sample();
  const int level = static_cast<int>(state.range(0));
  std::vector<Bytef> packed(compressBound(kBlock));
  std::vector<Bytef> plain(kBlock);
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
      uLongf packedSize = packed.size();
      compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(data.data() + at),
                kBlock, level);
      uLongf plainSize = plain.size();
      uncompress(plain.data(), &plainSize, packed.data(), packedSize);
      benchmark::DoNotOptimize(plain.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Reference_Zlib)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_Blob(benchmark::State& state) {
  const std::string& data = Sample();
  TQorBLOBDescriptor d;
  d.CompressionAlgorithm = static_cast<std::uint8_t>(state.range(0));
  d.CompressionMode = static_cast<std::uint8_t>(state.range(1));
  d.BlockSize = kBlock;
  std::string back(data.size(), '\0');
  const std::uint64_t allocsBefore = EngineMemoryManager().AllocationCount();
  double ratio = 0;
  for (auto _ : state) {
    TQorMemoryStream store;
    TQorBLOBDescriptor written;
    {
      TQorCompressedBLOBStream b(store, d, {.ToCreate = true});
      b.Write(data.data(), static_cast<std::int32_t>(data.size()));
      written = b.BLOBDescriptor();
      ratio = b.CompressionRate();
    }
    TQorCompressedBLOBStream b(store, written, {});
    if (b.Read(back.data(), static_cast<std::int32_t>(back.size())) !=
        static_cast<std::int32_t>(back.size()))
      state.SkipWithError("short read");
  }
  if (back != data) state.SkipWithError("read back differs");
  const double blocks = static_cast<double>(state.iterations()) * (data.size() / kBlock);
  state.counters["engine_allocs_per_block"] =
      static_cast<double>(EngineMemoryManager().AllocationCount() - allocsBefore) / blocks;
  state.counters["saved_percent"] = ratio;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Blob)
    ->ArgNames({"alg", "level"})
    ->Args({acaZLIB, 1})
    ->Args({acaZLIB, 6})
    ->Args({acaZLIB, 9})
    ->Args({acaBZIP, 1})
    ->Args({acaBZIP, 9})
    ->Args({acaPPM, 1})
    ->Args({acaPPM, 5})
    ->Args({acaPPM, 9})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  for (const auto& [nome, taxa] : relatorio.porSegundo) {
    std::string level;
    if (nome.rfind("BM_Blob/alg:1/level:", 0) == 0) level = nome.substr(20);
    const double referencia =
        level.empty() ? relatorio.Taxa("BM_Reference_Zlib/6")
                      : relatorio.Taxa("BM_Reference_Zlib/" + level.substr(0, level.find('/')));
    if (referencia > 0)
      std::printf("%-32s %8.1f MB/s written and read; ratio to zlib compress/uncompress%s = %.3f\n",
                  nome.c_str(), taxa / 1e6, level.empty() ? " level 6" : " of the same level",
                  taxa / referencia);
  }
  benchmark::Shutdown();
  return 0;
}
