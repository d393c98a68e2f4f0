// Measured particle data for the tests: measured geometry files in ASCII (fixed columns,
// with the padding and line ends a writer may leave), C binary and Fortran binary in either
// byte order, measured variable files, measured results files, and a fixture that stands
// the server where "read meas" finds it (a data directory, the start-up time sets, every
// part following the time).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/measured_matching.h"
#include "server/native/measured_part.h"
#include "server/native/measured_results.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"
#include "tests/support/variable_fixture.h"

namespace varnix::test {

struct Particle {
  int id;
  float x, y, z;
};

struct MeasuredFileOptions {
  std::string pad;                             // characters after column 44 of every particle line
  bool last_line_end = true;                   // the last particle line ends with its line end
  std::string label = "particle coordinates";  // line or record 3
  bool foreign = false;                        // binary values in the other byte order
  bool crlf = false;                           // ASCII lines end in CR LF
  bool kind_record = true;                     // binary: "C Binary" / "Fortran Binary" first
};

inline std::string measured_geometry(FileForm form, const std::vector<Particle>& ps,
                                     const MeasuredFileOptions& o = {}) {
  if (form != FileForm::Ascii) {
    FixtureWriter w(form, o.foreign);
    if (o.kind_record) w.string80(form == FileForm::CBinary ? "C Binary" : "Fortran Binary");
    w.string80("measured particles").string80(o.label);
    std::vector<int32_t> ids;
    std::vector<float> xyz;
    for (const Particle& p : ps) {
      ids.push_back(p.id);
      xyz.insert(xyz.end(), {p.x, p.y, p.z});
    }
    w.ints({static_cast<int32_t>(ps.size())});
    if (!ps.empty()) w.ints(ids).floats(xyz);
    return w.bytes();
  }
  const std::string eol = o.crlf ? "\r\n" : "\n";
  char count[16];
  std::snprintf(count, sizeof count, "%8d", static_cast<int>(ps.size()));
  std::string s = "measured particles" + eol + o.label + eol + count + eol;
  for (size_t i = 0; i < ps.size(); ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%8d%12.5e%12.5e%12.5e", ps[i].id, static_cast<double>(ps[i].x),
                  static_cast<double>(ps[i].y), static_cast<double>(ps[i].z));
    s += line + o.pad;
    if (i + 1 < ps.size() || o.last_line_end) s += eol;
  }
  return s;
}

// Single-file transient measured geometry: the kind record once, then each step's data
// between its "BEGIN TIME STEP" and "END TIME STEP" markers.
// A marker line of single-file transient data, or its string record in binary.
inline std::string step_marker(FileForm form, const char* text) {
  if (form == FileForm::Ascii) return std::string(text) + "\n";
  FixtureWriter w(form);
  w.string80(text);
  return w.bytes();
}

inline std::string measured_series(FileForm form, const std::vector<std::vector<Particle>>& steps) {
  std::string s;
  if (form != FileForm::Ascii) {
    FixtureWriter w(form);
    w.string80(form == FileForm::CBinary ? "C Binary" : "Fortran Binary");
    s = w.bytes();
  }
  MeasuredFileOptions body;
  body.kind_record = false;
  for (const std::vector<Particle>& ps : steps)
    s += step_marker(form, "BEGIN TIME STEP") + measured_geometry(form, ps, body) + step_marker(form, "END TIME STEP");
  return s;
}

// A measured variable file of one step: its description, then the values of the step's
// particles in file order (one per particle for a scalar, x, y, z for a vector).
inline std::string measured_values(FileForm form, const std::vector<float>& values, bool foreign = false) {
  FixtureWriter w(form, foreign);
  w.string80("measured values").floats(values);
  return w.bytes();
}

// Single-file transient values of a measured variable: each step's file between markers
// (a variable file has no kind record).
inline std::string values_series(FileForm form, const std::vector<std::vector<float>>& steps) {
  std::string s;
  for (const std::vector<float>& v : steps)
    s += step_marker(form, "BEGIN TIME STEP") + measured_values(form, v) + step_marker(form, "END TIME STEP");
  return s;
}

// The particles ids[k] at (base + k, 2 (base + k), -id), so that every position says which
// file it came from.
inline std::vector<Particle> particles(const std::vector<int>& ids, float base) {
  std::vector<Particle> ps;
  for (size_t k = 0; k < ids.size(); ++k) {
    const float x = base + static_cast<float>(k);
    ps.push_back({ids[k], x, 2.0f * x, -static_cast<float>(ids[k])});
  }
  return ps;
}

