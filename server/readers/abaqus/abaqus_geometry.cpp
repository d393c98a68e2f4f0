#include "server/readers/abaqus/abaqus_geometry.h"

#include <emmintrin.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/readers/abaqus/abaqus_model.h"
#include "server/readers/abaqus/abaqus_records.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/store/data_set.h"
#include "server/store/hash_tables.h"
#include "server/store/part_table.h"

/*
 * "read geom" for Abaqus: open the file and tell its form from the first byte, take the
 * header (release, date, time) into the description lines, scan the model once (nodes,
 * supported elements, set records, surfaces and facets, up to the first increment), fill
 * the file table, find the element sets (in the results file from release 5.59 on, else in
 * the ".dat" listing) and build the parts. The scan keeps what it read, so the builders
 * never read the file again; it also keeps where the first increment starts, so that
 * "read result" seeks there instead of reading the model once more.
 */

namespace varnix {

char abaqus_fil_path[PATH_CAP] = {};
char abaqus_dat_name[PATH_CAP] = {};
char abaqus_dat_path[PATH_CAP] = {};
float abaqus_version = 0.0f;
int abaqus_max_elem_label = 0;
AbaqusElemSets abaqus_elem_sets;
long long abaqus_first_increment = -1;
AbaqusModel abaqus_model;

namespace {

constexpr int NODE_TABLE = 2;
constexpr int kDescLines = 4;
constexpr int kDescCap = 82;

// Node labels are looked up through this map while labels are compact; hash table 2 is
// the map the archive keeps and what serves when this one is not there.
Array1<int32_t> dense_node_index;
// Whether the map built last gives every label 1..n itself (the n nodes labelled in order).
bool node_labels_are_indices = false;

struct TypeRow {
  int type;
  std::vector<const char*> names;
};

const TypeRow kTypeRows[] = {
    {BAR2, {"AC1D2",  "ASI2",    "B21",    "B23",     "B31",  "B33",   "B34",    "C1D2",   "DC1D2", "DCC1D2",
            "DCCAX2", "DINTER2", "DRAG2D", "ELBOW31", "F2D2", "FAX2",  "FLINK",  "GAPUNI", "GK2D2", "GK3D2",
            "GKAX2",  "INTER2",  "ISL21",  "ISL31",   "MAX1", "MGAX1", "PIPE21", "PIPE31", "R2D2",  "RAX2",
            "RB2D2",  "RB3D2",   "SAX1",   "SPRING",  "T2D2", "T3D2",  "USI2SO"}},
    {BAR3,
     {"AC1D3", "ASI3", "B22", "B32", "C1D3", "DC1D3", "DINTER3", "ELBOW32", "INTER3", "ISL22", "ISL32", "LS3S",
      "PIPE22", "PIPE32", "T2D3", "T3D3"}},
    {TRIA3,
     {"CAX3", "CGAX3", "CPE3", "CPS3", "CGPE5", "DC2D3", "DCAX3", "DS3", "DSAX2", "F3D3", "IRS3", "M3D3", "R3D3",
      "RIGID3", "S3", "SAX2", "STRI3", "USI3"}},
    {TRIA6, {"CAX6", "CGAX6", "CPE6", "CPS6", "CGPE8", "DC2D6", "DCAX6", "M3D6", "STRI6"}},
    {QUAD4, {"AC2D4",  "ACAX4",  "ASI4", "CAX4", "CAXA4", "CGAX4", "CGPE6", "CPE4", "CPS4", "DC2D4",  "DCAX4",
             "DCC2D4", "DCCAX4", "DS4",  "F3D4", "IRS4",  "M2D4",  "M3D4",  "R3D4", "S4",   "RIGID4", "USI4"}},
    {QUAD8,
     {"AX2D8", "ACAX8", "ASI8", "CAX8", "CAXA8", "CGAX8", "CGPE10", "CPE8", "CPS8", "DC2D8", "DCAX8", "DS8", "M3D8",
      "S8R", "M3D9", "S9R"}},
    {TETRA4, {"C3D4", "DC3D4"}},
    {TETRA10, {"C3D10", "DC3D10"}},
    {PENTA6, {"C3D6", "DC3D6"}},
    {PENTA15, {"C3D15", "DC3D15"}},
    {HEXA8, {"AC3D8", "C3D8", "DC3D8", "DCC3D8"}},
    {HEXA20, {"AC3D20", "C3D20", "DC3D20", "C3D27"}},
};

// Room the model scan takes at once for the nodes and for the first type of element, from
// the counts of the header (once the arrays would grow to them anyway): bounded by what a
// file of its size can hold, so that a damaged header cannot size anything.
struct ScanHints {
  long long nodes = 0;
  long long elements = 0;
} scan_hints;
constexpr long long kMinNodeRecordBytes = 48;     // binary: length, key, label, x, y, z
constexpr long long kMinElementRecordBytes = 40;  // length, key, label, type, one node

void take_hints(long long nodes, long long elements, long long file_bytes) {
  const long long most_nodes = file_bytes / kMinNodeRecordBytes, most_elements = file_bytes / kMinElementRecordBytes;
  scan_hints.nodes = std::clamp(nodes, 0LL, most_nodes);
  scan_hints.elements = std::clamp(elements, 0LL, most_elements);
}

// Consecutive elements are mostly of one type: the last name looked up answers again.
struct TypeCache {
  char name[9] = {};
  int type = -2;
} type_cache;

int lookup_type(const char* name) {
  for (const TypeRow& row : kTypeRows)
    for (const char* n : row.names)
      if (std::strncmp(name, n, std::strlen(n)) == 0) return row.type;
  return -1;
}

// An array of exactly n entries when it holds fewer; false when memory fails.
template <class A>
bool grow_exact(A& a, size_t n) {
  if (a.size() >= n) return true;
  try {
    a.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

template <class A>
bool grow_to(A& a, size_t n) {
  if (a.size() > n) return true;
  try {
    a.resize(std::max<size_t>(n + 1, a.size() * 2 < 1024 ? 1024 : a.size() * 2));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The 10 heading words joined and trimmed.
void take_heading(const AbaqusFields& f) {
  char joined[81] = {};
  for (int t = 0; t < f.ntexts && t < 10; ++t) std::memcpy(joined + 8 * t, f.texts[t], 8);
  trim_char(joined, abaqus_model.heading, ' ', sizeof abaqus_model.heading);
  abaqus_model.has_heading = true;
}

void set_name_of(const char* text, char* out) {
  char raw[ABQ_TEXT_SLOT] = {};
  std::memcpy(raw, text, 8);
  char trimmed[ABQ_SET_NAME_CAP] = {};
  trim_char(raw, trimmed, ' ', sizeof trimmed);
  if (trimmed[0] == '\0') std::snprintf(trimmed, sizeof trimmed, "%s", "no_descrip");
  else sanitize_name(trimmed);
  std::memcpy(out, trimmed, ABQ_SET_NAME_CAP);
}

// The description lines and the release number from the header record.
void take_header(const AbaqusFields& f) {
  Array2<char>().swap(Gen_desc);
  if (D2CALLOC(Gen_desc, kDescLines, kDescCap, "read_abaqus") < 0) return;
  char date[17] = {};
  std::memcpy(date, f.texts[1], 8);
  std::memcpy(date + 8, f.texts[2], 8);
  std::snprintf(Gen_desc[0].data(), kDescCap, "Abaqus Version: %.8s", f.texts[0]);
  std::snprintf(Gen_desc[1].data(), kDescCap, "Date: %s", date);
  std::snprintf(Gen_desc[2].data(), kDescCap, "Time: %.8s", f.texts[3]);
  char release[ABQ_TEXT_SLOT] = {};
  std::memcpy(release, f.texts[0], 8);
  if (char* dash = std::strchr(release, '-')) *dash = '\0';
  float v = static_cast<float>(std::atof(release));
  if (v < 5.3f) v = 5.3f;
  if (v > 5.6f) v = 5.6f;
  abaqus_version = v;
  std::printf("%s\n", Gen_desc[0].data());
}

// The file table: the ".fil" entry with the description lines made so far, the listing's
// entry empty. false when memory fails (nothing is then written into the table).
bool make_q_files(const char* name) {
  free_q_files();
  if (D1CALLOC(Q_files.entries, 2, "read_ansys") < 0) return false;
  Q_files.count = 2;
  QFILES& q = Q_files.entries[0];
  std::snprintf(q.name, sizeof q.name, "%s", name);
  if (file_size_and_date(name, &q.size, q.date) < 0) std::fputs("Error getting file size and date\n", stdout);
  if (D2CALLOC(q.f_desc, kDescLines, QF_LINE_CAP, "read_ansys") < 0) {
    free_q_files();
    return false;
  }
  q.line_count = kDescLines;
  for (int l = 0; l < 3 && static_cast<size_t>(l) < Gen_desc.size(); ++l) {
    std::snprintf(q.f_desc[static_cast<size_t>(l)].data(), QF_LINE_CAP, "%s", Gen_desc[static_cast<size_t>(l)].data());
    desc_string(Gen_desc[static_cast<size_t>(l)].data(), 0, l + 1, 1);
  }
  return true;
}

void dat_name_from(const char* name) {
  std::snprintf(abaqus_dat_name, sizeof abaqus_dat_name, "%s", name);
  // The extension of the file's own name (not a dot of a folder in its path) gives way.
  const char* slash = std::strrchr(abaqus_dat_name, '/');
  char* dot = std::strrchr(abaqus_dat_name, '.');
  const size_t len = std::strlen(abaqus_dat_name);
  if (dot != nullptr && (slash == nullptr || dot > slash)) {
    *dot = '\0';
  } else if (len + 4 >= sizeof abaqus_dat_name) {
    abaqus_dat_name[sizeof abaqus_dat_name - 5] = '\0';
  }
  std::strncat(abaqus_dat_name, ".dat", sizeof abaqus_dat_name - std::strlen(abaqus_dat_name) - 1);
  std::snprintf(abaqus_dat_path, sizeof abaqus_dat_path, "%s", abaqus_dat_name);
  if (make_data_path(abaqus_dat_path) < 0) abaqus_dat_path[0] = '\0';
}

void clear_model() { abaqus_model = AbaqusModel{}; }

}  // namespace

bool AbaqusTypeList::room_for(int type) {
  // The row's last cell is the one that must exist: asking for the cell after it would
  // double an array sized exactly from the header at its last element.
  const size_t npe = static_cast<size_t>(nodes_per_element[type]);
  return grow_to(labels, static_cast<size_t>(count)) && grow_to(conn, (static_cast<size_t>(count) + 1) * npe - 1);
}

bool AbaqusTypeList::push(int type, int32_t label, const int32_t* nodes, int given) {
  return push_with(type, label, given, [nodes](int k) { return nodes[k]; });
}

bool AbaqusTypeList::push_words(int type, int32_t label, const unsigned char* words, bool swap) {
  int32_t* row = take_row(type, label);
  if (row == nullptr) return false;
  const int npe = nodes_per_element[type];
  int k = 0;
  __m128i most = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reach));
  const __m128i one = _mm_set1_epi32(1), top_bit = _mm_set1_epi32(INT32_MIN);
  // Four labels at a time: the low halves of two pairs of words put side by side, their
  // bytes reversed in place for a file of the other byte order.
  for (; k + 4 <= npe; k += 4) {
    const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(words + 8 * k));
    const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(words + 8 * k + 16));
    __m128i v = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    if (swap) {
      v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + k), v);
    const __m128i r = _mm_xor_si128(_mm_sub_epi32(v, one), top_bit);
    const __m128i above = _mm_cmpgt_epi32(r, most);
    most = _mm_or_si128(_mm_and_si128(above, r), _mm_andnot_si128(above, most));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(reach), most);
  for (; k < npe; ++k) {
    row[k] = load_i32(words + 8 * k, swap);
    reach[0] = std::max(reach[0], reach_of(row[k]));
  }
  return true;
}

