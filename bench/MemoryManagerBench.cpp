// The engine's allocator against the C heap it wraps: GetMem/FreeMem pairs and malloc/free pairs
// of the same sizes, in the same run; the ratio of the two rates is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/BenchRates.h"
#include "engine/core/MemoryManager.h"

namespace {

// Sizes of values, keys and small records, cycled so the heap sees a mix.
constexpr int64_t Sizes[8] = {8, 24, 40, 64, 100, 256, 16, 512};

void BM_Malloc_Free(benchmark::State& state) {
  unsigned i = 0;
  for (auto _ : state) {
    void* p = std::malloc(size_t(Sizes[i++ & 7] + 13));
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetMem_FreeMem(benchmark::State& state) {
  qor::TQorMemoryManager& mm = qor::EngineMemoryManager();
  const uint64_t before = mm.AllocationCount();
  unsigned i = 0;
  for (auto _ : state) {
    void* p = mm.GetMem(Sizes[i++ & 7]);
    benchmark::DoNotOptimize(p);
    mm.FreeMem(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_op"] =
      double(mm.AllocationCount() - before) / double(state.iterations());
}

BENCHMARK(BM_Malloc_Free);
BENCHMARK(BM_GetMem_FreeMem);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const double heap = relatorio.Taxa("BM_Malloc_Free");
  const double engine = relatorio.Taxa("BM_GetMem_FreeMem");
  if (heap > 0 && engine > 0)
    std::printf("GetMem/FreeMem %.0f pairs/s, malloc/free %.0f pairs/s: ratio %.3f\n", engine, heap,
                engine / heap);
  benchmark::Shutdown();
  return 0;
}
