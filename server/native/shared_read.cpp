#include "server/native/shared_read.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "server/core/platform_memory.h"
#include "server/native/data_files.h"
#include "server/store/option_values.h"

namespace varnix {

namespace {

// A piece of about 256 KiB stays in a processor's own cache between its read and its use.
constexpr size_t kPieceBytes = size_t{1} << 18;
// Below this a run is read on the caller alone: starting helpers costs more than it saves.
constexpr size_t kSharedBytes = size_t{1} << 20;

// The whole of [at, at + bytes) of the file into dst; false on a short file or an error.
bool read_at(int fd, unsigned char* dst, size_t bytes, long at) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, dst, bytes, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    bytes -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

}  // namespace

unsigned shared_read_shares(long count, size_t unit) {
  if (count <= 0 || static_cast<size_t>(count) * unit < kSharedBytes) return 1;
  return plat_worker_count();
}

int read_units_shared(std::FILE* stream, long offset, size_t unit, long count, const SharedPlace& place,
                      const SharedUse& use, long row) {
  const SharedRun run{stream, offset, place};
  return read_runs_shared(&run, 1, unit, count, use, row);
}

int read_runs_shared(const SharedRun* runs, int nruns, size_t unit, long count, const SharedUse& use, long row) {
  if (count <= 0 || nruns < 1) return 0;
  // What the streams hold in their buffers is of no concern: every share reads the files
  // at its own offsets, and each stream is put past its run afterwards.
  std::vector<int> fds(static_cast<size_t>(nruns));
  for (int q = 0; q < nruns; ++q) {
    std::fflush(runs[q].stream);
    fds[static_cast<size_t>(q)] = fileno(runs[q].stream);
  }
  const bool reverse = swap_bytes != 0;
  const unsigned shares = shared_read_shares(count, unit);
  const long piece = std::max<long>(1, static_cast<long>(kPieceBytes / unit));
  // Pieces are handed out one at a time to whichever share asks next, so that a helper
  // that starts late (a busy machine) leaves its part to the others instead of holding
  // up the whole read. Piece i is piece i % per_row of row i / per_row.
  const long row_len = row > 0 ? row : count;
  const long per_row = (row_len + piece - 1) / piece;
  const long pieces = ((count + row_len - 1) / row_len) * per_row;
  std::atomic<long> next{0};
  std::atomic<bool> short_file{false};
  plat_run_shares(shares, [&](unsigned s) {
    for (long i = next.fetch_add(1); i < pieces && !short_file.load(std::memory_order_relaxed); i = next.fetch_add(1)) {
      const long first = (i / per_row) * row_len + (i % per_row) * piece;
      const long k = std::min({piece, row_len - (i % per_row) * piece, count - first});
      if (k <= 0) continue;
      for (int q = 0; q < nruns; ++q) {
        auto* dst = static_cast<unsigned char*>(runs[q].place(s, first, k));
        if (!read_at(fds[static_cast<size_t>(q)], dst, static_cast<size_t>(k) * unit,
                     runs[q].offset + first * static_cast<long>(unit))) {
          short_file.store(true);
          return;
        }
        if (reverse) reverse_words(dst, static_cast<size_t>(k) * unit / 4);
      }
      use(s, first, k);
    }
  });
  int status = short_file.load() ? 3 : 0;
  for (int q = 0; q < nruns; ++q)
    if (en_fseek(runs[q].stream, runs[q].offset + count * static_cast<long>(unit), SEEK_SET) != 0) status = 3;
  return status;
}

}  // namespace varnix
