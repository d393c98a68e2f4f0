// Extracted parts: one unstructured part (part type 20) made of what the client shows of
// several parts (a volume's border, a part's feature lines, or its whole elements), with
// coordinates, ids and the values of the active variables; the command "extract part" and
// the builder the recompute engine replays from the recipe.
#pragma once

#include <span>

namespace varnix {

struct created_part_recipe;

// The recipe word of an extract part: its own number (iparam[0]). Its representation
// codes are the recipe's extract list.
struct ExtractRecipe {
  int number = 0;
};
void pack_extract(const ExtractRecipe& e, created_part_recipe* r);
ExtractRecipe unpack_extract(const created_part_recipe& r);

// Handler of "extract part": parent count n, the parents, the part number and, for a number
// without a part, one representation code per parent; replies 1, or -1 for a refused
// request (a count outside 1..5000, a list longer than n, a number outside 1..4999 or
// carrying a part that is not an extract) or a failed build.
void extract_part_comm();

// Builds the part `number` from the parents in list order, each in its representation code
// (1 border, 2 feature lines, 0 the border of a volume and the whole elements of any other
// part, other codes the whole elements); a parent beyond the list of codes takes code 0. A
// parent without a part, or the part itself, gives nothing. 1, or -1 when the variable
// lists, the slot or an array cannot be had.
int extract_parts(int count, const int* parents, std::span<const int> representations, int number);

}  // namespace varnix
