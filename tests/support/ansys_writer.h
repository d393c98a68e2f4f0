// An encoder of ANSYS release 5 results files for tests and benchmarks, from the format's own
// description: records [L][type][data][L] at word positions (L the bytes of the type word
// and the data; type 0 for doubles, positive for ints), in either byte order, characters
// kept four to an int word in file order; and a writer of whole models (standard, results
// and geometry headers, element types, elements, nodes, the nodal equivalence table and the
// result sets with their solution headers, nodal solutions and element records). Header-only,
// so that a benchmark can generate large files with it without the test framework.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace varnix::test {

class AnsysEncoder {
 public:
  explicit AnsysEncoder(bool big = false) : big_(big) {}

  // Word position of the next record.
  int64_t position() const { return static_cast<int64_t>(out_.size() / 4); }
  bool big() const { return big_; }

  int64_t ints(const std::vector<int32_t>& v, int32_t type = 1) {
    const int64_t at = position();
    word(static_cast<uint32_t>(4 + 4 * v.size()));
    word(static_cast<uint32_t>(type));
    for (int32_t x : v) word(static_cast<uint32_t>(x));
    word(static_cast<uint32_t>(4 + 4 * v.size()));
    return at;
  }
  int64_t doubles(const std::vector<double>& v) {
    const int64_t at = position();
    word(static_cast<uint32_t>(4 + 8 * v.size()));
    word(0);
    for (double d : v) {
      uint64_t w;
      std::memcpy(&w, &d, 8);
      for (int k = 0; k < 8; ++k) out_.push_back(static_cast<char>(w >> (8 * (big_ ? 7 - k : k))));
    }
    word(static_cast<uint32_t>(4 + 8 * v.size()));
    return at;
  }
  // A record framed as given (for damaged files): the two lengths, the type word and the
  // data words.
  int64_t raw(int64_t lead, int32_t type, const std::vector<int32_t>& v, int64_t trail) {
    const int64_t at = position();
    word(static_cast<uint32_t>(lead));
    word(static_cast<uint32_t>(type));
    for (int32_t x : v) word(static_cast<uint32_t>(x));
    word(static_cast<uint32_t>(trail));
    return at;
  }
  // Data word k of the record at `record` (counted after its type word) becomes value.
  void patch(int64_t record, int k, int32_t value) { put_at(4 * (record + 2 + k), static_cast<uint32_t>(value)); }
  // The word at word position p of the file.
  void put_at_word(int64_t p, int32_t value) { put_at(4 * p, static_cast<uint32_t>(value)); }

  // The int word whose four bytes in the file are these characters (blank-padded).
  int32_t text_word(const std::string& four) const {
    unsigned char c[4] = {' ', ' ', ' ', ' '};
    for (size_t k = 0; k < 4 && k < four.size(); ++k) c[k] = static_cast<unsigned char>(four[k]);
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) w |= static_cast<uint32_t>(c[k]) << (8 * (big_ ? 3 - k : k));
    return static_cast<int32_t>(w);
  }
  // n words of text, blank-padded.
  std::vector<int32_t> text(const std::string& s, int n) const {
    std::vector<int32_t> w;
    for (int k = 0; k < n; ++k)
      w.push_back(text_word(4 * static_cast<size_t>(k) < s.size() ? s.substr(4 * static_cast<size_t>(k), 4) : ""));
    return w;
  }

  const std::string& bytes() const { return out_; }
  std::string& bytes() { return out_; }

 private:
  void word(uint32_t w) {
    for (int k = 0; k < 4; ++k) out_.push_back(static_cast<char>(w >> (8 * (big_ ? 3 - k : k))));
  }
  void put_at(int64_t byte, uint32_t w) {
    for (int k = 0; k < 4; ++k) out_[static_cast<size_t>(byte + k)] = static_cast<char>(w >> (8 * (big_ ? 3 - k : k)));
  }
  bool big_;
  std::string out_;
};

struct AnsysElementType {
  int ref = 1;
  int routine = 45;
  int nodes = 8;
  int stress_nodes = 8;
  bool absent = false;  // its entry of the element type index is 0
};

struct AnsysElement {
  int material = 1;
  int type = 1;  // reference number
  int number = 0;
  std::vector<int32_t> nodes;
  bool absent = false;  // its entry of the element index is 0
  int cut = 0;          // words left off the end of its record
};

struct AnsysNode {
  double number = 0;  // a double, as the node record holds it
  double x = 0, y = 0, z = 0;
  double angles[3] = {0, 0, 0};
};

