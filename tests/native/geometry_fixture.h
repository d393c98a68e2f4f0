// A small edition 6 geometry in every file form: six nodes with ids 101..106, part 10 with
// two tria3 sections, part 20 (no description) with one quad4, part 30 an iblanked
// 7 x 1 x 1 block. Shared by the geometry tests.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"

namespace varnix::test {

struct GeomForm {
  const char* name;
  FileForm form;
  bool foreign;  // big-endian file on this host
  bool crlf;
};

inline const GeomForm kGeomForms[] = {
    {"AsciiLf", FileForm::Ascii, false, false},
    {"AsciiCrLf", FileForm::Ascii, false, true},
    {"CBinaryBigEndian", FileForm::CBinary, true, false},
    {"CBinaryLittleEndian", FileForm::CBinary, false, false},
    {"FortranBigEndian", FileForm::FortranBinary, true, false},
};

struct GeomOptions {
  int block_i = 7;                // nodes along the block's i axis
  int block_j = 1, block_k = 1;   // and along j and k
  std::vector<int> block_iblank;  // the block's iblank values, node by node; empty: kBlockIblank repeated
  int missing_id = 0;             // when not 0, part 20 names this node id
  int label20 = 20;               // part number of the second part
  bool with_block = true;
  float shift = 0.0f;              // added to every x coordinate
  const char* node_ids = "given";  // the node id option: "given" or "ignore"
  bool extra_tria = false;         // part 10's second section gets a second element
};

inline const float kNodeXyz[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0.5f}, {2, 1, 0.5f}};
inline const int kBlockIblank[9] = {1, 1, 0, 0, 1, 1, 1, 1, 1};

inline std::string geometry_bytes(const GeomForm& gf, const GeomOptions& o = {}) {
  FixtureWriter w(gf.form, gf.foreign, gf.crlf);
  const bool bin = w.binary();
  const std::string eol = gf.crlf ? "\r\n" : "\n";
  if (gf.form == FileForm::CBinary) w.string80("C Binary");
  if (gf.form == FileForm::FortranBinary) w.string80("Fortran Binary");
  w.string80("test geometry");
  w.string80("second line");
  w.string80(std::string("node id ") + o.node_ids);
  w.string80("element id given");
  w.string80("coordinates");
  w.ints({6});
  char buf[128];
  if (bin) {
    w.ints({101, 102, 103, 104, 105, 106});
    std::vector<float> xyz;
    for (auto& n : kNodeXyz) xyz.insert(xyz.end(), {n[0] + o.shift, n[1], n[2]});
    w.floats(xyz);
  } else {
    for (int i = 0; i < 6; ++i) {
      std::snprintf(buf, sizeof buf, "%8d%12.5e%12.5e%12.5e", 101 + i, kNodeXyz[i][0] + o.shift, kNodeXyz[i][1],
                    kNodeXyz[i][2]);
      w.line(buf);
    }
  }
  auto section = [&](const char* key, std::vector<int> ids, std::vector<std::vector<int>> elems) {
    w.string80(key);
    w.ints({static_cast<int>(ids.size())});
    if (bin) {
      w.ints(ids);
      std::vector<int> flat;
      for (auto& e : elems) flat.insert(flat.end(), e.begin(), e.end());
      w.ints(flat);
    } else {
      for (size_t m = 0; m < ids.size(); ++m) {
        std::string l;
        std::snprintf(buf, sizeof buf, "%8d", ids[m]);
        l += buf;
        for (int v : elems[m]) {
          std::snprintf(buf, sizeof buf, "%8d", v);
          l += buf;
        }
        w.line(l);
      }
    }
  };
  w.string80("part 10");
  w.string80("first part");
  section("tria3", {1, 2}, {{101, 102, 103}, {102, 104, 103}});
  if (o.extra_tria) section("tria3", {3, 4}, {{102, 105, 104}, {104, 105, 106}});
  else section("tria3", {3}, {{102, 105, 104}});
  w.string80("part " + std::to_string(o.label20));
  w.string80("");
  section("quad4", {7}, {{104, 105, 106, o.missing_id ? o.missing_id : 103}});
  if (o.with_block) {
    const int n = o.block_i * o.block_j * o.block_k;
    w.string80("part 30");
    w.string80("block part");
    w.string80("block iblanked");
    w.ints({o.block_i, o.block_j, o.block_k});
    std::vector<float> x, y, z;
    for (int k = 0; k < o.block_k; ++k)
      for (int j = 0; j < o.block_j; ++j)
        for (int i = 0; i < o.block_i; ++i) {
          x.push_back(static_cast<float>(i) + o.shift);
          y.push_back(5.0f + static_cast<float>(j));
          z.push_back(static_cast<float>(k));
        }
    if (bin) {
      std::vector<float> all = x;
      all.insert(all.end(), y.begin(), y.end());
      all.insert(all.end(), z.begin(), z.end());
      w.floats(all);
    } else {
      w.floats(x).floats(y).floats(z);
    }
    std::vector<int> ib;
    for (int i = 0; i < n; ++i)
      ib.push_back(o.block_iblank.empty() ? kBlockIblank[i % 9] : o.block_iblank[static_cast<size_t>(i)]);
    w.ints(ib, 8, 10);
  }
  (void)eol;
  return w.bytes();
}

