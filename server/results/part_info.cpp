#include "server/results/part_info.h"

#include <cstring>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/results/part_download.h"
#include "server/store/block_model.h"
#include "server/store/iblanking.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"

namespace varnix {

namespace {

// The description as sent: an empty one becomes "no_descrip" in the part and stays so.
void send_description(PART& p) {
  if (p.description[0] == '\0') std::strncpy(p.description, "no_descrip", sizeof p.description);
  const int len = static_cast<int>(strnlen(p.description, sizeof p.description));
  ccsstr(client_connection, p.description, len);
}

int slot_of_number(int number) { return (number >= 1 && number <= MAX_PART_NUMBER) ? part_slot(number) : -1; }

// Label positions: a node's coordinates, moved by the displacement vector times the factor
// when the client named a displacement variable that has node vectors on the part.
struct LabelGeometry {
  const PART& p;
  const VEC3* disp = nullptr;
  double factor = 0.0;
  bool coords_ok = false;

  LabelGeometry(const PART& part, int variable, float f) : p(part), factor(f) {
    const size_t need = static_cast<size_t>(p.nnode) + 1;
    coords_ok = p.nnode > 0 && p.coords && p.coords->size() >= 3;
    for (int a = 0; coords_ok && a < 3; ++a) coords_ok = (*p.coords)[static_cast<size_t>(a)].size() >= need;
    if (variable < 0) return;
    const size_t vi = static_cast<size_t>(variable);
    if (vi < p.va.size() && p.va[vi] && p.va[vi]->rn && p.va[vi]->rn->vec.size() >= need) {
      disp = p.va[vi]->rn->vec.data();
      return;
    }
    // The client expects a vector with node values; without them the labels stay in place.
    VARNIX_WARNINGF("Variable %d has no node vectors on part %d; labels are not displaced.", variable, p.gui_part_num);
  }
  bool node_ok(int n) const { return coords_ok && n >= 1 && n <= p.nnode; }
  void plain(int n, double out[3]) const {
    for (int a = 0; a < 3; ++a) out[a] = (*p.coords)[static_cast<size_t>(a)][static_cast<size_t>(n)];
  }
  void displace(int n, double out[3]) const {
    if (disp == nullptr) return;
    for (int a = 0; a < 3; ++a) out[a] += factor * disp[n][a];
  }
  // The mean over the element's nodes of their displaced positions; nodes outside the part
  // are left out, and an element without any valid node sits at the origin.
  void mean(const int* nodes, int count, double out[3]) const {
    out[0] = out[1] = out[2] = 0.0;
    int used = 0;
    for (int j = 0; j < count; ++j) {
      if (!node_ok(nodes[j])) continue;
      double q[3];
      plain(nodes[j], q);
      displace(nodes[j], q);
      for (int a = 0; a < 3; ++a) out[a] += q[a];
      ++used;
    }
    if (used > 0)
      for (int a = 0; a < 3; ++a) out[a] /= used;
  }
};

// The label buffer of one command: up to LABEL_CHUNK positions and ids, sent as a chunk
// (count, positions as rows of 3, ids) whenever it is full or flushed.
struct LabelChunks {
  int link;
  FastArray2<float> pos;
  Array1<int32_t> ids;
  int m = 0;
  bool ok = false;