// A server as after start-up and "set file path" of a data type that is not a case file,
// with the model geometry's one-step time set at 0.
class MeasuredCase : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    swap_bytes = 0;  // fixtures are written in this host's byte order
    select_data_type(DATA_TYPE_VARNIX5);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[0], TSET_DATA), 0);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[1], TSET_DATA), 0);
    set_all_parts_active();
    char path[PATH_CAP];
    std::snprintf(path, sizeof path, "%s", dir.path().c_str());
    get_set_data_dir(path, 1);
  }
  void TearDown() override { reset_all_state(); }

  // A results file of the given geometry pattern, times (start 0, increment 1) and
  // variable lines; the counts line's change flag as given.
  std::string results(const std::string& pattern, const std::vector<std::string>& times,
                      const std::vector<std::string>& scalars = {}, const std::vector<std::string>& vectors = {},
                      int flag = 1) {
    std::string s = "# measured particles\n# of the test\n";
    s += std::to_string(scalars.size()) + " " + std::to_string(vectors.size()) + " " + std::to_string(flag) + "\n";
    s += std::to_string(times.size()) + "\n";
    for (const std::string& t : times) s += t + " ";
    s += "\n";
    if (times.size() > 1) s += "0 1\n";
    s += pattern + "\n";
    for (const std::string& v : scalars) s += v + "\n";
    for (const std::string& v : vectors) s += v + "\n";
    return s;
  }

  // Reads the results file as "read meas" does, then sets the spans up as "get time steps".
  int read_meas(const std::string& text, const std::string& name = "m.res") {
    dir.put(name, text);
    error_state = 0;  // as the dispatcher leaves it after each command
    const int r = read_measured_file(name.c_str());
    if (r == 0 && init_tset_spans() != 0) return -99;
    return r;
  }

  // A case whose measured particles (all.mgeo) and measured scalar "size" (all.scl) keep
  // both their steps, at times 0 and 1, in one file each of file set 1; the particles
  // keep their order over time. The case read's status.
  int single_file_case(FileForm form, const std::vector<std::vector<Particle>>& particles,
                       const std::vector<std::vector<float>>& sizes) {
    select_data_type(DATA_TYPE_CASE);
    dir.put("g.geo", "model\nof the test\nnode id assign\nelement id assign\n");
    dir.put("all.mgeo", measured_series(form, particles));
    dir.put("all.scl", values_series(form, sizes));
    dir.put("p.case",
            "FORMAT\ntype: varnix\nGEOMETRY\nmodel: g.geo\nmeasured: 1 1 all.mgeo change_coords_only\n"
            "VARIABLE\nscalar per measured node: 1 1 size all.scl\n"
            "TIME\ntime set: 1\nnumber of steps: 2\nfilename start number: 0\nfilename increment: 1\n"
            "time values: 0 1\nFILE\nfile set: 1\nnumber of steps: 2\n");
    error_state = 0;
    const int r = readvarnix_casefile("p.case");
    if (r == 1 && init_tset_spans() != 0) return -99;
    return r;
  }

  // Steps of measured geometry m<k>.mgeo (k from 0).
  void steps(FileForm form, const std::vector<std::vector<Particle>>& files, const MeasuredFileOptions& o = {}) {
    for (size_t k = 0; k < files.size(); ++k)
      dir.put("m" + std::to_string(k) + ".mgeo", measured_geometry(form, files[k], o));
  }

  // Moves to the time and runs a rebuild as an update does (error number cleared first).
  int rebuild_at(float t) {
    error_state = 0;
    set_active_time_backside(t);
    const int slot = measured_part_slot_now();
    return slot < 0 ? -99 : create_measured_part(slot, 1);
  }

  PART& part() { return *part_at(measured_part_slot_now()); }

  // Node i's id (when ids are kept) and position.
  std::vector<Particle> nodes() {
    std::vector<Particle> out;
    PART& p = part();
    for (int i = 1; i <= p.nnode; ++i) {
      const int id = p.nodeid.empty() ? 0 : p.nodeid[static_cast<size_t>(i)];
      out.push_back({id, (*p.coords)[0][static_cast<size_t>(i)], (*p.coords)[1][static_cast<size_t>(i)],
                     (*p.coords)[2][static_cast<size_t>(i)]});
    }
    return out;
  }

  // The index of the variable of that name, -1 for none.
  int var_named(const char* name) {
    for (int v = 1; v <= Vsum.numvars; ++v)
      if (var_entry(v) != nullptr && std::string(var_entry(v)->name) == name) return v;
    return -1;
  }

  TempDir dir;
};

inline bool operator==(const Particle& a, const Particle& b) {
  return a.id == b.id && a.x == b.x && a.y == b.y && a.z == b.z;
}
inline std::ostream& operator<<(std::ostream& o, const Particle& p) {
  return o << "(" << p.id << ": " << p.x << " " << p.y << " " << p.z << ")";
}

}  // namespace varnix::test
