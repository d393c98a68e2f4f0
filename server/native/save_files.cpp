/*
 * Writes the model geometry, the measured geometry and the variable values of one time step, as
 * text or binary, through a SaveOut. The geometry writers turn the part list into sections of ids,
 * coordinates and connectivity; write_var_time_step does the same for values. It first calls
 * get_var_max_sect_vals, which sizes the work buffer and also averages values to save_location
 * where the part lacks them, and then hands the part to write_var_vals or write_mvar_vals. Arrays
 * indexed by node keep node 1 at index 1, while element rows and output buffers start at 0.
 */
#include "server/native/save_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/core/error.h"
#include "server/native/geometry_file.h"
#include "server/store/averaging.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

constexpr int MEASURED_PART = 12;

// The geometry header announces ids by these two tests and the sections write them by the same
// tests; the two must agree, or a reader would take ids for coordinates.
bool node_ids_written() { return Node_Labels == IDS_GIVEN && Ignore_node == 0; }
bool elem_ids_written() { return Element_Labels == IDS_GIVEN && Ignore_element == 0; }

PART* saved_part(int number, int* slot) {
  *slot = part_slot(number);
  return part_at(*slot);
}
bool is_measured(const PART* p) { return p->part_type == MEASURED_PART; }

// The id of node i (1-based) or element e (0-based) of a part; its position when the part
// keeps no ids.
int node_id(const PART& p, int i) {
  return static_cast<size_t>(i) < p.nodeid.size() ? p.nodeid[static_cast<size_t>(i)] : i;
}
int elem_id(const PART& p, int t, int e) {
  // Adding 1 gives the element's position counted from 1, as node_id does for nodes: e 0 without
  // stored ids gives 1.
  return static_cast<size_t>(e) < p.eleid[t].size() ? p.eleid[t][static_cast<size_t>(e)] : e + 1;
}

void put_int(SaveOut* out, int binary, int v) {
  if (binary) {
    const int32_t w = v;
    out->ints(&w, 1);
  } else {
    out->printf("%10d\n", v);
  }
}

void put_coord_run(SaveOut* out, int binary, const float* v, int n) {
  if (n <= 0) return;
  if (binary) {
    out->floats(v, static_cast<size_t>(n));
    return;
  }
  char f[16];
  for (int i = 0; i < n; ++i) {
    format_coord12(v[i], f);
    out->printf("%s\n", f);
  }
}

void put_part_header(SaveOut* out, int binary, const PART& p) {
  out->string80("part");
  put_int(out, binary, p.gui_part_num);
  char desc[96];
  // A part without a description is named by its number, such as Part_7; a given description is
  // cut at 79 characters.
  if (p.description[0] == '\0') std::snprintf(desc, sizeof desc, "Part_%d", p.gui_part_num);
  else std::snprintf(desc, sizeof desc, "%.79s", p.description);
  out->string80(desc);
}

void put_coords(SaveOut* out, int binary, const PART& p) {
  if (p.nnode <= 0 || !p.coords) return;
  // All x values go first, then all y, then all z. The + 1 passes the unused entry 0, so a part of
  // 3 nodes writes entries 1 to 3 of each component.
  for (int c = 0; c < 3; ++c) put_coord_run(out, binary, (*p.coords)[static_cast<size_t>(c)].data() + 1, p.nnode);
}

