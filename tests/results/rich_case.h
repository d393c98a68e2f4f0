// A small Cobalt case with every kind of value the case writer saves, for its tests.
#pragma once

#include <string>
#include <vector>

#include "tests/native/measured_fixture.h"
#include "tests/support/fixture_writer.h"

namespace varnix::test {

// Three steps at 0, 1, 2 whose x moves by the step: part 1 (ids given) a quad4 and a tria3
// over five nodes, part 2 an iblanked 3 x 2 x 1 block, measured particles 5 and 9; a
// per-node scalar, a per-element vector, a symmetric tensor per node, a complex scalar per
// node, a constant per case, a constant per step and a measured scalar. Every value has
// at most six digits, so ASCII files carry it exactly too.

inline std::string rich_geometry(FileForm form, int k, bool block = true) {
  FixtureWriter w(form);
  const bool bin = w.binary();
  const float s = static_cast<float>(k);
  auto count = [&](int n) { w.ints({n}, 10, 1); };
  if (bin) w.string80("C Binary");
  w.string80("rich").string80("cobalt").string80("node id given").string80("element id given");
  w.string80("part");
  count(1);
  w.string80("quad and tria");
  w.string80("coordinates");
  count(5);
  w.ints({11, 12, 13, 14, 15}, 10, 1);
  w.floats({0 + s, 1 + s, 1 + s, 0 + s, 2 + s}, 1).floats({0, 0, 1, 1, 0.5f}, 1).floats({0, 0, 0, 0, 0}, 1);
  w.string80("quad4");
  count(1);
  w.ints({100}, 10, 1);
  w.ints({1, 2, 3, 4}, 10, 4);
  w.string80("tria3");
  count(1);
  w.ints({200}, 10, 1);
  w.ints({2, 5, 3}, 10, 3);
  if (!block) return w.bytes();
  w.string80("part");
  count(2);
  w.string80("blanked block");
  w.string80("block iblanked");
  if (bin) w.ints({3, 2, 1});
  else w.line("3 2 1");
  w.floats({0 + s, 1 + s, 2 + s, 0 + s, 1 + s, 2 + s}, 1).floats({5, 5, 5, 6, 6, 6}, 1).floats({1, 1, 1, 1, 1, 1}, 1);
  w.ints({1, 1, 1, 1, 0, 1}, 10, 1);
  return w.bytes();
}

// A Cobalt variable file: per part its sections, each with its values component-major.
struct RichSection {
  int part;
  const char* header;
  std::vector<float> values;
};
inline std::string rich_values(FileForm form, const char* desc, const std::vector<RichSection>& sections) {
  FixtureWriter w(form);
  w.string80(desc);
  int last = -1;
  for (const RichSection& s : sections) {
    if (s.part != last) w.string80("part").ints({s.part}, 10, 1);
    last = s.part;
    w.string80(s.header).floats(s.values, 1);
  }
  return w.bytes();
}

inline std::vector<float> ramp(int n, float from) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(from + static_cast<float>(i) * 0.5f);
  return v;
}

// The whole case into dir; without the block and the measured side on request.
inline void write_rich_case(const TempDir& dir, FileForm form, bool block = true, bool measured = true) {
  dir.put("r.case", std::string("FORMAT\ntype: varnix cobalt\nGEOMETRY\nmodel: 1 r*.geo change_coords_only\n") +
                        (measured ? "measured: 1 m*.mgeo\n" : "") +
                        "VARIABLE\nconstant per case: c0 5.5\nconstant per case: 1 inflow 10 20 30\n"
                        "scalar per node: 1 p p*.res\nvector per element: 1 vel v*.res\n"
                        "tensor symm per node: 1 sig t*.res\ncomplex scalar per node: 1 cp cr*.res ci*.res 2.5\n" +
                        (measured ? "scalar per measured node: 1 size s*.scl\n" : "") +
                        "TIME\ntime set: 1\nnumber of steps: 3\nfilename start number: 1\nfilename increment: 1\n"
                        "time values: 0 1 2\n");
  // Without the block its sections go too.
  auto values = [&](const char* desc, std::vector<RichSection> sections) {
    if (!block) std::erase_if(sections, [](const RichSection& s) { return s.part == 2; });
    return rich_values(form, desc, sections);
  };
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k + 1);
    const float b = 100.0f * static_cast<float>(k);
    dir.put("r" + n + ".geo", rich_geometry(form, k, block));
    dir.put("p" + n + ".res", values("p", {{1, "coordinates", ramp(5, b)}, {2, "block", ramp(6, b + 10)}}));
    dir.put(
        "v" + n + ".res",
        values("vel", {{1, "quad4", ramp(3, b + 20)}, {1, "tria3", ramp(3, b + 30)}, {2, "block", ramp(6, b + 40)}}));
    dir.put("t" + n + ".res", values("sig", {{1, "coordinates", ramp(30, b + 50)}, {2, "block", ramp(36, b + 70)}}));
    dir.put("cr" + n + ".res", values("cp r", {{1, "coordinates", ramp(5, b + 1)}, {2, "block", ramp(6, b + 2)}}));
    dir.put("ci" + n + ".res", values("cp i", {{1, "coordinates", ramp(5, b - 1)}, {2, "block", ramp(6, b - 2)}}));
    dir.put("m" + n + ".mgeo", measured_geometry(form, particles({5, 9}, 10.0f * static_cast<float>(k))));
    dir.put("s" + n + ".scl", measured_values(form, {b + 7, b + 8}));
  }
}

}  // namespace varnix::test
