/*
 * Answers point queries by reading single values from the open file instead of filling whole
 * variable buffers. estet_part_node_value turns a part's node into a block node, estet_node_value
 * finds the file scalars behind the variable, and estet_scalar_at_node reads them for the step.
 * The file handle is shared with the rest of the reader.
 */
#include "server/readers/estet/estet_queries.h"

#include <cmath>
#include <cstdlib>

#include "server/core/error.h"
#include "server/readers/estet/estet_file.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

int estet_scalar_at_node(int step, int s, int node, float* value) {
  if (s < 0 || node < 1 || node > estet_nodes) return -1;
  if (s >= estet_scalars()) return 0;
  if (estet_seek_step(step) != 0) return -1;
  // The record's first value stands behind its length word.
  const long long first = estet_record_position(step, s) + 4;
  if (s < num_node_scalars) return estet_read_value(first + 4LL * (node - 1), value) ? 0 : -1;
  const long long ni = estet_ni, nj = estet_nj;
  const long long m = node - 1;
  // With ni = 4 and nj = 3, node 18 has m = 17, so k = 1, j = 1, i = 1. Cells run one longer per
  // axis, so its first cell is 1 + 5 * (1 + 4 * 1) = 26 and its last 52.
  const long long k = m / (ni * nj), j = (m % (ni * nj)) / ni, i = m % ni;
  // The eight cells around the node, in increasing file order.
  double sum = 0.0;
  for (int dk = 0; dk < 2; ++dk)
    for (int dj = 0; dj < 2; ++dj)
      for (int di = 0; di < 2; ++di) {
        const long long c = (i + di) + (ni + 1) * ((j + dj) + (nj + 1) * (k + dk));
        float v = 0.0f;
        if (!estet_read_value(first + 4 * c, &v)) return -1;
        sum += v;
      }
  *value = static_cast<float>(sum / 8.0);
  return 0;
}

float estet_node_value(int node, int v, float dx, float dy, float dz, int step) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || !f->defined || !f->modl.r || (f->type != SCALAR && f->type != VECTOR)) return undef_value;
  // The variable's file text holds the reader's number of its scalar or vector.
  const int r = std::atoi(f->modl.r->vf_fname);
  if (f->type == SCALAR) {
    if (r < 0 || r >= Vsum.numfilsca || static_cast<size_t>(r) >= Estscan.size()) return undef_value;
    float value = 0.0f;
    // Estscan leads from the variable's number to the file's: if a vector took scalars 1 to 3 of
    // five, number 1 stands for file scalar 4.
    return estet_scalar_at_node(step, Estscan[static_cast<size_t>(r)], node, &value) == 0 ? value : undef_value;
  }
  if (r < 0 || r >= Vsum.numfilvec || static_cast<size_t>(r) >= Estvecn.size()) return undef_value;
  // A missing component counts 0, wherever it stands in the triple.
  float u[3] = {0.0f, 0.0f, 0.0f};
  for (int q = 0; q < 3; ++q) {
    const int s = Estvecn[static_cast<size_t>(r)][static_cast<size_t>(q)];
    if (s >= 0 && estet_scalar_at_node(step, s, node, &u[q]) != 0) return undef_value;
  }
  // Components 3, 4, 0 give 5 here; the direction 2, 0, 0 gives 6 below, as it is not normalised.
  if (dx == 0.0f && dy == 0.0f && dz == 0.0f)
    return static_cast<float>(std::sqrt(static_cast<double>(u[0]) * u[0] + static_cast<double>(u[1]) * u[1] +
                                        static_cast<double>(u[2]) * u[2]));
  return dx * u[0] + dy * u[1] + dz * u[2];
}

std::FILE* get_estet_results_file(int* was_open) {
  if (was_open != nullptr) *was_open = 1;
  return estet_file;
}

void close_estet_results_file(int close_it) {
  if (close_it != 0) estet_close();
}

int estet_part_node_value(int slot, int node, int v, int, float dx, float dy, float dz, int step, float* value) {
  const PART* p = part_at(slot);
  if (p == nullptr || node < 1 || node > p->nnode) return ERR_BAD_PART;
  int m = node;
  // Without a map entry the part's node number is used as the block's. A value that cannot be read
  // still returns 0, with undef_value in *value.
  if (p->loaded && static_cast<size_t>(node) < p->fnode_map.size()) m = p->fnode_map[static_cast<size_t>(node)];
  *value = estet_node_value(m, v, dx, dy, dz, step);
  return 0;
}

}  // namespace varnix
