// The writers of movie files and of Pelko 4 files in their three forms (ASCII with either
// line end, C binary and Fortran binary records in either byte order), from one model.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fixed_column_writer.h"

namespace varnix::test {

using Xyz = std::array<double, 3>;

// A node list, or a face list, with its last entry negated.
inline std::vector<long> terminated(const std::vector<std::vector<int>>& lists) {
  std::vector<long> flat;
  for (const auto& l : lists)
    for (size_t i = 0; i < l.size(); ++i) flat.push_back(i + 1 == l.size() ? -static_cast<long>(l[i]) : l[i]);
  return flat;
}

inline void int_fields(FixedColumnWriter& w, const std::vector<long>& v) {
  std::string l;
  for (size_t i = 0; i < v.size(); ++i) {
    l += FixedColumnWriter::integer(v[i], 8);
    if ((i + 1) % 10 == 0 || i + 1 == v.size()) {
      w.line(l);
      l.clear();
    }
  }
}

inline void node_rows(FixedColumnWriter& w, const std::vector<Xyz>& nodes) {
  std::string l;
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (double c : nodes[i]) l += FixedColumnWriter::real(c, 12);
    if (i % 2 == 1 || i + 1 == nodes.size()) {
      w.line(l);
      l.clear();
    }
  }
}

// ---- Movie -------------------------------------------------------------------------------

struct MovieModel {
  std::vector<std::array<int, 2>> parts;  // first and last element of each part
  std::vector<Xyz> nodes;
  std::vector<std::vector<int>> elements;  // 1-based node lists
  // Counts written in the header in place of the model's own, when not empty: P N E L.
  std::vector<long> header;
};

inline std::string movie_file(const MovieModel& m, bool crlf = false) {
  FixedColumnWriter w(crlf);
  const std::vector<long> conn = terminated(m.elements);
  std::vector<long> h = m.header;
  if (h.empty())
    h = {static_cast<long>(m.parts.size()), static_cast<long>(m.nodes.size()), static_cast<long>(m.elements.size()),
         static_cast<long>(conn.size())};
  w.line(std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]) + " " + std::to_string(h[3]));
  std::string limits;
  for (const auto& p : m.parts) limits += " " + std::to_string(p[0]) + " " + std::to_string(p[1]);
  w.line(limits);
  node_rows(w, m.nodes);
  int_fields(w, conn);
  return w.text();
}

// ---- Pelko 4 -----------------------------------------------------------------------------

struct Pelko4Model {
  bool marker = false;
  std::string desc[2] = {"  first line ", "second line"};
  std::vector<Xyz> nodes;
  std::vector<int> part_ids;               // one per polygon
  std::vector<std::vector<int>> polygons;  // 1-based node lists
  std::vector<std::vector<int>> solids;    // 1-based face (polygon) lists
  // Written in place of the lists when not empty (a hostile list).
  std::vector<long> poly_list, solid_list;
  // Counts written in place of the model's own, when not empty.
  std::vector<long> counts;

  std::vector<long> polygon_list() const { return poly_list.empty() ? terminated(polygons) : poly_list; }
  std::vector<long> solid_face_list() const { return solid_list.empty() ? terminated(solids) : solid_list; }
  std::vector<long> header() const {
    if (!counts.empty()) return counts;
    return {static_cast<long>(part_ids.size()), static_cast<long>(solids.size()), static_cast<long>(nodes.size()),
            static_cast<long>(polygon_list().size()), static_cast<long>(solid_face_list().size())};
  }
};

inline std::string pelko4_ascii(const Pelko4Model& m, bool crlf = false) {
  FixedColumnWriter w(crlf);
  if (m.marker) w.line("2d");
  w.line(m.desc[0]).line(m.desc[1]);
  std::string c;
  for (long v : m.header()) c += " " + std::to_string(v);
  w.line(c);
  node_rows(w, m.nodes);
  int_fields(w, std::vector<long>(m.part_ids.begin(), m.part_ids.end()));
  int_fields(w, m.polygon_list());
  if (!m.solids.empty() || !m.solid_list.empty()) int_fields(w, m.solid_face_list());
  return w.text();
}

// Binary values, written in the chosen byte order.
class BinaryOut {
 public:
  explicit BinaryOut(bool big_endian) : big_(big_endian) {}
  void word(uint32_t w) {
    if (big_) w = __builtin_bswap32(w);
    bytes_.append(reinterpret_cast<const char*>(&w), 4);
  }
  void i32(long v) { word(static_cast<uint32_t>(static_cast<int32_t>(v))); }
  void f32(double v) {
    const float f = static_cast<float>(v);
    uint32_t w;
    std::memcpy(&w, &f, 4);
    word(w);
  }
  void text80(const std::string& s) { bytes_ += FixedColumnWriter::padded(s, 80); }
  void raw(const std::string& s) { bytes_ += s; }
  const std::string& bytes() const { return bytes_; }

 private:
  bool big_;
  std::string bytes_;
};

// C binary (fortran false) or Fortran records (fortran true), in either byte order.
inline std::string pelko4_binary(const Pelko4Model& m, bool fortran, bool big_endian) {
  BinaryOut o(big_endian);
  auto record = [&](long bytes, auto&& body) {
    if (fortran) o.i32(bytes);
    body();
    if (fortran) o.i32(bytes);
  };
  if (m.marker) record(80, [&] { o.text80("2d"); });
  record(160, [&] {
    o.text80(m.desc[0]);
    o.text80(m.desc[1]);
  });
  const std::vector<long> h = m.header();
  record(20, [&] {
    for (long v : h) o.i32(v);
  });
  record(12 * static_cast<long>(m.nodes.size()), [&] {
    for (const Xyz& n : m.nodes)
      for (double c : n) o.f32(c);
  });
  auto ints = [&](const std::vector<long>& v) {
    record(4 * static_cast<long>(v.size()), [&] {
      for (long x : v) o.i32(x);
    });
  };
  ints(std::vector<long>(m.part_ids.begin(), m.part_ids.end()));
  ints(m.polygon_list());
  if (!m.solids.empty() || !m.solid_list.empty()) ints(m.solid_face_list());
  return o.bytes();
}

}  // namespace varnix::test