// Element ids and connectivity of one type (n-sided: the counts, then the nodes).
void put_elements(SaveOut* out, int binary, const PART& p, int t) {
  const int ne = p.num_elems[t];
  const FastArray2<int32_t>* con = p.ele_con[t].get();
  if (elem_ids_written()) {
    if (binary) {
      Array1<int32_t> ids(static_cast<size_t>(ne));
      for (int e = 0; e < ne; ++e) ids[static_cast<size_t>(e)] = elem_id(p, t, e);
      out->ints(ids.data(), ids.size());
    } else {
      for (int e = 0; e < ne; ++e) out->printf("%10d\n", elem_id(p, t, e));
    }
  }
  if (con == nullptr) {
    // The type has elements but no connectivity: the mark makes write_geom_time_step stop after
    // this part rather than go on behind a section cut short.
    out->failed = 1;
    return;
  }
  if (t == NSIDED) {
    Array1<int32_t> counts(static_cast<size_t>(ne));
    Array1<int32_t> nodes;
    for (int e = 0; e < ne; ++e) {
      // Entry 0 of a row is the number of nodes and the nodes follow it: a row 3, 10, 11, 12 adds
      // 3 to counts and 10, 11 and 12 to nodes.
      const int32_t* row = (*con)[e];
      counts[static_cast<size_t>(e)] = row[0];
      for (int k = 1; k <= row[0]; ++k) nodes.push_back(row[k]);
    }
    if (binary) {
      out->ints(counts.data(), counts.size());
      out->ints(nodes.data(), nodes.size());
    } else {
      for (int e = 0; e < ne; ++e) out->printf("%10d\n", counts[static_cast<size_t>(e)]);
      for (int e = 0; e < ne; ++e) {
        const int32_t* row = (*con)[e];
        for (int k = 1; k <= row[0]; ++k) out->printf("%10d", row[k]);
        out->printf("\n");
      }
    }
    return;
  }
  const int npe = nodes_per_element[t];
  if (binary) {
    // When a row is exactly as wide as the element, the table is one run of ne * npe values and
    // goes out in one call; otherwise the rows go one by one, so that extra columns stay out.
    if (con->cols == npe) {
      out->ints((*con)[0], static_cast<size_t>(ne) * static_cast<size_t>(npe));
    } else {
      Array1<int32_t> row(static_cast<size_t>(npe));
      for (int e = 0; e < ne; ++e) out->ints((*con)[e], static_cast<size_t>(npe));
    }
    return;
  }
  char line[20 * 10 + 2];
  for (int e = 0; e < ne; ++e) {
    const int32_t* r = (*con)[e];
    int at = 0;
    for (int k = 0; k < npe; ++k) at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%10d", r[k]);
    out->printf("%s\n", line);
  }
}

// The element types a part's geometry section lists: an n-sided part's triangles are its
// polygons' tesselation, so its n-sided section stands for them.
bool type_written(const PART& p, int t) {
  if (p.num_elems[t] <= 0) return false;
  if (t == TRIA3 && p.has_nsided && p.num_elems[NSIDED] > 0) return false;
  return true;
}

}  // namespace

// Makes exactly 12 characters: a minus or blank, 7 of mantissa, e, the exponent's sign and two
// digits. 1234.5 becomes " 1.23450e+03" and -1.5 becomes "-1.50000e+00". Rebuilding the exponent
// keeps the width even where the C library prints three exponent digits. out needs 13 bytes.
void format_coord12(float value, char* out) {
  char b[40];
  std::snprintf(b, sizeof b, "%.5e", static_cast<double>(value));
  // b: [-]d.ddddde[+-]x..
  const char* e = std::strchr(b, 'e');
  if (e == nullptr) {  // inf or nan: keep the field's width
    std::snprintf(out, 13, "%12.12s", b);
    return;
  }
  const bool neg = b[0] == '-';
  const char* mant = neg ? b + 1 : b;
  int ex = std::atoi(e + 1);
  if (ex > 99) ex = 99;
  if (ex < -99) ex = -99;
  std::snprintf(out, 13,
                "%c%.7s"
                "e%c%02d",
                neg ? '-' : ' ', mant, ex < 0 ? '-' : '+', std::abs(ex));
}

// The result is the number of passes write_var_vals makes over a section, one component in each.
int saved_components(int v) {
  const FVAR* f = var_entry(v);
  if (f == nullptr) return 1;
  if (f->type == VECTOR) return 3;
  if (f->type == TENSOR) return 6;
  return 1;
}

