// What the benchmarks of the file readers share: a temporary folder for the files they
// generate, the C binary records they write, the floor they are measured against (a plain
// read of the same file into memory in the same run), and a main that removes the files
// afterwards.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/utils.h"
#include "server/native/data_paths.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"

namespace varnix::bench {

// A generated data file: its folder, its path and its size.
struct Model {
  std::string dir, path;
  long bytes = 0;
};

// The state a solver reader's data set starts from: the data folder, the two time sets of
// the start-up sequence, the data type and the byte-order flag.
inline void reader_state(const Model& m, int type, int swap) {
  std::snprintf(data_dir, PATH_CAP, "%s", m.dir.c_str());
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  data_type = type;
  swap_bytes = swap;
}

// A new folder below $TMPDIR (or /tmp) whose name starts with prefix; /tmp when none can
// be made.
inline std::string temp_folder(const char* prefix) {
  const char* t = getenv("TMPDIR");
  std::string tmpl = std::string(t != nullptr && t[0] != '\0' ? t : "/tmp") + "/" + prefix + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string("/tmp");
}

// The files a benchmark generates, in a folder of its own made on first use; the main
// below removes them.
struct GeneratedFiles {
  const char* prefix;
  std::string folder;
  std::vector<std::string> made;
  const std::string& dir() {
    if (folder.empty()) folder = temp_folder(prefix);
    return folder;
  }
  // The path of a new file of the folder, noted for removal.
  std::string add(const std::string& name) {
    made.push_back(dir() + "/" + name);
    return made.back();
  }
};

// The size of a file in bytes; 0 when it cannot be opened.
inline long file_bytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// An 80-byte string record of a binary data file: the text, then NUL bytes.
inline void put80(std::FILE* f, const char* text) {
  char rec[80];
  varnix::put_fixed_field(rec, sizeof rec, text);
  std::fwrite(rec, 1, sizeof rec, f);
}

// One int record of a binary data file, in this host's byte order.
inline void put_int(std::FILE* f, int32_t v) { std::fwrite(&v, 4, 1, f); }

// A Cobalt part section of part 1 up to its coordinates: the description, then the x, y
// and z rows of coord(node 0-based, axis). The byte offset of the rows.
template <class Coord>
long put_cobalt_part_coords(std::FILE* f, const char* description, long nodes, Coord coord) {
  put80(f, "part");
  put_int(f, 1);
  put80(f, description);
  put80(f, "coordinates");
  put_int(f, static_cast<int32_t>(nodes));
  const long at = std::ftell(f);
  std::vector<float> v(static_cast<size_t>(nodes));
  for (int c = 0; c < 3; ++c) {
    for (long i = 0; i < nodes; ++i) v[static_cast<size_t>(i)] = coord(i, c);
    std::fwrite(v.data(), 4, v.size(), f);
  }
  return at;
}

// The "quad4" section of an n x n sheet of nodes numbered row by row from 1.
inline void put_sheet_quads(std::FILE* f, int n) {
  put80(f, "quad4");
  put_int(f, static_cast<int32_t>(static_cast<long>(n - 1) * (n - 1)));
  std::vector<int32_t> con;
  con.reserve(static_cast<size_t>(4 * (n - 1)));
  for (int j = 0; j < n - 1; ++j) {
    con.clear();
    for (int i = 0; i < n - 1; ++i) {
      const int32_t a = j * n + i + 1;
      con.insert(con.end(), {a, a + 1, a + n + 1, a + n});
    }
    std::fwrite(con.data(), 4, con.size(), f);
  }
}

// The floor: each file read in one pass into memory taken for it, as a program that loads
// the files first does. The memory is mapped afresh each time: from the heap, the pages
// left by the benchmark before would make it a copy between warm buffers.
inline void plain_read(benchmark::State& state, const std::vector<std::string>& paths) {
  long total = 0;
  for (const std::string& p : paths) total += file_bytes(p);
  for (auto _ : state) {
    for (const std::string& path : paths) {
      const size_t bytes = static_cast<size_t>(file_bytes(path));
      void* buf = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (buf == MAP_FAILED) {
        state.SkipWithError("no memory for the plain read");
        return;
      }
      std::FILE* f = std::fopen(path.c_str(), "rb");
      const size_t got = f != nullptr ? std::fread(buf, 1, bytes, f) : 0;
      if (f != nullptr) std::fclose(f);
      benchmark::DoNotOptimize(buf);
      benchmark::DoNotOptimize(got);
      benchmark::ClobberMemory();
      state.PauseTiming();
      munmap(buf, bytes);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * total);
}
inline void plain_read(benchmark::State& state, const std::string& path, long) { plain_read(state, std::vector{path}); }

// The floor as the server's own arrays would hold the files: each read into memory taken
// with the server's allocator (mapped, huge pages where granted, every page taken before
// the read, the prefault shared over the worker pool as the server's is), so that a ratio
// to it measures the reader's code and not the cost of 4 KB page faults.
inline void plain_read_arrays(benchmark::State& state, const std::vector<std::string>& paths) {
  long total = 0;
  for (const std::string& p : paths) total += file_bytes(p);
  ArrayAllocator<char> memory;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      const size_t bytes = static_cast<size_t>(file_bytes(path));
      char* buf = nullptr;
      try {
        buf = memory.allocate(bytes);
      } catch (const std::bad_alloc&) {
        state.SkipWithError("no memory for the plain read");
        return;
      }
      std::FILE* f = std::fopen(path.c_str(), "rb");
      const size_t got = f != nullptr ? std::fread(buf, 1, bytes, f) : 0;
      if (f != nullptr) std::fclose(f);
      benchmark::DoNotOptimize(buf);
      benchmark::DoNotOptimize(got);
      benchmark::ClobberMemory();
      state.PauseTiming();
      memory.deallocate(buf, bytes);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * total);
}

// A run of bytes of a file: its path, where it starts and its length.
struct FilePiece {
  std::string path;
  long long at = 0;
  size_t bytes = 0;
};

// The same floor for runs of bytes of files (a grid file and one block of a results file),
// all read into one mapping taken afresh each time.
inline void plain_read_pieces(benchmark::State& state, const std::vector<FilePiece>& pieces) {
  size_t bytes = 0;
  for (const FilePiece& p : pieces) bytes += p.bytes;
  for (auto _ : state) {
    void* buf = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buf == MAP_FAILED) {
      state.SkipWithError("no memory for the plain read");
      break;
    }
    char* to = static_cast<char*>(buf);
    size_t got = 0;
    for (const FilePiece& p : pieces) {
      std::FILE* f = std::fopen(p.path.c_str(), "rb");
      if (f != nullptr && fseeko(f, static_cast<off_t>(p.at), SEEK_SET) == 0) got += std::fread(to, 1, p.bytes, f);
      if (f != nullptr) std::fclose(f);
      to += p.bytes;
    }
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(got);
    benchmark::ClobberMemory();
    state.PauseTiming();
    munmap(buf, bytes);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The benchmark program's main: runs the benchmarks, then removes the files they made and
// the folders that held them.
inline int run_and_remove(int argc, char** argv, const std::vector<std::string>& made_files) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& f : made_files) {
    std::remove(f.c_str());
    rmdir(f.substr(0, f.rfind('/')).c_str());
  }
  return 0;
}

// The same for benchmarks of code that prints progress lines on the standard output (the
// time changes' "==>Time" lines): the report goes to the original output, the server's
// lines go nowhere.
inline int run_quietly_and_remove(int argc, char** argv, const std::vector<std::string>& made_files) {
  const int report_fd = dup(1);
  if (report_fd < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter console(benchmark::ConsoleReporter::OO_None);
  console.SetOutputStream(&report);
  console.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  for (const std::string& f : made_files) {
    std::remove(f.c_str());
    rmdir(f.substr(0, f.rfind('/')).c_str());
  }
  return 0;
}

}  // namespace varnix::bench