// One record kind of an element in a set: its values, or (zeros above 0) a pointer entry
// saying that many values are all 0.
struct AnsysKindRecord {
  int kind = 3;
  std::vector<double> values;
  int zeros = 0;
};
struct AnsysElementResults {
  int element = 0;  // 0-based in the element index
  std::vector<AnsysKindRecord> records;
};

struct AnsysSet {
  double time = 0;
  std::vector<int32_t> dofs;        // DOF number per position of the nodal records
  std::vector<std::string> labels;  // when given, a label record holds the numbers and these labels
  std::vector<int32_t> extra_dofs;  // extra DOFs (numbered word + 32) with their labels
  std::vector<std::string> extra_labels;
  std::vector<double> nodal;  // result nodes x DOFs values; empty: no nodal solution
  bool element_solution = false;
  std::vector<AnsysElementResults> elements;
  std::string title = "Set title";
  bool absent = false;  // its data-set index entry is 0
};

struct AnsysModel {
  std::string release = " 5.5";
  int kind = 12;
  std::string machine = "MACHINE", job = "JOBNAME", user = "tester", title = "Main title", subtitle = "Subtitle";
  int max_node = 0;        // results header word 1; 0: the largest node number
  int dofs_per_node = -1;  // results header word 4; -1: the most DOFs of a set
  std::vector<AnsysElementType> types;
  std::vector<AnsysElement> elements;
  std::vector<AnsysNode> nodes;
  std::vector<int32_t> equiv;  // the nodal equivalence table; empty: the node numbers in order
  std::vector<AnsysSet> sets;
  bool relative() const { return std::atof(release.c_str()) > 5.49; }
};

// Where the writer put the records a damaged-file test changes.
struct AnsysLayout {
  int64_t results_header = 0, geometry_header = 0, type_index = 0, element_index = 0, node_record = 0, equiv = 0,
          ds_index = 0, times = 0;
  std::vector<int64_t> element_records;  // by element, -1 for an absent one
  std::vector<int64_t> set_headers;
};