int abaqus_element_type(int label, const char* name) {
  // The cached name holds the 8 bytes of the last one: a plain compare of them (a name
  // that differs only past a NUL looks up the same type again).
  if (std::memcmp(name, type_cache.name, 8) != 0 || type_cache.type == -2) {
    std::memcpy(type_cache.name, name, 8);
    type_cache.name[8] = '\0';
    type_cache.type = lookup_type(name);
  }
  if (type_cache.type < 0) {
    char shown[ABQ_TEXT_SLOT] = {};
    std::memcpy(shown, name, 8);
    std::fprintf(stderr, "Unsupported element %d type is %s \n", label, shown);
  }
  return type_cache.type;
}

int abaqus_count_model(int* nodes, int* elements) {
  clear_model();
  AbaqusModel& m = abaqus_model;
  static AbaqusFields f;
  long element_count = 0;
  bool elements_reserved = false;
  int seen_2001 = 0;
  int result = 1;
  abaqus_first_increment = -1;
  // One node: false when memory fails.
  auto put_node = [&](int32_t label, float x, float y, float z) {
    const size_t i = static_cast<size_t>(m.nodes) + 1;
    if (m.nodes == 0 && scan_hints.nodes > 0) {
      const size_t room = static_cast<size_t>(scan_hints.nodes) + 1;
      if (!grow_exact(m.label, room) || !grow_exact(m.x, room) || !grow_exact(m.y, room) || !grow_exact(m.z, room)) {
        m.memory_failed = true;
        return false;
      }
    }
    const bool room = i < m.label.size() && i < m.x.size() && i < m.y.size() && i < m.z.size();
    if (!room && (!grow_to(m.label, i) || !grow_to(m.x, i) || !grow_to(m.y, i) || !grow_to(m.z, i))) {
      m.memory_failed = true;
      return false;
    }
    m.label[i] = label;
    m.x[i] = x;
    m.y[i] = y;
    m.z[i] = z;
    ++m.nodes;
    return true;
  };
  // One node record, from its binary words or (w null) the decoded fields.
  auto take_node = [&](const AbaqusWords* w) {
    if (w != nullptr)
      return put_node(w->int_at(0), static_cast<float>(w->double_at(1)), static_cast<float>(w->double_at(2)),
                      static_cast<float>(w->double_at(3)));
    return put_node(f.nints > 0 ? f.ints[0] : 0, f.ndoubles > 0 ? static_cast<float>(f.doubles[0]) : 0.0f,
                    f.ndoubles > 1 ? static_cast<float>(f.doubles[1]) : 0.0f,
                    f.ndoubles > 2 ? static_cast<float>(f.doubles[2]) : 0.0f);
  };
  // One element of the type named, its row filled by push(list, type): false when memory
  // fails (an unsupported type is left out).
  auto put_element = [&](int32_t label, const char* type_name, auto push) {
    const int t = abaqus_element_type(label, type_name);
    if (t < 0) return true;
    ++element_count;
    if (label > abaqus_max_elem_label) abaqus_max_elem_label = label;
    if (!elements_reserved && scan_hints.elements > 0 &&
        (!grow_exact(m.elems[t].labels, static_cast<size_t>(scan_hints.elements)) ||
         !grow_exact(m.elems[t].conn, static_cast<size_t>(scan_hints.elements) * nodes_per_element[t]))) {
      m.memory_failed = true;
      return false;
    }
    elements_reserved = true;
    const bool pushed = push(m.elems[t], t);
    if (m.type_name[t][0] == '\0') {
      char name[ABQ_TEXT_SLOT] = {};
      std::memcpy(name, type_name, 8);
      trim_char(name, m.type_name[t], ' ', sizeof m.type_name[t]);
    }
    if (!pushed) m.memory_failed = true;
    return pushed;
  };
  // One element record, from its binary words or (w null) the decoded fields.
  auto take_element = [&](const AbaqusWords* w) {
    if (w == nullptr)
      return put_element(f.ints[0], f.texts[0],
                         [&](AbaqusTypeList& list, int t) { return list.push(t, f.ints[0], f.ints + 1, f.nints - 1); });
    char type_text[ABQ_TEXT_SLOT] = {};
    std::memcpy(type_text, w->word(1), 8);
    const int32_t label = w->int_at(0);
    const int given = std::max(w->count - 2, 0);
    return put_element(label, type_text, [&](AbaqusTypeList& list, int t) {
      // A record that holds every node of its row is read without a test per word.
      return given >= nodes_per_element[t]
                 ? list.push_words(t, label, w->data != nullptr ? w->data + 16 : nullptr, w->swap)
                 : list.push_with(t, label, given, [w](int k) { return w->int_at(k + 2); });
    });
  };
  abaqus_rewind();
  for (bool done = false; !done;) {
    int key = -1;
    long long offset = -1;
    const int r = abaqus_next_record(&key, &offset);
    if (r != ABQ_RECORD) {
      done = true;
      if (r != ABQ_END) {
        std::fputs("ERROR reading the file!\n", stderr);
        result = -1;
      }
      // The last ASCII record, ended by the end of the file, is still a record.
      if (r != ABQ_END || key < 0) break;
    }
    switch (key) {
      case 1901: {
        // Binary node records are read from their words; a missing word reads as zero,
        // as the decoded record's missing fields do.
        AbaqusWords w;
        const bool words = abaqus_record_words(&w);
        if (!words && abaqus_decode_record(f) < 0) break;
        done = !take_node(words ? &w : nullptr);
        if (words && !done) done = !abaqus_each_of_run(1901, w, take_node);
        // ASCII: the node records that follow it in the solver's layout, a run at a time.
        if (!words && !done) {
          static AbaqusLabelReals run;
          for (int n = 0; !done && (n = abaqus_label_reals_run(1901, &run)) > 0;)
            for (int k = 0; k < n && !done; ++k) {
              const double* v = run.values[k];
              done = !put_node(run.labels[k], static_cast<float>(v[0]), static_cast<float>(v[1]),
                               static_cast<float>(v[2]));
            }
        }
        break;
      }
      case 1900: {
        // Binary: the label, the type name and the node labels from the record's words.
        AbaqusWords w;
        const bool words = abaqus_record_words(&w);
        if (!words && (abaqus_decode_record(f) < 0 || f.ntexts < 1)) break;
        done = !take_element(words ? &w : nullptr);
        if (words && !done) done = !abaqus_each_of_run(1900, w, take_element);
        // ASCII: the element records that follow it in the same layout, a run at a time.
        if (!words && !done) {
          static AbaqusElementRun run;
          for (int n = 0; !done && (n = abaqus_element_run(1900, &run)) > 0;)
            for (int k = 0; k < n && !done; ++k)
              done = !put_element(run.labels[k], run.types[k], [&](AbaqusTypeList& list, int t) {
                return list.push(t, run.labels[k], run.nodes[k], run.given[k]);
              });
        }
        break;
      }
      case 1933:
      case 1934: {
        if (key == 1933) abaqus_version = 5.6f;
        if (seen_2001 > 0) break;
        if (abaqus_decode_record(f) < 0) {
          m.fil_sets_bad = true;
          break;
        }
        try {
          if (key == 1933) {
            if (m.fil_sets.size() >= static_cast<size_t>(ABQ_MAX_SETS)) break;
            m.fil_sets.emplace_back();
            set_name_of(f.ntexts > 0 ? f.texts[0] : "        ", m.fil_sets.back().name);
          } else if (m.fil_sets.empty()) {
            break;
          }
          std::vector<int32_t>& list = m.fil_sets.back().members;
          list.insert(list.end(), f.ints, f.ints + f.nints);
        } catch (const std::bad_alloc&) {
          m.fil_sets_bad = true;
        }
        break;
      }
      case 1501: {
        if (abaqus_decode_record(f) < 0) break;
        const int announced = f.nints > 2 ? f.ints[2] : 0;
        if (announced > 0) element_count += announced;
        try {
          m.surfaces.emplace_back();
        } catch (const std::bad_alloc&) {
          m.memory_failed = true;
          done = true;
          break;
        }
        AbaqusSurface& s = m.surfaces.back();
        char raw[ABQ_TEXT_SLOT] = {};
        std::memcpy(raw, f.ntexts > 0 ? f.texts[0] : "", f.ntexts > 0 ? 8 : 0);
        char trimmed[ABQ_TEXT_SLOT] = {};
        trim_char(raw, trimmed, ' ', sizeof trimmed);
        sanitize_name(trimmed);
        std::snprintf(s.name, sizeof s.name, "%s", trimmed);
        s.dimension = f.nints > 0 ? f.ints[0] : 0;
        s.announced = announced;
        s.after_first_2001 = seen_2001 > 0;
        break;
      }
      case 1502: {
        if (abaqus_decode_record(f) < 0 || f.nints < 3) break;
        if (m.surfaces.empty()) {
          std::fprintf(stderr, "Surface facet of element %d before any surface: left out\n", f.ints[0]);
          break;
        }
        AbaqusSurface& s = m.surfaces.back();
        const int given = std::min(f.ints[2], f.nints - 3);
        int t = -1;
        if (s.dimension == 3) {
          t = given == 3 ? TRIA3 : given == 4 ? QUAD4 : given == 6 ? TRIA6 : given >= 8 ? QUAD8 : -1;
        } else {
          t = given == 2 ? BAR2 : given == 3 ? BAR3 : -1;
        }
        try {
          s.facets.push_back(f.ints[0]);
        } catch (const std::bad_alloc&) {
          m.memory_failed = true;
          done = true;
          break;
        }
        if (t >= 0 && !m.facets[t].push(t, f.ints[0], f.ints + 3, given)) {
          m.memory_failed = true;
          done = true;
        }
        break;
      }
      case 1922:
        if (abaqus_decode_record(f) >= 0 && f.ntexts > 0) take_heading(f);
        break;
      case 2000:
        abaqus_first_increment = offset;
        done = true;
        break;
      case 2001:
        if (++seen_2001 == 2) done = true;
        if (seen_2001 == 1)
          for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) m.elems_before_2001[t] = m.elems[t].count;
        break;
      default: break;
    }
  }
  if (seen_2001 == 0)
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) m.elems_before_2001[t] = m.elems[t].count;
  *nodes = m.nodes;
  *elements = element_count > INT32_MAX ? INT32_MAX : static_cast<int>(element_count);
  if (m.memory_failed) {
    VARNIX_ERROR(ERR_MEMORY, "Keeping the Abaqus model");
    return -1;
  }
  return result;
}