// Puts the server in the state a case file of data type 10 leaves: the geometry's time
// set with one step at time 0, the file kind and byte order of the form, part numbers free.
inline void prepare_case_state(const GeomForm& gf, const std::string& dir) {
  std::snprintf(data_dir, PATH_CAP, "%s", dir.c_str());
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  alloc_sim_times(1, 1);
  tset_of(1)->nsteps = 1;
  tset_of(1)->sim_times[0] = 0.0f;
  set_active_time_backside(0.0f);
  data_type = 10;
  BinC = gf.form == FileForm::Ascii ? ASCII_FILE : gf.form == FileForm::CBinary ? CBIN : FORTRANBIN;
  swap_bytes = gf.foreign ? 1 : 0;
  for (int& u : used_part_numbers) u = -1;
}

struct BuildReply {
  std::vector<int> numbers, labels;
  int status = -99;
};

// Sends one "create varnix parts" request (1-based ranges, as the client sends them),
// runs the handler and reads its reply.
inline BuildReply create_parts(LinkPair& lp, const std::vector<int>& parts, bool blocks = false,
                               const std::vector<std::vector<int>>& ranges = {}, const std::vector<int>& choice = {}) {
  const int c = lp.peer();
  ccsint(c, static_cast<int>(parts.size()));
  ccsint(c, blocks ? 1 : 0);
  ccsiar(c, parts.data(), static_cast<int>(parts.size()));
  for (size_t b = 0; blocks && b < parts.size(); ++b) {
    ccsiar(c, ranges[b].data(), static_cast<int>(ranges[b].size()));
    ccsint(c, choice[b]);
  }
  varnix_part_builder();
  BuildReply r;
  int n = 0;
  if (ccrint(c, 1, &n) < 0) return r;
  if (n > 0) {
    r.numbers.assign(static_cast<size_t>(n), 0);
    r.labels.assign(static_cast<size_t>(n), 0);
    int got = 0;
    ccriar(c, 1, r.numbers.data(), n, &got);
    ccriar(c, 1, r.labels.data(), n, &got);
  }
  ccrint(c, 1, &r.status);
  return r;
}

