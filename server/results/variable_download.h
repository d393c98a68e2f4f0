// Downloads of variable values on parts: "load results" (every active scalar and vector
// of one part), "load scalar parts" / "load vector parts" (one variable on a list of
// parts) and "load 1 constant". Values line up with the part download's nodes and polygons.
#pragma once

#include <vector>

namespace varnix {

// Handlers of "load results", "load scalar parts", "load vector parts", "load 1 constant".
void result_download();
void download_scalar_parts();
void download_vector_parts();
void load_one_constant();

// The node values (ncomp 1 or 3 floats per entry) of variable v on the part in the slot
// in a representation, entry 0 included: the representation's node count + 1 entries.
// 1, or -1 for an empty slot or no node values.
int node_values_for_download(int slot, int representation, int v, int imag, int ncomp, std::vector<float>* out);

}  // namespace varnix
