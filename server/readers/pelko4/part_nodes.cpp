#include "server/readers/pelko4/part_nodes.h"

#include <vector>

#include "server/core/loops.h"
#include "server/readers/pelko4/pelko4_state.h"
#include "server/readers/pelko4/scratch_cache.h"
#include "server/readers/used_nodes.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

// Kept between reads and over a reset: the marks are all zero between parts, so only
// their room outlives a read.
UsedNodeMarks node_marks;

// By file part, the run of coordinates split as the node rows are read.
std::vector<SplitNodeRun> split_runs;

// The span of the part's rows, when the build measured it and the part holds only the
// quads it was measured on.
const EntrySpan* known_span(const PART& p, int slot, const PartRowSpans* spans) {
  if (spans == nullptr || static_cast<size_t>(slot) >= spans->size()) return nullptr;
  const PartRowSpan& s = (*spans)[static_cast<size_t>(slot)];
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    if (p.num_elems[t] != (t == QUAD4 ? s.quads : 0)) return nullptr;
  return s.quads > 0 ? &s.span : nullptr;
}

int one_part(int slot, const PartRowSpans* spans) {
  PART* p = part_at(slot);
  if (p == nullptr) return 0;
  if (!node_marks.prepare(pelko4_nnode)) return 1;
  ModelNodeList model;
  model.count = pelko4_nnode;
  model.xyz = pelko4_cache.tcoords.block.data();
  if (pelko4_nnode > 0 && (model.xyz == nullptr || pelko4_cache.tcoords.rows < pelko4_nnode)) return 1;
  // The readers checked every node number against the node count before they placed it.
  const size_t label = p->file_lab_num;
  SplitNodeRun* split = label < split_runs.size() ? &split_runs[label] : nullptr;
  if (compact_part_nodes(slot, model, node_marks, known_span(*p, slot, spans), split) != 0) return 1;
  int id = 0;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const int n = p->num_elems[t];
    if (n <= 0) continue;
    // Every id is written below.
    if (inpart_alloc_whole(slot, ELEID, t, n, 0) < 0) return 1;
    int32_t* const ids = p->eleid[t].data();
    const int32_t first = id + 1;
    for_blocks(n, [ids, first](int e) { ids[e] = first + e; });
    id += n;
  }
  p->loaded = 1;
  classify_part_dimension(slot);
  return 0;
}

}  // namespace

int pelko4_part_nodes(int all, int slot, const PartRowSpans* spans) {
  int r = 0;
  if (all) {
    for (int s = 0; s < part_count && r == 0; ++s) r = one_part(s, spans);
  } else {
    r = one_part(slot, spans);
  }
  return r;
}

void pelko4_split_plan() {
  pelko4_split_drop();
  if (pelko4_rows_ahead_end() != pelko4_npoly || pelko4_npoly <= 0) return;
  split_runs.resize(static_cast<size_t>(pelko4_max_part) + 1);
  for (int part = 1; part <= pelko4_max_part; ++part) {
    // Rows that run as a structured surface's quads do and whose chains meet use every
    // node of their span, lo + base to hi + base.
    const PartRowSpan* s = pelko4_rows_ahead_span(part);
    const int32_t* rows = pelko4_rows_ahead(part);
    if (s == nullptr || rows == nullptr || !s->chained || !quad_chains_cover(rows, s->quads)) continue;
    make_split_run(split_runs[static_cast<size_t>(part)], s->span.lo - 1 + s->span.base, s->span.hi - s->span.lo + 1);
  }
}

void pelko4_split_take(const float* xyz, size_t from, size_t end) {
  for (SplitNodeRun& run : split_runs) split_into_run(run, xyz, static_cast<int32_t>(from), static_cast<int32_t>(end));
}

void pelko4_split_drop() { std::vector<SplitNodeRun>().swap(split_runs); }

}  // namespace varnix