int read_abaqus(const char* name, int reset) {
  model_is_2d = 1;
  file_part_count = 0;
  Geom_change = NO_CHANGE;
  if (reset)
    for (int& s : part_slot_map) s = -1;
  abaqus_close();
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  std::FILE* f = make_data_path(path) < 0 ? nullptr : std::fopen(path, "rb");
  std::snprintf(abaqus_fil_path, sizeof abaqus_fil_path, "%s", path);
  if (f == nullptr) {
    VARNIX_ERROR_NAMED("read_abaqus", 2, "Abaqus file could not be opened!");
    return 2;
  }
  element_count_summary = ElementCountSummary{};
  scan_hints = ScanHints{};
  Node_Labels = 1;
  Element_Labels = 1;
  Ignore_node = 0;
  Ignore_element = 0;
  Array2<char>().swap(Gen_desc);
  Array1<int32_t>().swap(dense_node_index);
  node_labels_are_indices = false;
  const int first = std::fgetc(f);
  const int form = first == '*' ? ABQ_ASCII : ABQ_BINARY;
  long long file_bytes = 0;
  if (fseeko(f, 0, SEEK_END) == 0) file_bytes = std::max<long long>(ftello(f), 0);
  std::fputs(form == ABQ_ASCII ? "==> ASCII format\n" : "==> BINARY format\n", stdout);
  std::rewind(f);
  abaqus_attach(f, form);

  int key = -1;
  long long offset = -1;
  const int r = abaqus_next_record(&key, &offset);
  if (r == ABQ_BAD_FRAME) {
    VARNIX_ERROR_NAMED("read_abaqus", 7, "The first block of the Abaqus file is not framed as the byte order expects");
    return 7;
  }
  if ((r == ABQ_RECORD || r == ABQ_END) && key == 1921) {
    static AbaqusFields h;
    if (abaqus_decode_record(h) >= 0 && h.ntexts >= 4) {
      if (h.nints >= 2) {
        num_global_nodes = h.ints[1];
        take_hints(h.ints[1], h.ints[0], file_bytes);
      }
      take_header(h);
    }
  }
  int nodes = 0, elements = 0;
  abaqus_count_model(&nodes, &elements);
  num_global_nodes = nodes;
  element_count_summary.total = elements;
  if (!make_q_files(name)) return error_state ? error_state : ERR_MEMORY;
  abaqus_rewind();
  if (abaqus_version < 5.59f) dat_name_from(name);
  const int built = abaqus_build_parts();
  clear_model();
  return built;
}