// Edition 6 geometries over a list of n nodes (node i at (i, 2i, 3i), or the given
// x, y, z triples; ids assigned), with parts of any sections.
struct LineGeometry {
  struct Section {
    const char* type;
    int nodes;
    std::vector<int> flat;
  };
  LineGeometry(const GeomForm& gf, int n, std::vector<float> xyz = {}) : w(gf.form, gf.foreign, gf.crlf) {
    if (gf.form == FileForm::CBinary) w.string80("C Binary");
    if (gf.form == FileForm::FortranBinary) w.string80("Fortran Binary");
    w.string80("line of nodes");
    w.string80("parts over the line");
    w.string80("node id assign");
    w.string80("element id assign");
    w.string80("coordinates");
    w.ints({n});
    if (xyz.empty())
      for (int i = 1; i <= n; ++i) xyz.insert(xyz.end(), {float(i), float(2 * i), float(3 * i)});
    if (w.binary()) {
      w.floats(xyz);
    } else {
      char buf[64];
      for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%12.5e%12.5e%12.5e", xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        w.line(buf);
      }
    }
  }
  void part(int label, const std::vector<Section>& sections) {
    w.string80("part " + std::to_string(label));
    w.string80("part " + std::to_string(label));
    for (const Section& sec : sections) {
      w.string80(sec.type);
      w.ints({static_cast<int>(sec.flat.size()) / sec.nodes});
      if (w.binary()) {
        w.ints(sec.flat);
      } else {
        for (size_t e = 0; e < sec.flat.size(); e += static_cast<size_t>(sec.nodes))
          w.ints(std::vector<int>(sec.flat.begin() + static_cast<long>(e),
                                  sec.flat.begin() + static_cast<long>(e) + sec.nodes),
                 8, sec.nodes);
      }
    }
  }
  FixtureWriter w;
};

// The scripted client's lines that read the fixture's geometry as "read geom" of a case
// (the geometry named `name`, its change flag `change`), checking every reply, make part
// numbers 1..99 free, build parts 10 and 20, build block 30 with the request `block`
// (count, kind, list, nine 1-based range values, node choice), and stop the build.
inline void add_fixture_build_lines(const std::function<void(const std::string&)>& add, const std::string& name,
                                    int change, const std::vector<int>& block) {
  add("cmd read geom");
  add("str " + name);
  add("int 0");
  add("expect int 0");  // accepted
  add("expect int 0");  // summary status
  add("expect int 0");  // highest part number below 5000
  add("expect int 2");  // unstructured parts
  add("expect int 1");  // structured parts
  add("expect int 31");
  add("expect int 31");  // the array's count, then its entries
  for (int p = 0; p <= 30; ++p) add("expect int " + std::to_string(p == 10 ? 1 : p == 20 ? 2 : p == 30 ? 3 : 0));
  struct Rec {
    int label;
    const char* desc;
    int kind;
    int counts[15];
    int iblank_class;
  } recs[] = {
      {10, "first part", 0, {0, 0, 0, 3}, 3},
      {20, "Part 2", 0, {0, 0, 0, 0, 0, 1}, 3},
      {30, "block part", 2, {7, 1, 1}, 2},
  };
  for (const Rec& r : recs) {
    add("expect int " + std::to_string(r.label));
    add(std::string("expect str ") + r.desc);
    add("expect int " + std::to_string(r.kind));
    add("expect int 15");
    for (int c : r.counts) add("expect int " + std::to_string(c));
    add("expect int " + std::to_string(r.iblank_class));
  }
  add("expect int 0");  // no match file
  add("expect int " + std::to_string(change));
  add("expect int 2");  // node ids given
  add("expect int 2");  // element ids given
  add("expect int 0");  // result
  // Part numbers 1..99 are free to take (until the client sends a table, none is).
  add("cmd use part numbers");
  add("int 100");
  for (int p = 0; p < 100; ++p) add("int -1");
  add("cmd create varnix parts");
  for (int v : {2, 0, 2, 10, 20}) add("int " + std::to_string(v));
  for (int v : {2, 2, 10, 20, 2, 10, 20, 0}) add("expect int " + std::to_string(v));
  add("cmd create varnix parts");
  for (int v : block) add("int " + std::to_string(v));
  for (int v : {1, 1, 30, 1, 30, 0}) add("expect int " + std::to_string(v));
  add("cmd stop varnix parts");
}

}  // namespace varnix::test
