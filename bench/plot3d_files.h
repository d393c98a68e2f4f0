// What the PLOT3D benchmarks share: big-endian words (this host is little-endian) of a
// file in one of the three forms (0 ASCII, 1 C binary, 2 Fortran binary with its record
// lengths), the one-zone grid of side^3 nodes they read, and its "read geom" and "create
// plot3d part" as the client sends them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/loopback.h"
#include "server/core/wire.h"
#include "server/native/geometry_read.h"
#include "server/readers/plot3d/plot3d_parts.h"
#include "server/store/part_table.h"

namespace varnix::bench {

class Plot3dWriter {
 public:
  Plot3dWriter(const std::string& path, int form) : f_(std::fopen(path.c_str(), "wb")), form_(form) {}
  ~Plot3dWriter() {
    if (f_ != nullptr) std::fclose(f_);
  }
  Plot3dWriter(const Plot3dWriter&) = delete;
  Plot3dWriter& operator=(const Plot3dWriter&) = delete;
  void length(uint32_t n) {
    if (form_ != 2) return;
    n = __builtin_bswap32(n);
    std::fwrite(&n, 4, 1, f_);
  }
  void ints(const std::vector<int32_t>& v) {
    if (form_ == 0) {
      for (int32_t x : v) std::fprintf(f_, " %d", x);
      std::fputc('\n', f_);
      return;
    }
    std::vector<uint32_t> w(v.size());
    for (size_t n = 0; n < v.size(); ++n) w[n] = __builtin_bswap32(static_cast<uint32_t>(v[n]));
    std::fwrite(w.data(), 4, w.size(), f_);
  }
  void reals(const std::vector<float>& v, bool dbl) {
    if (form_ == 0) {
      for (size_t n = 0; n < v.size(); ++n)
        std::fprintf(f_, n % 6 == 5 ? "%13.6e\n" : "%13.6e", static_cast<double>(v[n]));
      std::fputc('\n', f_);
      return;
    }
    if (dbl) {
      std::vector<uint64_t> w(v.size());
      for (size_t n = 0; n < v.size(); ++n) {
        const double d = v[n];
        std::memcpy(&w[n], &d, 8);
        w[n] = __builtin_bswap64(w[n]);
      }
      std::fwrite(w.data(), 8, w.size(), f_);
    } else {
      std::vector<uint32_t> w(v.size());
      for (size_t n = 0; n < v.size(); ++n) {
        std::memcpy(&w[n], &v[n], 4);
        w[n] = __builtin_bswap32(w[n]);
      }
      std::fwrite(w.data(), 4, w.size(), f_);
    }
  }

 private:
  std::FILE* f_;
  int form_;
};

// A grid of one side^3 zone without a zone count: node (i, j, k) at 0.01 (i, j, k) +
// (shift, 0, 0); with iblank values every 97th node blanked.
inline void write_plot3d_cube(const std::string& path, int form, int side, bool dbl, bool iblank, float shift = 0.0f) {
  const long nodes = static_cast<long>(side) * side * side;
  Plot3dWriter w(path, form);
  w.length(12);
  w.ints({side, side, side});
  w.length(12);
  const uint32_t record = static_cast<uint32_t>(nodes * 3 * (dbl ? 8 : 4) + (iblank ? nodes * 4 : 0));
  w.length(record);
  std::vector<float> c(static_cast<size_t>(nodes));
  for (int axis = 0; axis < 3; ++axis) {
    for (long n = 0; n < nodes; ++n) {
      const long i = n % side, j = (n / side) % side, k = n / (static_cast<long>(side) * side);
      c[static_cast<size_t>(n)] = 0.01f * static_cast<float>(axis == 0   ? i
                                                             : axis == 1 ? j
                                                                         : k) +
                                  (axis == 0 ? shift : 0.0f);
    }
    w.reals(c, dbl);
  }
  if (iblank) {
    std::vector<int32_t> b(static_cast<size_t>(nodes), 1);
    for (size_t n = 0; n < b.size(); n += 97) b[n] = 0;
    w.ints(b);
  }
  w.length(record);
}

// "read geom" of the side^3 grid (no zone count) and "create plot3d part" 1 of the whole
// zone with the iblank selection; false when the part does not hold every node.
inline bool plot3d_read_and_build(CommandLink& link, const std::string& name, int form, int side, bool iblank,
                                  int select) {
  const int p = link.peer;
  ccsstr(p, name.c_str(), static_cast<int>(name.size()));
  ccsint(p, 0);
  const int flags[4] = {iblank ? 1 : 0, 0, form, 2};
  ccsiar(p, flags, 4);
  read_geom();
  link.drain();
  const int ranges[9] = {1, side, 1, 1, side, 1, 1, side, 1};
  const int zones[1] = {1};
  ccsint(p, 1);
  ccsiar(p, ranges, 9);
  ccsint(p, 1);
  ccsiar(p, zones, 1);
  ccsint(p, select);
  create_plot3d_part();
  link.drain();
  const PART* part = part_at(part_slot(1));
  return part != nullptr && part->nnode == static_cast<long>(side) * side * side;
}

}  // namespace varnix::bench