int variable_saveable(int v, int side) {
  const FVAR* f = var_entry(v);
  if (f == nullptr) return 0;
  if (f->type == TENSOR && f->tens_ncomp == 3) return 0;
  if (f->type != CONSTANT && static_cast<int>(f->vref) == PER_ENOD) return 0;
  (void)side;
  return 1;
}

int max_saved_part_nodes(int nparts, const int* parts) {
  int m = 0, slot = 0;
  for (int i = 0; i < nparts; ++i)
    if (const PART* p = saved_part(parts[i], &slot); p != nullptr && !is_measured(p) && p->nnode > m) m = p->nnode;
  return m;
}

int max_saved_conn_or_iblank(int nparts, const int* parts) {
  long m = 0;
  int slot = 0;
  for (int i = 0; i < nparts; ++i) {
    const PART* p = saved_part(parts[i], &slot);
    if (p == nullptr || is_measured(p)) continue;
    if (p->structured_kind == 0) {
      // The product is taken in long before it is compared; 1000 elements of 8 nodes count as
      // 8000. Blocks with iblank values need one entry per node and one more, and other blocks add
      // nothing.
      for (int t = 0; t < NSIDED; ++t) m = std::max(m, static_cast<long>(p->num_elems[t]) * nodes_per_element[t]);
    } else if (p->structured_kind == 2) {
      m = std::max(m, static_cast<long>(p->nnode) + 1);
    }
  }
  return static_cast<int>(std::min(m, 2147483647L));
}

int max_saved_meas_nodes(int nparts, const int* parts) {
  int m = 0, slot = 0;
  for (int i = 0; i < nparts; ++i)
    if (const PART* p = saved_part(parts[i], &slot); p != nullptr && is_measured(p) && p->nnode > m) m = p->nnode;
  return m;
}

