// Copying parts: a deep copy of one part into another part number or slot (the developed
// surfaces, the periodic instances and the cutting engine start from one), and the value
// copies every builder of a part out of other parts' pieces shares: one node's or one
// element's values of the carried variables, and the release of what a rebuilt part no
// longer carries.
#pragma once

#include <vector>

#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

// Gives `new_number` a slot (a new one at the end of the table, or its own one reset for
// the rebuild) and fills it with a copy of the part carrying `source_number`. developed 1
// makes the unstructured copy of a developed surface, whose description is the source's
// with "-DEV" (description is then not used). 1, or -1: no such source, a number outside
// 1..4999 or the source's own, no slot ("Allocating a new part"), or a failed copy
// ("Coping the old-to-new internal part struct"; the part stays mapped as far as it got).
int copy_one_part_to_another(int source_number, int new_number, int developed, const char* description);

// Copies the part in source_slot into the existing target_slot (the work slot MAXPART
// too) under `number`: header, structured data (axis records, iblank), elements (a block's
// present cells as an explicit list of its cell type), ids, node map, coordinates and the
// real and imaginary values of every active variable. The copy has no border, feature
// lines, neighbour maps or search records, and holds no values of other variables.
// A block copied as a block keeps its cell-numbered ids and element values; the developed
// copy, which is unstructured, numbers them with its explicit cells. 0, or the error
// number of the step that failed (its allocation message said which); the steps after it
// are not done.
int copy_part_internal(int source_slot, int target_slot, int number, int developed, const char* description);

// For every active variable with element values on the source part, copies the source
// PVAR's has-defined and has-undefined flags and the value (real and, where both parts
// hold them, imaginary) of the source element into the target element. Element indices
// outside either part's blocks are left alone.
void ext_elem_pvars(const PART* source, int source_type, int source_index, PART* target, int target_type,
                    int target_index);

// The variable v when a builder carries its values: an active variable that is not a
// constant. nullptr otherwise.
const FVAR* carried_variable(int v);

// Calls fn(v, type) for every carried variable that the part holds at `location`
// (PER_NODE or PER_ELEM); fn returns false to stop, and the call then returns false.
template <class Fn>
bool for_each_carried_on(const PART* part, int location, Fn fn) {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = carried_variable(v);
    int loc = -1;
    if (f != nullptr && var_on_part(part, v, &loc) && loc == location && !fn(v, f->type)) return false;
  }
  return true;
}

// The value (1, 3 or 9 floats by the variable's type) of node fn, or of element fi of type
// ft, into node tn or element ti of type tt; the imaginary value too where both records
// hold imaginary blocks. false (nothing copied) when either side has no cell for it.
bool copy_node_value(const PVAR& from, int fn, PVAR& to, int tn, int type);
bool copy_elem_value(const PVAR& from, int ft, int fi, PVAR& to, int tt, int ti, int type);
// The header of a copied PVAR: flag bits 0-8 (the target keeps the rest), the has-defined
// and has-undefined flags and the time of the values.
void copy_pvar_header(const PVAR& from, PVAR& to);

// Every value the record holds, real and imaginary, set to the undefined value: a builder
// that then copies what its parents give leaves undefined exactly what none gave.
void set_values_undefined(PVAR& pv);

// Frees the values on the part in the slot of every variable whose entry in `carried` is 0
// (and of variables beyond it), so that a rebuilt part shows no values its parents no
// longer give.
void drop_uncarried_values(int slot, const std::vector<char>& carried);

// The variables a part built from pieces of parents carries: every active variable that
// one of the parents holds, at the location of the first parent in list order that holds
// it. A piece whose parent does not hold a variable there gets the undefined value.
struct CarriedVariables {
  struct Var {
    int v;
    int type;
  };
  std::vector<Var> node_vars;
  std::vector<Var> elem_vars;
  std::vector<char> carried;  // by variable index
  // The values one parent gives, in the order of node_vars and elem_vars (null: none).
  struct Source {
    std::vector<const PVAR*> node;
    std::vector<const PVAR*> elem;
  };

  void collect(const std::vector<const PART*>& parents);
  // The values of the variables held at `location` on the part in the slot, for its node
  // count or element counts as they stand. 1, or -1 after the allocator's report.
  int allocate(int slot, int location) const;
  Source source(const PART& parent) const;
  void node(const Source& from, int q, PART& part, int k) const;
  void elem(const Source& from, int type, int index, PART& part, int t, int k) const;
  // Frees what the part holds of other variables and records which values are defined.
  void finish(int slot) const;
};

}  // namespace varnix
