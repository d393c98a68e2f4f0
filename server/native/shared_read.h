// Reading one long run of 4-byte values from a binary data file with the helper threads:
// the run is cut into pieces that the shares take in turn, each piece read (and
// byte-reversed) and then handled by its share while it is still in cache.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

namespace varnix {

// Where the k units from unit `first` of the run go (share `share` reads them).
using SharedPlace = std::function<void*(unsigned share, long first, long k)>;
// Runs on the share's thread once those k units stand there.
using SharedUse = std::function<void(unsigned share, long first, long k)>;

// The number of shares read_units_shared splits a run of `count` units into (1 for a run
// too short to gain from helpers).
unsigned shared_read_shares(long count, size_t unit);
// Reads `count` units of `unit` bytes (a multiple of 4) starting at byte `offset` of the
// stream's file, each 4-byte word reversed when "swapbytes" is set. Piece by piece, place
// says where the units go and use handles them; with `row` above 0 no piece crosses a
// multiple of `row` units (so that rows of that length can go to separate arrays). The
// stream's position is left just past the run. 0, or 3 when the file is shorter than the
// run.
int read_units_shared(std::FILE* stream, long offset, size_t unit, long count, const SharedPlace& place,
                      const SharedUse& use, long row = 0);
// One of several runs of the same length read side by side: its stream, where the run
// starts and where its pieces go.
struct SharedRun {
  std::FILE* stream;
  long offset;
  SharedPlace place;
};
// The same over nruns runs of `count` units each: piece i of every run is read by the same
// share, run after run, before use(share, first, k) runs. Every stream is left just past
// its run; 0, or 3 when a file is shorter than its run.
int read_runs_shared(const SharedRun* runs, int nruns, size_t unit, long count, const SharedUse& use, long row = 0);

}  // namespace varnix