int write_geom_time_step(SaveOut* out, int binary, int nparts, const int* parts) {
  const char* nid = node_ids_written() ? "node id given" : "node id assign";
  const char* eid = elem_ids_written() ? "element id given" : "element id assign";
  char ver[80];
  if (binary) {
    out->string80("Varnix Model Geometry Output File");
    std::snprintf(ver, sizeof ver, "Output from Varnix %s", kVersion);
    out->string80(ver);
    out->string80(nid);
    out->string80(eid);
    out->string80("extents");
    out->floats(model_extents, 6);
  } else {
    out->printf("Varnix Model Geometry File\n");
    out->printf("Varnix %s\n", kVersion);
    out->printf("%s\n%s\nextents\n", nid, eid);
    char a[16], b[16];
    for (int k = 0; k < 3; ++k) {
      format_coord12(model_extents[2 * k], a);
      format_coord12(model_extents[2 * k + 1], b);
      out->printf("%s%s\n", a, b);
    }
  }
  // The int buffer carries node ids and iblank values; connectivity goes out straight
  // from the part's own rows, so the buffer need not hold it.
  Array1<int32_t> ibuf;
  // The extra 1 makes a part list without model nodes come to 1, for which nothing is allocated;
  // text output does not use the buffer.
  const int need = max_saved_part_nodes(nparts, parts) + 1;
  if (binary && need > 1 && D1CALLOC(ibuf, static_cast<size_t>(need)) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating T_FLINT for (int*)ibuf for conn or iblank");
    return error_state;
  }
  for (int i = 0; i < nparts; ++i) {
    int slot = 0;
    const PART* pp = saved_part(parts[i], &slot);
    if (pp == nullptr || is_measured(pp)) continue;
    const PART& p = *pp;
    put_part_header(out, binary, p);
    if (p.structured_kind == 0) {
      out->string80("coordinates");
      put_int(out, binary, p.nnode);
      if (node_ids_written() && p.nnode > 0) {
        if (binary) {
          for (int n = 1; n <= p.nnode; ++n) ibuf[static_cast<size_t>(n - 1)] = node_id(p, n);
          out->ints(ibuf.data(), static_cast<size_t>(p.nnode));
        } else {
          for (int n = 1; n <= p.nnode; ++n) out->printf("%10d\n", node_id(p, n));
        }
      }
      put_coords(out, binary, p);
      // The loop below stops short of NSIDED, so the polygons are written here, ahead of the
      // fixed-size types.
      if (p.has_nsided && p.num_elems[NSIDED] > 0) {
        out->string80("nsided");
        put_int(out, binary, p.num_elems[NSIDED]);
        put_elements(out, binary, p, NSIDED);
      }
      for (int t = 0; t < NSIDED; ++t) {
        if (!type_written(p, t)) continue;
        out->string80(element_type_table[t].keyword);
        put_int(out, binary, p.num_elems[t]);
        put_elements(out, binary, p, t);
      }
    } else {
      out->string80(p.structured_kind == 2 ? "block iblanked" : "block");
      const int d[3] = {p.ijk[0].count, p.ijk[1].count, p.ijk[2].count};
      if (binary) out->ints(d, 3);
      else out->printf("%10d%10d%10d\n", d[0], d[1], d[2]);
      put_coords(out, binary, p);
      if (p.structured_kind == 2 && p.nnode > 0) {
        // Entry 0 is unused, so 24 nodes need at least 25 entries; with a shorter or absent array,
        // 1 is written for every node of the block.
        const bool have = p.iblank && p.iblank->size() > static_cast<size_t>(p.nnode);
        if (binary) {
          for (int n = 1; n <= p.nnode; ++n)
            ibuf[static_cast<size_t>(n - 1)] = have ? (*p.iblank)[static_cast<size_t>(n)].value : 1;
          out->ints(ibuf.data(), static_cast<size_t>(p.nnode));
        } else {
          for (int n = 1; n <= p.nnode; ++n)
            out->printf("%10d\n", have ? (*p.iblank)[static_cast<size_t>(n)].value : 1);
        }
      }
    }
    if (out->failed) break;
  }
  return error_state;
}

int write_mgeo_time_step(SaveOut* out, int binary, int nparts, const int* parts) {
  const int n = max_saved_meas_nodes(nparts, parts);
  const PART* mp = nullptr;
  // The first unstructured measured part is the one written; the search ends there, and later ones
  // are not looked at.
  for (int i = 0; i < nparts && mp == nullptr; ++i) {
    int slot = 0;
    const PART* p = saved_part(parts[i], &slot);
    if (p != nullptr && is_measured(p) && p->structured_kind == 0) mp = p;
  }
  // Without such a part the count is 0: the file still gets its header and its count, and mp is
  // not dereferenced, as the loops below run up to count.
  const int count = mp != nullptr ? std::min(n, mp->nnode) : 0;
  char head[80];
  std::snprintf(head, sizeof head, "Measured Geometry Output from Varnix %s", kVersion);
  const bool have_xyz = mp != nullptr && mp->coords;
  auto xyz = [&](int c, int i) {
    return have_xyz ? (*mp->coords)[static_cast<size_t>(c)][static_cast<size_t>(i)] : 0.0f;
  };
  if (!binary) {
    out->printf("%s\nparticle coordinates\n%8d\n", head, count);
    for (int i = 1; i <= count; ++i)
      out->printf("%8d%12.5e%12.5e%12.5e\n", node_id(*mp, i), static_cast<double>(xyz(0, i)),
                  static_cast<double>(xyz(1, i)), static_cast<double>(xyz(2, i)));
    return error_state;
  }
  out->string80(head);
  out->string80("particle coordinates");
  const int32_t c32 = count;
  out->ints(&c32, 1);
  if (count == 0) return error_state;
  Array1<float> fbuf;
  if (D1CALLOC(fbuf, static_cast<size_t>(count) * 3) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating T_SCAL2 for (float*)fbuf measured coordinates");
    return error_state;
  }
  Array1<int32_t> ids(static_cast<size_t>(count));
  // Unlike the text lines, which hold an id and its x, y and z together, binary has a run of all
  // ids and then the coordinates particle by particle, so particle 2 takes entries 3, 4 and 5.
  // read_sand_trace_step and read_sand_particle read binary files in this same order.
  for (int i = 1; i <= count; ++i) {
    ids[static_cast<size_t>(i - 1)] = node_id(*mp, i);
    for (int c = 0; c < 3; ++c) fbuf[static_cast<size_t>(3 * (i - 1) + c)] = xyz(c, i);
  }
  out->ints(ids.data(), ids.size());
  out->floats(fbuf.data(), fbuf.size());
  return error_state;
}