int abaqus_build_node_map(const int32_t* labels) {
  const AbaqusModel& m = abaqus_model;
  // Node i under its label (a negative label is left out); the first node of a label keeps it.
  if (hash_make_values(NODE_TABLE, m.nodes, 3, labels + 1, m.nodes, 1) < 0) return 1;
  int32_t top = 0;
  bool in_order = true;
  for (int i = 1; i <= m.nodes; ++i) {
    top = std::max(top, labels[i]);
    in_order &= labels[i] == i;
  }
  Array1<int32_t>().swap(dense_node_index);
  node_labels_are_indices = false;
  const bool compact = top <= 4L * m.nodes + 1024;
  if (compact && D1CALLOC(dense_node_index, static_cast<size_t>(top) + 1, "dense_node_index") < 0) return 1;
  if (compact)
    for (int i = 1; i <= m.nodes; ++i) {
      const int32_t label = labels[i];
      if (label >= 0 && dense_node_index[static_cast<size_t>(label)] == 0)
        dense_node_index[static_cast<size_t>(label)] = i;
    }
  node_labels_are_indices = compact && in_order;
  return 0;
}

bool abaqus_node_map_is_identity() { return node_labels_are_indices; }

int abaqus_node_index(int label) {
  if (label < 0) return 0;
  if (!dense_node_index.empty())
    return static_cast<size_t>(label) < dense_node_index.size() ? dense_node_index[static_cast<size_t>(label)] : 0;
  int value = 0;
  return hash_lookup_int_t2_var(label, 0, &value) == 1 ? value : 0;
}

