#include "server/readers/pelko4/movie_geometry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/readers/pelko4/element_lists.h"
#include "server/readers/pelko4/part_nodes.h"
#include "server/readers/pelko4/pelko4_state.h"
#include "server/readers/pelko4/scratch_cache.h"
#include "server/readers/pelko4/text_sections.h"
#include "server/readers/used_nodes.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

/*
 * The movie file: a header line with the part count P, node count N, element count E and
 * connectivity length L; 2P part limits in free format (first and last element of each
 * part); N nodes of three 12-character reals, two to a line; L integers of 8 characters,
 * ten to a line: the elements' node lists one after the other, the last node of each
 * negated. Every section is read and checked before a part is touched, so a bad step file
 * leaves the previous step's parts as they were.
 */

namespace varnix {

namespace {

using ::varnix::reader_text::out;

struct Closer {
  std::FILE* f;
  ~Closer() {
    if (f != nullptr) std::fclose(f);
  }
};

// The element table (cache kind 3): node count of element e at e (negated for an element
// that names a node outside the file), and where its list starts at E + 1 + e.
int32_t* sides() { return pelko4_ints(P4_ELEM_SIDES); }

// Walks the connectivity into the element table. 0, or 3 when the list holds more
// terminated elements than E.
int index_elements(int nelems, int conn_length, int nnodes) {
  const int32_t* conn = pelko4_ints(P4_MOVIE_CONN);
  int32_t* s = sides();
  int32_t* start = s + nelems + 1;
  int e = 0, count = 0, begin = 0;
  bool outside = false;
  int bad_node = 0;
  for (int i = 0; i < conn_length; ++i) {
    const int32_t v = conn[i];
    const int64_t node = v < 0 ? -static_cast<int64_t>(v) : v;
    if (node < 1 || node > nnodes) {
      if (!outside) bad_node = static_cast<int>(v);
      outside = true;
    }
    ++count;
    if (v >= 0) continue;
    if (++e > nelems) {
      std::printf("The connectivity holds more than the %d elements of the header.\n", nelems);
      return 3;
    }
    s[e] = outside ? -count : count;
    start[e] = begin;
    if (outside)
      std::printf("Element %d, with node %d outside 1 to %d, is illegal, not processed!\n", e, bad_node, nnodes);
    begin = i + 1;
    count = 0;
    outside = false;
  }
  return 0;
}

// Header counts that fit the file: every node takes 36 characters and every connectivity
// entry 8 beyond the line ends.
bool counts_fit(std::FILE* f, int p, int n, int e, int l) {
  if (p < 0 || n < 0 || e < 0 || l < 0 || p >= MAXPART) return false;
  return 36 * static_cast<int64_t>(n) + 8 * static_cast<int64_t>(l) + 4 * static_cast<int64_t>(p) <= geom_bytes_left(f);
}

// A step file that lists fewer parts than the one before: the model parts of the file
// parts past its count are deleted. Kept, they would hold the previous step's elements over
// node numbers that now name other nodes (or none), and every variable loaded on the new
// step would be wrong on them or fail on all parts.
void delete_unlisted_parts(int nparts) {
  for (int slot = part_count - 1; slot >= 0; --slot) {
    const PART* part = part_at(slot);
    if (part != nullptr && part->part_type == part_type_code::MODEL && static_cast<int>(part->file_lab_num) > nparts)
      pelko4_delete_part(part->gui_part_num);
  }
}

}  // namespace

int readmovie_geom(const char* name, int first) {
  set_model_is_2d(1);
  if (first) {
    parts_free_all();
    part_count = 0;
    for (int& s : part_slot_map) s = -1;
  }
  BinC = ASCII_FILE;
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  Closer file{make_data_path(path) < 0 ? nullptr : std::fopen(path, "rb")};
  if (file.f == nullptr) return 2;
  std::FILE* f = file.f;

  char line[HEADER_LINE_CAP];
  int p = 0, n = 0, e = 0, l = 0;
  if (read_header_line(f, line) != 0 || std::sscanf(line, "%d %d %d %d", &p, &n, &e, &l) != 4) {
    out("The movie file's header line cannot be read.\n");
    return 3;
  }
  if (!counts_fit(f, p, n, e, l)) {
    std::printf("The movie file's counts (%d parts, %d nodes, %d elements, %d entries) do not fit the file.\n", p, n, e,
                l);
    return 3;
  }
  if (p > 0 && pelko4_temp_array(P4_PART_LIMITS, 2 * p, 0, 1) < 0) {
    out("could not allocate memory for part limits!\n");
    return 1;
  }
  int32_t* limits = p > 0 ? pelko4_ints(P4_PART_LIMITS) : nullptr;
  for (int i = 0; i < 2 * p; ++i) {
    if (std::fscanf(f, "%d", &limits[i]) != 1) {
      out("The movie file's part limits cannot be read.\n");
      return 3;
    }
  }
  skip_line_rest(f);
  for (int i = 0; i < p; ++i) {
    const int lo = limits[2 * i], hi = limits[2 * i + 1];
    if (lo < 1 || lo > e || hi < 1 || hi > e) {
      std::printf("Part %d's elements %d to %d lie outside 1 to %d.\n", i + 1, lo, hi, e);
      return 3;
    }
  }
  if (n > 0) {
    // The rows and the list are read whole before they are used: neither is cleared.
    if (pelko4_temp_array(P4_TCOORDS, n, 3, 0) < 0) {
      out("could not allocate memory for tcoords!\n");
      return 1;
    }
    const int eol = extra_chars(f, (n >= 2 ? 72 : 36) - 1);
    if (eol == 0) return 3;
    if (int r = read_node_rows(f, n, eol, pelko4_cache.tcoords.block.data()); r != 0) return r;
  }
  if (l > 0) {
    if (pelko4_temp_array(P4_MOVIE_CONN, l, 0, 0) < 0) {
      out("could not allocate memory for connectivity!\n");
      return 1;
    }
    if (int r = read_int_fields(f, l, pelko4_ints(P4_MOVIE_CONN)); r != 0) return r;
  }
  std::fclose(file.f);
  file.f = nullptr;
  if (pelko4_temp_array(P4_ELEM_SIDES, 2 * (e + 1), 0, 1) < 0) {
    out("Could not allocate memory for movie to 5 conversion\n");
    return 1;
  }
  if (int r = index_elements(e, l, n); r != 0) return r;

  // Everything is read: the data set's summary and the parts follow the new file.
  if (first && fresh_description(1) != 0) return 1;
  if (Gen_desc.empty() && fresh_description(1) != 0) return 1;
  Gen_desc[0][0] = '\0';
  if (single_file_table(name, 1) != 0) return 1;
  num_global_nodes = n;
  pelko4_nnode = n;
  if (n > 0) note_node_rows(pelko4_cache.tcoords.block.data(), n);
  pelko4_made_parts.clear();
  if (int r = movie_to_parts(p, e, l, first); r != 0) {
    pelko4_delete_made_parts();
    return r;
  }
  if (first && pelko4_part_nodes(1, 0) != 0) {
    pelko4_delete_made_parts();
    return 1;
  }
  if (!first) delete_unlisted_parts(p);
  pelko4_made_parts.clear();
  // The scratch arrays stay at their size for the next read.
  return 0;
}

int movie_to_parts(int nparts, int nelems, int conn_length, int first) {
  (void)conn_length;
  const int32_t* limits = nparts > 0 ? pelko4_ints(P4_PART_LIMITS) : nullptr;
  const int32_t* conn = pelko4_ints(P4_MOVIE_CONN);
  const int32_t* s = sides();
  const int32_t* start = s + nelems + 1;
  clear_type_summary();
  for (int i = 1; i <= nparts; ++i) {
    const int lo = limits[2 * (i - 1)], hi = limits[2 * (i - 1) + 1];
    int number = -1;
    if (pelko4_choose_part_number(i, first, first ? -1 : pelko4_part_with_label(i), &number) != 0) return 1;
    int counts[NUM_ELEMENT_TYPES] = {};
    for (int el = lo; el <= hi; ++el) {
      const int k = s[el];
      if (k <= 0) continue;
      const int t = boundary_list_type(k);
      if (t < 0) {
        std::printf("Element %d, with %d sides, is illegal, not processed!\n", el, k);
        continue;
      }
      ++counts[t];
      count_in_summary(t);
    }
    int slot = part_slot(number);
    if (part_at(slot) == nullptr) {
      slot = part_count;
      if (parts_alloc(slot) < 0) return 1;
      char desc[32];
      std::snprintf(desc, sizeof desc, "Part %d", number);
      start_model_part(slot, number, i, desc, sizeof desc);
      Parts[static_cast<size_t>(slot)]->file_seq_num = static_cast<uint32_t>(i) & 0x7fffu;
      Parts[static_cast<size_t>(slot)]->dimension_state = 1;
      if (pelko4_note_made_part(number) != 0) return 1;
    } else {
      pelko4_reset_part(number, &slot);
    }
    PART& part = *Parts[static_cast<size_t>(slot)];
    ORIG& orig = *Origs[static_cast<size_t>(slot)];
    part.geom_time = get_tspan_cur_step(0, 0);
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      if (counts[t] == 0) continue;
      if (inpart_alloc(slot, ELECON, t, counts[t], nodes_per_element[t], 1) < 0) return 1;
      const int k = nodes_per_element[t];
      const int* order = boundary_list_order(k);
      FastArray2<int32_t>& rows = part.ele_con[t].writable();
      int row = 0;
      for (int el = lo; el <= hi; ++el) {
        if (s[el] != k) continue;
        const int32_t* list = conn + start[el];
        for (int o = 0; o < k; ++o) rows[row][o] = std::abs(list[order[o]]);
        ++row;
      }
      part.num_elems[t] = row;
      orig.num_elems[t] = row;
    }
    if (!first && pelko4_part_nodes(0, slot) != 0) return 1;
  }
  close_type_summary();
  return 0;
}

}  // namespace varnix