void write_float_values(SaveOut* out, int binary, int six_per_line, int count, const float* values) {
  if (count <= 0) return;
  if (binary) {
    out->floats(values, static_cast<size_t>(count));
    return;
  }
  if (!six_per_line) {
    for (int i = 0; i < count; ++i) out->printf("%12.5e\n", static_cast<double>(values[i]));
    return;
  }
  for (int i = 0; i < count; ++i) {
    out->printf("%12.5e", static_cast<double>(values[i]));
    // The second test ends a short last line: 8 values give lines of 6 and 2. With 12 values both
    // tests hold at the last one, and still one newline is written.
    if (i % 6 == 5 || i == count - 1) out->printf("\n");
  }
}

// Does more than measure: where the variable lives at the other location, it averages the values
// to save_location, so it must run before write_var_vals. The size is that of the largest section
// for one component, since the writers fill the buffer one component at a time; a vector on 500
// nodes needs 500 floats, used three times.
int get_var_max_sect_vals(int v, int side, int nparts, const int* parts) {
  const FVAR* f = var_entry(v);
  if (f == nullptr) return 0;
  int size = 0;
  for (int i = 0; i < nparts; ++i) {
    int slot = 0;
    PART* p = saved_part(parts[i], &slot);
    if (p == nullptr || is_measured(p) != (side == 1)) continue;
    PVAR* pv = values_of(p, v);
    if (pv == nullptr) continue;
    if (side == 1) {
      // More than the nnode floats that gather_nodes fills per call; the first measured part with
      // values settles the size.
      size = 3 * p->nnode;
      break;
    }
    const int own = static_cast<int>(f->vref);
    const bool averaged = (pv->flags & PVAR_AVERAGED) != 0;
    if (own == PER_NODE && save_location == PER_ELEM && (!pv->re || !averaged)) {
      if (pvar_ave_elems_from_shared_nodes(slot, v) < 0)
        VARNIX_ERRORF(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT,
                      "Averaging Parts[%d]->va[%d] elems from shared nodes", slot, v);
    } else if (own == PER_ELEM && save_location == PER_NODE && (!pv->rn || !averaged)) {
      if (pvar_ave_nodes_from_shared_elems(slot, v) < 0)
        VARNIX_ERRORF(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT,
                      "Averaging Parts[%d]->va[%d] nodes from shared elems", slot, v);
    }
    // A failed averaging is reported; the part then has no values at that location.
    error_state = 0;
    pv = values_of(p, v);
    if (pv == nullptr) continue;
    if (save_location == PER_NODE && pv->rn) size = std::max(size, p->nnode);
    if (save_location == PER_ELEM && pv->re)
      for (int t = 0; t < NSIDED; ++t) size = std::max(size, p->num_elems[t]);
  }
  return size;
}

