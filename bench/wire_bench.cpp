// Moves 10^7 floats over a loopback TCP connection: a plain write/read of the bytes, the
// raw primitives ccsfar / ccrfar, and the converting forms (portable_float words through
// the staging buffer). The goal: raw at least 90% of plain, converting at least 40%.
//
// The benchmark thread writes; a reader thread (the benchmark's, not the server's: the
// server is single-threaded) drains the other end, and each iteration ends when the
// reader has every byte, so the time covers the whole transfer.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/loopback.h"
#include "server/core/connections.h"
#include "server/core/platform.h"
#include "server/core/wire.h"

namespace {

using namespace varnix;

constexpr int kCount = 10000000;

struct Loopback {
  int send_link = -1;  // raw
  int recv_link = -1;
  int send_conv = -1;  // converting (both flags 0)
  int recv_conv = -1;
  int send_fd = -1;
  int recv_fd = -1;
};

Loopback& loopback() {
  static Loopback lb = [] {
    Loopback x;
    int a, b;
    if (!bench::tcp_pair(&a, &b)) {
      std::fprintf(stderr, "wire_bench: no loopback connection\n");
      std::exit(1);
    }
    x.send_fd = a;
    x.recv_fd = b;
    x.send_link = bench::add_link(a, 1, "wire_bench");
    x.recv_link = bench::add_link(b, 1, "wire_bench");
    // The same sockets seen through converting records.
    x.send_conv = bench::add_link(a, 0, "wire_bench");
    x.recv_conv = bench::add_link(b, 0, "wire_bench");
    return x;
  }();
  return lb;
}

std::vector<float>& source() {
  static std::vector<float> v = [] {
    std::vector<float> x(kCount);
    for (int i = 0; i < kCount; ++i) x[static_cast<size_t>(i)] = static_cast<float>(i % 100003) * 0.731f - 3.0e4f;
    return x;
  }();
  return v;
}

void BM_PlainWriteRead(benchmark::State& state) {
  Loopback& lb = loopback();
  const std::vector<float>& v = source();
  std::vector<float> dst(kCount);
  bench::Reader reader;
  const size_t bytes = static_cast<size_t>(kCount) * 4;
  for (auto _ : state) {
    reader.start([&] {
      int n = 0;
      size_t got = 0;
      // The same header a primitive reads, then the bytes.
      while (got < 4) {
        long r = plat_recv(lb.recv_fd, reinterpret_cast<char*>(&n) + got, 4 - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
      }
      got = 0;
      char* p = reinterpret_cast<char*>(dst.data());
      while (got < bytes) {
        long r = plat_recv(lb.recv_fd, p + got, bytes - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
      }
      return true;
    });
    int n = kCount;
    plat_send(lb.send_fd, &n, 4);
    const char* p = reinterpret_cast<const char*>(v.data());
    size_t done = 0;
    while (done < bytes) {
      long r = plat_send(lb.send_fd, p + done, bytes - done);
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    if (!reader.wait()) state.SkipWithError("plain read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void run_primitives(benchmark::State& state, int send_link, int recv_link) {
  const std::vector<float>& v = source();
  std::vector<float> dst(kCount);
  bench::Reader reader;
  for (auto _ : state) {
    reader.start([&] {
      int n = 0;
      return ccrfar(recv_link, 1, dst.data(), kCount, &n) == 0 && n == kCount;
    });
    if (ccsfar(send_link, v.data(), kCount) != 0) state.SkipWithError("ccsfar failed");
    if (!reader.wait()) state.SkipWithError("ccrfar failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCount * 4);
}

void BM_RawPrimitives(benchmark::State& state) {
  Loopback& lb = loopback();
  run_primitives(state, lb.send_link, lb.recv_link);
}

void BM_ConvertingPrimitives(benchmark::State& state) {
  Loopback& lb = loopback();
  run_primitives(state, lb.send_conv, lb.recv_conv);
}

// The conversion alone, without the link: the cost the converting form adds per value.
void BM_PortableFloatEncodeDecode(benchmark::State& state) {
  const std::vector<float>& v = source();
  std::vector<unsigned char> words(static_cast<size_t>(kCount) * 4);
  std::vector<float> back(kCount);
  for (auto _ : state) {
    portable_float_encode_be(v.data(), words.data(), kCount);
    portable_float_decode_be(words.data(), back.data(), kCount);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCount * 4);
}

void BM_PortableFloatEncode(benchmark::State& state) {
  const std::vector<float>& v = source();
  std::vector<unsigned char> words(static_cast<size_t>(kCount) * 4);
  for (auto _ : state) {
    portable_float_encode_be(v.data(), words.data(), kCount);
    benchmark::DoNotOptimize(words.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCount * 4);
}

void BM_PortableFloatDecode(benchmark::State& state) {
  const std::vector<float>& v = source();
  std::vector<unsigned char> words(static_cast<size_t>(kCount) * 4);
  portable_float_encode_be(v.data(), words.data(), kCount);
  std::vector<float> back(kCount);
  for (auto _ : state) {
    portable_float_decode_be(words.data(), back.data(), kCount);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCount * 4);
}

BENCHMARK(BM_PortableFloatEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PortableFloatDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RawPrimitives)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConvertingPrimitives)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PortableFloatEncodeDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