long abaqus_map_node_labels(int32_t* q, long count) {
  if (dense_node_index.empty()) {
    for (long c = 0; c < count; ++c) {
      const int i = abaqus_node_index(q[c]);
      if (i < 1) return c;
      q[c] = i;
    }
    return -1;
  }
  // The dense map read in place: one bounds test per label, no call.
  const int32_t* map = dense_node_index.data();
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(dense_node_index.size(), UINT32_MAX));
  for (long c = 0; c < count; ++c) {
    const uint32_t label = static_cast<uint32_t>(q[c]);
    const int i = label < size ? map[label] : 0;
    if (i < 1) return c;
    q[c] = i;
  }
  return -1;
}

void abaqus_count_type(int type, long n, const char* name) {
  ElementCountSummary& s = element_count_summary;
  if (type < 0 || type >= ELEMENT_SUMMARY_SLOTS || n <= 0) return;
  if (s.count[type] == 0) {
    std::snprintf(s.name[type], sizeof s.name[type], "%s", name);
    ++s.used;
  }
  const long c = static_cast<long>(s.count[type]) + n;
  s.count[type] = c > INT32_MAX ? INT32_MAX : static_cast<int>(c);
}

void abaqus_store_heading() {
  const AbaqusModel& m = abaqus_model;
  if (!m.has_heading) return;
  if (Gen_desc.size() > 3) std::snprintf(Gen_desc[3].data(), Gen_desc[3].size(), "%s", m.heading);
  if (Q_files.count > 0 && !Q_files.entries.empty() && Q_files.entries[0].f_desc.size() > 3)
    std::snprintf(Q_files.entries[0].f_desc[3].data(), QF_LINE_CAP, "%s", m.heading);
  char line[sizeof m.heading];
  std::memcpy(line, m.heading, sizeof line);
  desc_string(line, 0, 4, 1);
}