inline AnsysEncoder write_ansys_model(const AnsysModel& m, bool big, AnsysLayout* layout = nullptr) {
  AnsysEncoder e(big);
  AnsysLayout lay;
  std::vector<int32_t> head(100, 0);
  head[0] = m.kind;
  auto put_text = [&](std::vector<int32_t>& w, int first, const std::string& s, int n) {
    const std::vector<int32_t> t = e.text(s, n);
    for (int k = 0; k < n; ++k) w[static_cast<size_t>(first + k)] = t[static_cast<size_t>(k)];
  };
  put_text(head, 9, m.release, 1);
  put_text(head, 11, m.machine, 3);
  put_text(head, 14, m.job, 2);
  put_text(head, 19, m.user, 3);
  put_text(head, 40, m.title, 20);
  put_text(head, 60, m.subtitle, 20);
  e.ints(head);
  lay.results_header = e.ints(std::vector<int32_t>(40, 0));
  lay.geometry_header = e.ints(std::vector<int32_t>(40, 0));
  const int ntypes = static_cast<int>(m.types.size());
  const int nelem = static_cast<int>(m.elements.size());
  lay.type_index = e.ints(std::vector<int32_t>(static_cast<size_t>(std::max(ntypes, 1)), 0));
  for (int t = 0; t < ntypes; ++t) {
    const AnsysElementType& ty = m.types[static_cast<size_t>(t)];
    if (ty.absent) continue;
    std::vector<int32_t> r(100, 0);
    r[0] = ty.ref;
    r[1] = ty.routine;
    r[60] = ty.nodes;
    r[93] = ty.stress_nodes;
    e.patch(lay.type_index, t, static_cast<int32_t>(e.ints(r)));
  }
  lay.element_index = e.ints(std::vector<int32_t>(static_cast<size_t>(std::max(nelem, 1)), 0));
  for (int k = 0; k < nelem; ++k) {
    const AnsysElement& el = m.elements[static_cast<size_t>(k)];
    if (el.absent) {
      lay.element_records.push_back(-1);
      continue;
    }
    std::vector<int32_t> r = {el.material, el.type, 1, el.number, 0, 0, 0, 0, 0, 0};
    r.insert(r.end(), el.nodes.begin(), el.nodes.end());
    r.resize(r.size() - static_cast<size_t>(std::min<int>(el.cut, static_cast<int>(r.size()))));
    const int64_t at = e.ints(r);
    lay.element_records.push_back(at);
    e.patch(lay.element_index, k, static_cast<int32_t>(at));
  }
  std::vector<double> nodes;
  double top = 0;
  for (const AnsysNode& n : m.nodes) {
    nodes.insert(nodes.end(), {n.number, n.x, n.y, n.z, n.angles[0], n.angles[1], n.angles[2]});
    top = std::max(top, n.number);
  }
  lay.node_record = e.doubles(nodes);
  std::vector<int32_t> equiv = m.equiv;
  if (equiv.empty())
    for (const AnsysNode& n : m.nodes) equiv.push_back(static_cast<int32_t>(n.number));
  lay.equiv = e.ints(equiv);
  const int nsets = static_cast<int>(m.sets.size());
  lay.ds_index = e.ints(std::vector<int32_t>(static_cast<size_t>(std::max(nsets, 1)), 0));
  std::vector<double> times;
  for (const AnsysSet& s : m.sets) times.push_back(s.time);
  lay.times = e.doubles(times);
  int most_dofs = 0;
  for (int s = 0; s < nsets; ++s) {
    const AnsysSet& set = m.sets[static_cast<size_t>(s)];
    most_dofs = std::max(most_dofs, static_cast<int>(set.dofs.size() + set.extra_dofs.size()));
    if (set.absent) {
      lay.set_headers.push_back(-1);
      continue;
    }
    const int64_t sh = e.ints(std::vector<int32_t>(100, 0));
    lay.set_headers.push_back(sh);
    e.patch(lay.ds_index, s, static_cast<int32_t>(sh));
    const int64_t base = m.relative() ? sh : 0;
    e.patch(sh, 19, static_cast<int32_t>(set.dofs.size()));
    const std::vector<int32_t> title = e.text(set.title, 20);
    for (int k = 0; k < 20; ++k) e.patch(sh, 50 + k, title[static_cast<size_t>(k)]);
    auto label_record = [&](const std::vector<int32_t>& numbers, const std::vector<std::string>& labels) {
      std::vector<int32_t> r(32 + numbers.size(), 0);
      for (size_t k = 0; k < numbers.size(); ++k) {
        r[k] = numbers[k];
        r[32 + k] = e.text_word(k < labels.size() ? labels[k] : "");
      }
      return e.ints(r);
    };
    if (set.labels.empty()) {
      for (size_t k = 0; k < set.dofs.size(); ++k) e.patch(sh, 20 + static_cast<int>(k), set.dofs[k]);
    } else {
      e.patch(sh, 99, static_cast<int32_t>(label_record(set.dofs, set.labels) - base));
    }
    if (!set.extra_dofs.empty()) {
      e.patch(sh, 97, static_cast<int32_t>(set.extra_dofs.size()));
      e.patch(sh, 98, static_cast<int32_t>(label_record(set.extra_dofs, set.extra_labels) - base));
    }
    if (!set.nodal.empty()) e.patch(sh, 10, static_cast<int32_t>(e.doubles(set.nodal) - base));
    if (set.element_solution) {
      const int64_t index = e.ints(std::vector<int32_t>(static_cast<size_t>(std::max(nelem, 1)), 0));
      e.patch(sh, 11, static_cast<int32_t>(index - base));
      for (const AnsysElementResults& r : set.elements) {
        const int64_t ptr = e.ints(std::vector<int32_t>(25, 0));
        e.patch(index, r.element, static_cast<int32_t>(ptr - base));
        for (const AnsysKindRecord& k : r.records) {
          if (k.zeros > 0) e.patch(ptr, k.kind - 1, -k.zeros);
          else e.patch(ptr, k.kind - 1, static_cast<int32_t>(e.doubles(k.values) - base));
        }
      }
    }
  }
  const int32_t rh[] = {0,
                        m.max_node > 0 ? m.max_node : static_cast<int32_t>(top),
                        static_cast<int32_t>(equiv.size()),
                        0,
                        m.dofs_per_node >= 0 ? m.dofs_per_node : most_dofs,
                        0,
                        nelem,
                        0,
                        nsets,
                        0,
                        static_cast<int32_t>(lay.ds_index),
                        static_cast<int32_t>(lay.times),
                        0,
                        0,
                        static_cast<int32_t>(lay.equiv),
                        static_cast<int32_t>(lay.geometry_header)};
  for (int k = 0; k < 16; ++k) e.patch(lay.results_header, k, rh[k]);
  const int32_t gh[] = {0,
                        ntypes,
                        0,
                        static_cast<int32_t>(m.nodes.size()),
                        nelem,
                        0,
                        static_cast<int32_t>(lay.type_index),
                        0,
                        static_cast<int32_t>(lay.node_record),
                        0,
                        static_cast<int32_t>(lay.element_index)};
  for (int k = 0; k < 11; ++k) e.patch(lay.geometry_header, k, gh[k]);
  if (layout != nullptr) *layout = lay;
  return e;
}

inline std::string write_ansys(const AnsysModel& m, bool big, AnsysLayout* layout = nullptr) {
  return write_ansys_model(m, big, layout).bytes();
}

}  // namespace varnix::test
