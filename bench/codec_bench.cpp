// Codec figures: encoding and decoding a typical "!re" reply and a 1 MiB
// word, beside memcpy of the same bytes as the reference.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "routerosapi/codec.h"

namespace {

using korbo::routerosapi::BufferedReader;
using korbo::routerosapi::ReadFunc;

// A /system/resource/print row as a RouterOS 7 device sends it (the same
// words as bench/librouteros_decode.py).
const std::vector<std::string> kTypicalReply = {
    "!re",
    "=uptime=6w5d11h55m45s",
    "=version=7.16.2 (stable)",
    "=build-time=2024-11-26 12:09:40",
    "=factory-software=7.6",
    "=free-memory=98779136",
    "=total-memory=234881024",
    "=cpu=ARM",
    "=cpu-count=2",
    "=cpu-frequency=800",
    "=cpu-load=2",
    "=free-hdd-space=98041856",
    "=total-hdd-space=134742016",
    "=write-sect-since-reboot=85",
    "=write-sect-total=222100",
    "=bad-blocks=0",
    "=architecture-name=arm",
    "=board-name=hAP ax lite LTE6",
    "=platform=MikroTik",
    "=.about=installed-version is 7.16.2",
    "=.id=*1",
};

std::string Encode(const std::vector<std::string>& words) {
  std::string out;
  auto writer = [&out](std::string_view d) {
    out.append(d);
    return korbo::base::Error();
  };
  if (korbo::routerosapi::WriteSentence(writer, words)) std::abort();
  return out;
}

// A byte source over one buffer, rewound by the benchmark loop.
struct Memory {
  const std::string* data;
  size_t pos = 0;
  ReadFunc Func() {
    return [this](char* buf, size_t len) -> korbo::base::Result<size_t> {
      size_t n = std::min(len, data->size() - pos);
      if (n == 0) return korbo::base::kEOF;
      std::memcpy(buf, data->data() + pos, n);
      pos += n;
      return n;
    };
  }
};

void BM_EncodeTypicalReply(benchmark::State& state) {
  const size_t bytes = Encode(kTypicalReply).size();
  for (auto _ : state) {
    std::string out = Encode(kTypicalReply);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeTypicalReply);

void BM_DecodeTypicalReply(benchmark::State& state) {
  const std::string wire = Encode(kTypicalReply);
  Memory mem{&wire};
  for (auto _ : state) {
    mem.pos = 0;
    BufferedReader reader(mem.Func(), 4096);
    auto s = korbo::routerosapi::ReadSentence(reader);
    if (s.err) std::abort();
    benchmark::DoNotOptimize(s.value.Words().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_DecodeTypicalReply);

void BM_MemcpyTypicalReply(benchmark::State& state) {
  const std::string wire = Encode(kTypicalReply);
  std::string dst(wire.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), wire.data(), wire.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_MemcpyTypicalReply);

const std::vector<std::string> kLargeWord = {std::string(1 << 20, 'w')};

void BM_EncodeLargeWord(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = Encode(kLargeWord);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (1 << 20)));
}
BENCHMARK(BM_EncodeLargeWord);

void BM_DecodeLargeWord(benchmark::State& state) {
  const std::string wire = Encode(kLargeWord);
  Memory mem{&wire};
  for (auto _ : state) {
    mem.pos = 0;
    BufferedReader reader(mem.Func(), 4096);
    auto s = korbo::routerosapi::ReadSentence(reader);
    if (s.err) std::abort();
    benchmark::DoNotOptimize(s.value.Words().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_DecodeLargeWord);

// The reference: copying the same bytes into a fresh buffer, as a decoder
// must (the allocation included, like the decoder's).
void BM_MemcpyLargeWord(benchmark::State& state) {
  const std::string wire = Encode(kLargeWord);
  for (auto _ : state) {
    std::unique_ptr<char[]> dst(new char[wire.size()]);
    std::memcpy(dst.get(), wire.data(), wire.size());
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_MemcpyLargeWord);

}  // namespace

int main(int argc, char** argv) {
  // Keep freed megabyte buffers in the heap: otherwise glibc hands them back
  // to the kernel after every iteration and each run measures page faults
  // (very costly on this kind of virtual machine) instead of the codec.
  // The memcpy reference runs under the same allocator settings.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