int abaqus_build_parts() {
  AbaqusElemSets& sets = abaqus_elem_sets;
  sets = AbaqusElemSets{};
  bool use_sets = false;
  std::FILE* listing = nullptr;
  if (abaqus_version >= 5.59f) {
    const int r = abaqus_fil_element_sets();
    if (r == 2) {
      VARNIX_ERROR_NAMED("abaqus_build_parts", 7, "The element sets of the Abaqus file cannot be read");
      return 7;
    }
    use_sets = r == 0;
  } else {
    listing = abaqus_dat_path[0] != '\0' ? std::fopen(abaqus_dat_path, "rb") : nullptr;
    if (listing != nullptr) {
      if (Q_files.entries.size() > 1) {
        QFILES& q = Q_files.entries[1];
        std::snprintf(q.name, sizeof q.name, "%s", abaqus_dat_name);
        if (file_size_and_date(abaqus_dat_name, &q.size, q.date) < 0)
          std::fputs("Error getting file size and date\n", stdout);
      }
      const int r = abaqus_dat_element_sets(listing);
      if (r == 2) {
        std::fclose(listing);
        VARNIX_ERROR_NAMED("abaqus_build_parts", 7, "The element sets of the Abaqus listing cannot be read");
        return 7;
      }
      use_sets = r == 0;
    } else {
      // One entry: the results file. Shrinking keeps the records already filled.
      Q_files.count = 1;
    }
  }
  const int built = use_sets && sets.count > 1 ? get_multiple_geometry() : get_single_geometry();
  if (listing != nullptr) std::fclose(listing);
  if (built != 0) return built;
  error_state = 0;
  return 0;
}

void abaqus_geometry_reset() {
  abaqus_fil_path[0] = '\0';
  abaqus_dat_name[0] = '\0';
  abaqus_dat_path[0] = '\0';
  abaqus_version = 0.0f;
  abaqus_max_elem_label = 0;
  abaqus_elem_sets = AbaqusElemSets{};
  abaqus_first_increment = -1;
  clear_model();
  Array1<int32_t>().swap(dense_node_index);
  node_labels_are_indices = false;
  type_cache = TypeCache{};
}

void abaqus_reset() {
  abaqus_records_reset();
  abaqus_geometry_reset();
  abaqus_steps_reset();
}

}  // namespace varnix