namespace {

// Component g of the node values of a part (1..nnode) into buf.
void gather_nodes(const PVAR_NODES& b, int type, int g, int nnode, float* buf) {
  // Node i goes to buf[i - 1]; a node beyond the stored values gets 0, so the section keeps its
  // full length of nnode.
  for (int i = 1; i <= nnode; ++i) {
    const size_t k = static_cast<size_t>(i);
    float x = 0.0f;
    if (type == VECTOR) x = k < b.vec.size() ? b.vec[k][static_cast<size_t>(g)] : 0.0f;
    else if (type == TENSOR) x = k < b.ten.size() ? b.ten[k][static_cast<size_t>(g)] : 0.0f;
    else x = k < b.sca.size() ? b.sca[k] : 0.0f;
    buf[i - 1] = x;
  }
}

float elem_value(const PVAR_ELEM_BLOCK& b, int type, int e, int g) {
  if (type == VECTOR) return b.vec.empty() ? 0.0f : b.vec[e][0][static_cast<size_t>(g)];
  if (type == TENSOR) return b.ten.empty() ? 0.0f : b.ten[e][0][static_cast<size_t>(g)];
  return b.sca.empty() ? 0.0f : b.sca[e][0];
}

// A block must have a row for each element, and a shorter one is passed over whole. elem_value
// relies on this: it tests for an empty block but not for the row number.
bool block_filled(const PVAR_ELEM_BLOCK& b, int type, int ne) {
  if (type == VECTOR) return b.vec.rows >= ne && !b.vec.empty();
  if (type == TENSOR) return b.ten.rows >= ne && !b.ten.empty();
  return b.sca.rows >= ne && !b.sca.empty();
}

}  // namespace

int write_var_vals(int slot, int v, int binary, int imag, int m, float* buffer, SaveOut* out) {
  PART* p = part_at(slot);
  const FVAR* f = var_entry(v);
  if (p == nullptr || f == nullptr) return error_state;
  const PVAR* pv = values_of(p, v);
  out->string80("part");
  put_int(out, binary, p->gui_part_num);
  // The part and its number are already written, so a part without values leaves a header and
  // nothing more.
  if (pv == nullptr) return error_state;
  // imag selects the second set of values, in and ie, in place of rn and re; the rest of the
  // method treats both alike.
  const PVAR_NODES* nodes = imag ? pv->in.get() : pv->rn.get();
  const PVAR_ELEMS* elems = imag ? pv->ie.get() : pv->re.get();
  const bool block = p->structured_kind != 0;
  // Adds " undef" to the section word and writes the undefined value right after it, so a reader
  // knows which number marks a missing value.
  auto undef_header = [&](const char* word, bool undef) {
    char h[96];
    std::snprintf(h, sizeof h, "%s%s", word, undef ? " undef" : "");
    out->string80(h);
    if (!undef) return;
    if (binary) out->floats(&undef_value, 1);
    else out->printf("%12.5e\n", static_cast<double>(undef_value));
  };
  if (save_location == PER_NODE && nodes != nullptr && p->nnode > 0) {
    undef_header(block ? "block" : "coordinates", pv->has_undefined != 0);
    if (f->type == SCALAR && nodes->sca.size() > static_cast<size_t>(p->nnode)) {
      // A scalar's node values already stand in one run.
      write_float_values(out, binary, 0, p->nnode, nodes->sca.data() + 1);
    } else {
      // Component by component: all first components of the part, then all second ones. buffer
      // must hold nnode floats.
      for (int g = 0; g < m; ++g) {
        gather_nodes(*nodes, f->type, g, p->nnode, buffer);
        write_float_values(out, binary, 0, p->nnode, buffer);
      }
    }
  } else if (save_location == PER_ELEM && elems != nullptr) {
    bool nsided_skipped = false;
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      const int ne = p->num_elems[t];
      if (ne <= 0) continue;
      // The triangles of a part with polygons are their tesselation and have no section in the
      // saved geometry, so values for them would have nothing to match.
      if (t == NSIDED || (t == TRIA3 && p->has_nsided && p->num_elems[NSIDED] > 0)) {
        nsided_skipped = true;
        continue;
      }
      const PVAR_ELEM_BLOCK& b = elems->type[static_cast<size_t>(t)];
      if (!block_filled(b, f->type, ne)) continue;
      bool undef = false;
      // Checked for each type on component 0, so one section may be marked undef while the next is
      // not; node sections use the part's flag instead.
      if (pv->has_undefined)
        for (int e = 0; e < ne && !undef; ++e) undef = elem_value(b, f->type, e, 0) == undef_value;
      undef_header(block ? "block" : element_type_table[t].keyword, undef);
      for (int g = 0; g < m; ++g) {
        for (int e = 0; e < ne; ++e) buffer[e] = elem_value(b, f->type, e, g);
        write_float_values(out, binary, 0, ne, buffer);
      }
    }
    if (nsided_skipped) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "Element values of variable %s on the n-sided elements of part %d are not saved",
                    f->name, p->gui_part_num);
      report_warning("write_var_vals", __FILE__, __LINE__, msg);
    }
  }
  return error_state;
}