  explicit LabelChunks(int l) : link(l) {}
  bool open(const char* name) {
    ok = D2FASTCALLOC(pos, LABEL_CHUNK, 3, name) >= 0 && D1CALLOC(ids, LABEL_CHUNK, name) >= 0;
    return ok;
  }
  void add(const double xyz[3], int id) {
    if (!ok) return;
    for (int a = 0; a < 3; ++a) pos[m][a] = static_cast<float>(xyz[a]);
    ids[static_cast<size_t>(m)] = id;
    if (++m == LABEL_CHUNK) flush();
  }
  void flush() {
    if (m == 0) return;
    ccsint(link, m);
    ccsfl2_packed(link, rows_of_three(pos), m, 3);
    ccsiar(link, ids.data(), m);
    m = 0;
  }
  void close() {
    flush();
    ccsint(link, 0);
  }
};

// Calls f(nodes, count) with the part nodes of each element the labels of a representation
// follow: border or feature-line elements mapped to part nodes, else the part's elements of
// types 0 to 14 or a block's present cells. Local numbers outside their map are left out.
template <class F>
void for_each_label_element(int slot, const PART& p, int rep, F&& f) {
  if (rep == REP_BORDER || rep == REP_FEATURE) {
    // The elements the download sends, their local numbers mapped back to part nodes.
    const bool border = rep == REP_BORDER;
    const int nlocal = border ? p.num_border_nodes : p.num_feature_nodes;
    const Array1<int32_t>& map = border ? p.border_map : p.feature_map;
    for_each_download_element(slot, rep, [&](const DownloadElement& e) {
      int nodes[NSIDED_MAX_SIDES + 8];
      int m = 0;
      for (int j = 0; j < e.row_nodes; ++j) {
        const int l = e.row[j];
        if (l >= 1 && l <= nlocal && static_cast<size_t>(l) < map.size()) nodes[m++] = map[static_cast<size_t>(l)];
      }
      f(nodes, m);
    });
    return;
  }
  if (p.structured_kind == 0) {
    for (int t = POINT; t <= HEXA20; ++t) {
      const int n = p.num_elems[t];
      if (n <= 0 || !p.ele_con[t] || p.ele_con[t]->rows < n || p.ele_con[t]->cols < nodes_per_element[t]) continue;
      for (int i = 0; i < n; ++i) f((*p.ele_con[t])[i], nodes_per_element[t]);
    }
    return;
  }
  const int count = nodes_per_element[p.cell_type];
  for_each_block_cell(slot, [&](const BlockCell& c) { f(c.corners, count); });
}

// The head of a label download: the part number from the client and its slot. Null when
// the number cannot be read, or, after the "no part" reply (0, 0), when no part has it.
const PART* label_request_part(int link, int* slot) {
  int number = 0;
  if (ccrint(link, 1, &number) < 0) return nullptr;
  *slot = slot_of_number(number);
  const PART* rec = part_at(*slot);
  if (rec == nullptr) {
    ccsint(link, 0);
    ccsint(link, 0);
  }
  return rec;
}

}  // namespace

void part_info() {
  ccsint(client_connection, part_count);
  for (int s = 0; s < part_count; ++s) {
    PART* p = part_at(s);
    if (p == nullptr) continue;
    ccsint(client_connection, p->gui_part_num);
    send_description(*p);
  }
}

void part_info_one() {
  int number = 0;
  if (ccrint(client_connection, 1, &number) < 0) return;
  const int slot = (number >= 1 && number <= MAX_PART_NUMBER) ? part_slot(number) : -1;
  PART* p = part_at(slot);
  if (p == nullptr || p->nnode == 0) {
    ccsint(client_connection, -1);
    return;
  }
  ccsint(client_connection, slot);
  send_description(*p);
}

void delete_feature() {
  int number = 0;
  if (ccrint(client_connection, 1, &number) < 0) return;
  const int slot = (number >= 1 && number <= MAX_PART_NUMBER) ? part_slot(number) : -1;
  if (PART* p = part_at(slot)) p->num_feature_nodes = 0;
}

void download_node_labels() {
  const int link = client_connection;
  int slot = -1;
  const PART* rec = label_request_part(link, &slot);
  if (rec == nullptr) return;
  const PART& p = *rec;
  if (p.nnode <= 0 || p.nodeid.size() < static_cast<size_t>(p.nnode) + 1) {
    ccsint(link, 1);
    ccsint(link, 0);
    return;
  }
  ccsint(link, 1);
  ccsint(link, 1);
  int requested = 0, variable = -1;
  float factor = 0.0f, shrink_factor = 0.0f;
  ccrint(link, 1, &requested);
  ccrint(link, 1, &variable);
  ccrflt(link, 1, &factor);
  ccrflt(link, 1, &shrink_factor);
  const int rep = download_representation(&p, requested);
  LabelChunks out(link);
  // Without a buffer no label can be staged; the closing 0 keeps the client in step.
  if (!out.open("download_node_labels-1")) {
    ccsint(link, 0);
    return;
  }
  const LabelGeometry g(p, variable, factor);
  auto id_of = [&](int n) { return p.nodeid[static_cast<size_t>(n)]; };
  if (!(shrink_factor > 0.2f)) {
    auto one = [&](int n) {
      if (!g.node_ok(n)) return;
      double q[3];
      g.plain(n, q);
      g.displace(n, q);
      out.add(q, id_of(n));
    };
    if (rep == REP_BORDER || rep == REP_FEATURE) {
      const bool border = rep == REP_BORDER;
      const int nlocal = border ? p.num_border_nodes : p.num_feature_nodes;
      const Array1<int32_t>& map = border ? p.border_map : p.feature_map;
      for (int l = 1; l <= nlocal && static_cast<size_t>(l) < map.size(); ++l) one(map[static_cast<size_t>(l)]);
    } else {
      for (int n = 1; n <= p.nnode; ++n) one(n);
    }
  } else {
    // One label per element corner, pulled toward the element's centre as the client
    // draws the element shrunk.
    const double s = shrink_factor;
    for_each_label_element(slot, p, rep, [&](const int* nodes, int count) {
      double c[3] = {0, 0, 0};
      int used = 0;
      for (int j = 0; j < count; ++j) {
        if (!g.node_ok(nodes[j])) continue;
        double q[3];
        g.plain(nodes[j], q);
        for (int a = 0; a < 3; ++a) c[a] += q[a];
        ++used;
      }
      if (used == 0) return;
      for (double& v : c) v /= used;
      for (int j = 0; j < count; ++j) {
        if (!g.node_ok(nodes[j])) continue;
        double q[3];
        g.plain(nodes[j], q);
        for (int a = 0; a < 3; ++a) q[a] += (c[a] - q[a]) * s;
        g.displace(nodes[j], q);
        out.add(q, id_of(nodes[j]));
      }
    });
  }
  out.close();
}

void download_elem_labels() {
  const int link = client_connection;
  int slot = -1;
  const PART* rec = label_request_part(link, &slot);
  if (rec == nullptr) return;
  const PART& p = *rec;
  bool any = false;
  for (int t = POINT; t <= HEXA20; ++t) any = any || !p.eleid[t].empty();
  if (!any) {
    ccsint(link, 1);
    ccsint(link, 0);
    return;
  }
  ccsint(link, 1);
  ccsint(link, 1);
  int variable = -1;
  float factor = 0.0f;
  ccrint(link, 1, &variable);
  ccrflt(link, 1, &factor);
  LabelChunks out(link);
  if (!out.open("download_elem_labels-1")) {
    ccsint(link, 0);
    return;
  }
  const LabelGeometry g(p, variable, factor);
  // Ids are read only where the type's id array reaches the element; chunks never mix types.
  auto label = [&](int t, int i, const int* nodes, int count) {
    if (static_cast<size_t>(i) >= p.eleid[t].size()) return;
    double q[3];
    g.mean(nodes, count, q);
    out.add(q, p.eleid[t][static_cast<size_t>(i)]);
  };
  if (p.structured_kind != 0) {
    const int ct = p.cell_type;
    if ((ct == BAR2 || ct == QUAD4 || ct == HEXA8) && !p.eleid[ct].empty()) {
      int nodes[8];
      for (int cell = 0; cell < p.num_cells; ++cell) {
        // An absent cell keeps its place and id; it is labelled at its full corners.
        if (block_elem_nodes(slot, ct, cell, nodes, 0) < 0 && block_plain_cell_nodes(slot, ct, cell, nodes, 0) < 0) {
          label(ct, cell, nodes, 0);
          continue;
        }
        label(ct, cell, nodes, nodes_per_element[ct]);
      }
      out.flush();
    }
  } else if (p.nsided_as_polygons) {
    const int n = p.num_elems[NSIDED];
    if (!p.eleid[NSIDED].empty() && p.ele_con[NSIDED] && p.ele_con[NSIDED]->rows >= n &&
        p.ele_con[NSIDED]->cols >= NSIDED_MAX_SIDES) {
      for (int i = 0; i < n; ++i) {
        const int32_t* row = (*p.ele_con[NSIDED])[i];
        const int m = row[0] >= 0 && row[0] < NSIDED_MAX_SIDES ? row[0] : 0;
        label(NSIDED, i, row + 1, m);
      }
      out.flush();
    }
  } else {
    for (int t = POINT; t <= HEXA20; ++t) {
      const int n = p.num_elems[t];
      if (p.eleid[t].empty() || n <= 0 || !p.ele_con[t] || p.ele_con[t]->rows < n ||
          p.ele_con[t]->cols < nodes_per_element[t])
        continue;
      for (int i = 0; i < n; ++i) label(t, i, (*p.ele_con[t])[i], nodes_per_element[t]);
      out.flush();
    }
  }
  out.close();
}

}  // namespace varnix
