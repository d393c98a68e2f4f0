// Values of one Abaqus variable for one step, read straight from the step's increment
// (`Times_offsets`): per-node scalars and vectors into the model-wide arrays the front end
// hands out, per-element scalars into the value blocks of every part that holds the
// element; a fractional step blends two increments. Also the value at one node for one
// step, for queries over time.
#pragma once

namespace varnix {

// A variable's code split into its record key, component (0-based, -1 for none) and
// whether it is a contact component.
struct AbaqusCode {
  int key = 0;
  int component = -1;
  bool contact = false;
};
AbaqusCode abaqus_split_code(int code, bool contact_rows);

// values: num_global_nodes + 1 floats by model node index. 0, or 1 when the blending
// scratch array cannot be had (or the step is not one of the file's).
int readabaqus_scal(const char* code, float* values, char* description, int step, float fraction);
// values: 3 floats per model node index. 0, or 1 likewise.
int readabaqus_vect(const char* code, float* values, char* description, int step, float fraction);
// 0, or 1 when a value block cannot be allocated.
int readabaqus_scalperelem(int v, const char* code, char* description, int step, float fraction);
// -1: vectors per element are not read from Abaqus files.
int readabaqus_vectperelem(int v, const char* code, char* description, int step, float fraction);
// The value of variable v at the node of a label for a step: a scalar, or for a vector its
// magnitude when the direction is (0, 0, 0), else its component along the direction.
float readabaqus_query_value(int label, int v, float dx, float dy, float dz, int step);

}  // namespace varnix