int write_mvar_vals(int slot, int v, int binary, float* buffer, SaveOut* out) {
  if (save_location != PER_NODE) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Measured variables only supports per node values");
    return error_state;
  }
  PART* p = part_at(slot);
  const FVAR* f = var_entry(v);
  const PVAR* pv = values_of(p, v);
  if (p == nullptr || f == nullptr || pv == nullptr || !pv->rn || p->nnode <= 0) return error_state;
  const int m = f->type == VECTOR ? 3 : (f->type == TENSOR ? 6 : 1);
  Array1<float> all(static_cast<size_t>(p->nnode) * static_cast<size_t>(m));
  for (int g = 0; g < m; ++g) {
    gather_nodes(*pv->rn, f->type, g, p->nnode, buffer);
    // Interleaved by particle, unlike the model files: for a vector, particle index 2 takes
    // entries 6, 7 and 8. read_sand_particle reads three values per particle in turn and depends
    // on this.
    for (int i = 0; i < p->nnode; ++i) all[static_cast<size_t>(i * m + g)] = buffer[i];
  }
  write_float_values(out, binary, 1, static_cast<int>(all.size()), all.data());
  return error_state;
}

int write_var_time_step(SaveOut* out, int v, int side, int binary, int imag, int nparts, const int* parts) {
  const FVAR* f = var_entry(v);
  if (out == nullptr || out->f == nullptr || f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Unable to access variable[%d] save file", v);
    return error_state;
  }
  const int m = saved_components(v);
  const int s = get_var_max_sect_vals(v, side, nparts, parts);
  Array1<float> fbuf;
  if (s > 0 && D1CALLOC(fbuf, static_cast<size_t>(s)) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating T_SCAL2 for (float*)fbuf variable values");
    return error_state;
  }
  out->string80(f->name);
  if (side == 1) {
    // The first unstructured measured part with values ends the search; its values follow the
    // description line directly, without a part header.
    for (int i = 0; i < nparts; ++i) {
      int slot = 0;
      PART* p = saved_part(parts[i], &slot);
      if (p == nullptr || !is_measured(p) || p->structured_kind != 0 || values_of(p, v) == nullptr) continue;
      return write_mvar_vals(slot, v, binary, fbuf.data(), out);
    }
    return error_state;
  }
  // Two passes over the same list: unstructured parts first, blocks second. The order may thus
  // differ from the geometry file, where parts follow the list; each section carries its part
  // number.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < nparts; ++i) {
      int slot = 0;
      PART* p = saved_part(parts[i], &slot);
      if (p == nullptr || is_measured(p) || (p->structured_kind != 0) != (pass == 1) || values_of(p, v) == nullptr)
        continue;
      if (write_var_vals(slot, v, binary, imag, m, fbuf.data(), out) != 0) return error_state;
    }
  }
  return error_state;
}

}  // namespace varnix
