// What the benchmarks of the file readers share: a temporary folder for the files they
// generate, the C binary records they write, the floor they are measured against (a plain
// read of the same file in the same run, into memory taken as the server takes its
// arrays), and a main that removes the files afterwards.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/utils.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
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

// The state a native case's data set starts from before its case file is read: as
// reader_state gives it for data type 10 in this host's byte order, with files of kind
// binc (CBIN, ASCII_FILE) and every part number free.
inline void native_case_state(const std::string& dir, int binc) {
  reader_state(Model{dir, "", 0}, 10, 0);
  BinC = binc;
  for (int& u : used_part_numbers) u = -1;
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

// A run of bytes of a file: its path, where it starts and its length.
struct FilePiece {
  std::string path;
  long long at = 0;
  size_t bytes = 0;
};

// The whole of a file as one run.
inline FilePiece whole_file(const std::string& path) {
  return FilePiece{path, 0, static_cast<size_t>(file_bytes(path))};
}

// Memory for a floor to read into, taken as the server takes its arrays (ArrayAllocator:
// a large block mapped, with huge pages where the system grants them and its pages taken
// at once). A floor read into fresh 4 KB pages pays a page fault per 4 KB that the server
// never pays (a 280 MB read takes three times as long), so a ratio to it would measure the
// page size, not the reader. Empty when the memory cannot be had.
class FloorMemory {
 public:
  explicit FloorMemory(size_t bytes) : bytes_(bytes) {
    try {
      data_ = ArrayAllocator<char>().allocate(bytes_ > 0 ? bytes_ : 1);
    } catch (const std::bad_alloc&) {
      data_ = nullptr;
    }
  }
  FloorMemory(const FloorMemory&) = delete;
  FloorMemory& operator=(const FloorMemory&) = delete;
  ~FloorMemory() {
    if (data_ != nullptr) ArrayAllocator<char>().deallocate(data_, bytes_ > 0 ? bytes_ : 1);
  }
  char* data() const { return data_; }

 private:
  size_t bytes_;
  char* data_ = nullptr;
};

// Reads the runs one after another into `to`, each in one call; the bytes read.
inline size_t read_pieces(char* to, const std::vector<FilePiece>& pieces) {
  size_t got = 0;
  for (const FilePiece& p : pieces) {
    std::FILE* f = std::fopen(p.path.c_str(), "rb");
    if (f != nullptr && fseeko(f, static_cast<off_t>(p.at), SEEK_SET) == 0) got += std::fread(to, 1, p.bytes, f);
    if (f != nullptr) std::fclose(f);
    to += p.bytes;
  }
  benchmark::DoNotOptimize(to);
  benchmark::ClobberMemory();
  return got;
}

// Where a floor's memory comes from: taken afresh for every read (the taking timed, the
// release not), as a build fills the new arrays of a part; or taken once and read into
// again, as a step's values replace the last ones in arrays that a part keeps.
enum class Floor { fresh, kept };

// The floor: the runs (a grid file and one block of a results file, say) read end to end
// into one block of FloorMemory, in one call each.
inline void plain_read_pieces(benchmark::State& state, const std::vector<FilePiece>& pieces,
                              Floor floor = Floor::fresh) {
  size_t bytes = 0;
  for (const FilePiece& p : pieces) bytes += p.bytes;
  std::unique_ptr<FloorMemory> kept;
  if (floor == Floor::kept) kept = std::make_unique<FloorMemory>(bytes);
  for (auto _ : state) {
    std::unique_ptr<FloorMemory> fresh;
    if (floor == Floor::fresh) fresh = std::make_unique<FloorMemory>(bytes);
    char* to = (kept ? kept : fresh)->data();
    if (to == nullptr) {
      state.SkipWithError("no memory for the plain read");
      break;
    }
    benchmark::DoNotOptimize(read_pieces(to, pieces));
    state.PauseTiming();
    fresh.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The same floor for whole files, each read in one pass, as a program that loads the files
// first does.
inline void plain_read(benchmark::State& state, const std::vector<std::string>& paths, Floor floor = Floor::fresh) {
  std::vector<FilePiece> pieces;
  for (const std::string& p : paths) pieces.push_back(whole_file(p));
  plain_read_pieces(state, pieces, floor);
}
inline void plain_read(benchmark::State& state, const std::string& path, long) { plain_read(state, std::vector{path}); }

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
