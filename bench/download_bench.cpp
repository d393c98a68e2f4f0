// "loadp_many" of one part of 10^6 hexa8 elements (a 100 x 100 x 100 lattice, 101^3 nodes)
// over a loopback TCP link, in representation 1 (border) and 3 (whole elements), against a
// plain socket transfer of the same number of bytes in the same run, after the same
// request. The goal: the download reaches at least half the plain throughput.
//
// The benchmark thread plays the server (it calls the handler); a reader thread plays the
// client and parses the whole reply with the receive primitives, so an iteration covers
// the request, the walk of the part and the transfer. The border is built once before
// timing (a download keeps it for later requests).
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
#include "server/results/part_download.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace {

using namespace varnix;

constexpr int kCells = 100;  // per axis: 10^6 hexas
constexpr int kPart = 1;

struct Loopback {
  int server_link = -1;  // the handler's end (client_connection)
  int client_link = -1;  // the reader's end
  int server_fd = -1;
  int client_fd = -1;
};

Loopback& loopback() {
  static Loopback lb = [] {
    Loopback x;
    if (!bench::tcp_pair(&x.client_fd, &x.server_fd)) {
      std::fprintf(stderr, "download_bench: no loopback connection\n");
      std::exit(1);
    }
    x.server_link = bench::add_link(x.server_fd, 1, "download_bench");
    x.client_link = bench::add_link(x.client_fd, 1, "download_bench");
    client_connection = x.server_link;
    return x;
  }();
  return lb;
}

// The part, built once in slot 0 straight in the store.
void build_part() {
  static bool built = false;
  if (built) return;
  built = true;
  const int N = kCells + 1;
  if (parts_alloc(0) < 0) std::exit(1);
  part_count = 1;
  part_slot_map[kPart] = 0;
  PART& p = *Parts[0];
  p.gui_part_num = kPart;
  p.loaded = 1;
  p.dimension_state = 0;
  p.nnode = N * N * N;
  if (inpart_alloc(0, PCOORD, 0, 3, p.nnode + 1, 1) < 0) std::exit(1);
  auto node = [](int i, int j, int k) { return 1 + i + N * (j + N * k); };
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        const size_t n = static_cast<size_t>(node(i, j, k));
        (*p.coords)[0][n] = static_cast<float>(i);
        (*p.coords)[1][n] = static_cast<float>(j);
        (*p.coords)[2][n] = static_cast<float>(k);
      }
  const int cells = kCells * kCells * kCells;
  if (inpart_alloc(0, ELECON, HEXA8, cells, 8, 0) < 0) std::exit(1);
  int e = 0;
  for (int k = 0; k < kCells; ++k)
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i, ++e) {
        int32_t* r = (*p.ele_con[HEXA8])[e];
        r[0] = node(i, j, k);
        r[1] = node(i + 1, j, k);
        r[2] = node(i + 1, j + 1, k);
        r[3] = node(i, j + 1, k);
        r[4] = node(i, j, k + 1);
        r[5] = node(i + 1, j, k + 1);
        r[6] = node(i + 1, j + 1, k + 1);
        r[7] = node(i, j + 1, k + 1);
      }
  p.num_elems[HEXA8] = cells;
}

// The client's request for the one part in a representation.
void send_request(int link, int rep) {
  const int number = kPart, mode = -1;
  const float value = 0.0f, angle = 30.0f;
  ccsint(link, 1);
  ccsiar(link, &number, 1);
  ccsiar(link, &rep, 1);
  ccsiar(link, &mode, 1);
  ccsfar(link, &value, 1);
  ccsfar(link, &angle, 1);
}

// Reads the whole reply as the client would; *bytes gets the bytes it took on the wire.
bool read_reply(int link, long long* bytes) {
  long long b = 0;
  int summary[6];
  for (int& s : summary) {
    int one = 0, got = 0;
    if (ccriar(link, 1, &one, 1, &got) != 0 || got != 1) return false;
    s = one;
    b += 8;
  }
  int k = 0;
  if (ccrint(link, 1, &k) != 0) return false;
  b += 4;
  static std::vector<float> xyz;
  xyz.resize(static_cast<size_t>(k));
  for (int a = 0; a < 3 && k > 0; ++a) {
    int got = 0;
    if (ccrfar(link, 1, xyz.data(), k, &got) != 0 || got != k) return false;
    b += 4 + 4LL * k;
  }
  if (k > 0) {
    static std::vector<int> offs(DOWNLOAD_CHUNK_POLYGONS), refs(DOWNLOAD_CHUNK_REFERENCES);
    for (;;) {
      int np = 0;
      if (ccrint(link, 1, &np) != 0) return false;
      b += 4;
      if (np == 0) break;
      int got = 0, gr = 0;
      if (ccriar(link, 1, offs.data(), DOWNLOAD_CHUNK_POLYGONS, &got) != 0 || got != np) return false;
      if (ccriar(link, 1, refs.data(), DOWNLOAD_CHUNK_REFERENCES, &gr) != 0) return false;
      b += 8 + 4LL * got + 4LL * gr;
    }
  }
  *bytes = b;
  return true;
}

long long reply_bytes[6] = {};

void BM_LoadpMany(benchmark::State& state) {
  const int rep = static_cast<int>(state.range(0));
  Loopback& lb = loopback();
  build_part();
  bench::Reader reader;
  long long bytes = 0;
  auto one = [&] {
    send_request(lb.client_link, rep);
    reader.start([&] { return read_reply(lb.client_link, &bytes); });
    loadp_many();
    return reader.wait();
  };
  // The first request of representation 1 builds the border; keep that out of the timing.
  if (!one()) state.SkipWithError("reply not read");
  reply_bytes[rep] = bytes;
  for (auto _ : state) {
    if (!one()) state.SkipWithError("reply not read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}

// The server's side of the request: the reads loadp_many makes before it replies.
bool read_request(int link) {
  int n = 0, got = 0;
  int ints[1];
  float floats[1];
  if (ccrint(link, 1, &n) != 0 || n != 1) return false;
  for (int a = 0; a < 3; ++a)
    if (ccriar(link, 1, ints, 1, &got) != 0) return false;
  for (int a = 0; a < 2; ++a)
    if (ccrfar(link, 1, floats, 1, &got) != 0) return false;
  return true;
}

// The same exchange with nothing to compute: the same request read on the server's side,
// then the same number of bytes as the reply of the representation in one plain write,
// read by the client until all have arrived.
void BM_PlainSameBytes(benchmark::State& state) {
  const int rep = static_cast<int>(state.range(0));
  Loopback& lb = loopback();
  if (reply_bytes[rep] == 0) {
    state.SkipWithError("run BM_LoadpMany of this representation first");
    return;
  }
  const size_t bytes = static_cast<size_t>(reply_bytes[rep]);
  std::vector<char> src(bytes, 7), dst(bytes);
  bench::Reader reader;
  for (auto _ : state) {
    send_request(lb.client_link, rep);
    if (!read_request(lb.server_link)) state.SkipWithError("request not read");
    reader.start([&] {
      size_t got = 0;
      while (got < bytes) {
        const long r = plat_recv(lb.client_fd, dst.data() + got, bytes - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
      }
      return true;
    });
    size_t done = 0;
    while (done < bytes) {
      const long r = plat_send(lb.server_fd, src.data() + done, bytes - done);
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    if (!reader.wait()) state.SkipWithError("plain read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_LoadpMany)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSameBytes)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
