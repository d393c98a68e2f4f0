// The facts about the loaded data set that every floor reads: its reader family (the data
// type), how its geometry changes over time, how its node and element ids are given,
// whether the model is flat, and whether its case file names the Cobalt edition. The
// readers set them through the functions here; everyone else only reads them.
#pragma once

namespace varnix {

// The reader families (`data_type`), as "set data type" names them.
enum DataType : int {
  DATA_TYPE_VARNIX5 = 0,  // edition 5 geometry with a results file
  DATA_TYPE_PLOT3D = 1,
  DATA_TYPE_FIDAP = 2,
  DATA_TYPE_N3S = 3,
  DATA_TYPE_ESTET = 4,
  DATA_TYPE_PELKO4 = 5,
  DATA_TYPE_MOVIE = 6,
  DATA_TYPE_ANSYS = 7,
  DATA_TYPE_ABAQUS = 8,
  DATA_TYPE_FASTUNS = 9,  // FAST unstructured
  DATA_TYPE_CASE = 10,    // the case file of editions 5 and 6 (and Cobalt)
  DATA_TYPE_USERD = 11,   // the user-defined reader library
};
inline constexpr int DATA_TYPE_COUNT = 12;

// Change modes of a geometry over time (`Geom_change`, `Meas_change`).
enum GeomChange : int { NO_CHANGE = 0, COORD_CHANGE = 1, CONN_CHANGE = 2 };

// Id modes of `Node_Labels` / `Element_Labels`: no ids, ids assigned here, ids given.
enum IdMode : int { IDS_OFF = 0, IDS_ASSIGN = 1, IDS_GIVEN = 2 };

// The reader family of the loaded data set (0..11; any other value has no reader).
extern int data_type;
// Change modes of the model and the measured geometry.
extern int Geom_change;
extern int Meas_change;
// Id modes of nodes and elements, and whether the ids the file gives are ignored.
extern int Node_Labels;
extern int Element_Labels;
extern int Ignore_node;
extern int Ignore_element;
// 1 while every coordinate read has the first node's z.
extern int model_is_2d;
// The z of the first node read, FIRST_Z_UNSET until one is; with model_is_2d it says
// whether the model is flat.
inline constexpr float FIRST_Z_UNSET = 123456.0f;
extern float first_z;
// The plane of a flat model: the z every node shares (the first node's).
inline float model_plane_z() { return first_z; }
// Set when a case file names the Cobalt edition; never cleared by the reader.
extern int cobalt_format_flag;
// Set by "attach": a solver writes the data set while the server reads it, so a step's
// files are waited for and its first file name is taken as it stands.
extern int attach_mode;

// What the reader of the data set knows of its geometry over time, handed to the time-span
// set-up (which keeps no reader's globals of its own): whether there is a measured
// geometry, and per side (model, measured) whether the geometry's file is the same one at
// every step. `decided` stays 0 until a reader that knows this (the case reader) says so;
// the set-up then leaves the change modes as the geometry read gave them.
struct GeometrySeries {
  int decided = 0;
  int has_measured = 0;
  int same_file[2] = {0, 0};
};
extern GeometrySeries geometry_series;

// What "set data type" does: the family that the following commands read with.
inline void select_data_type(int type) { data_type = type; }
inline void set_geometry_change(int mode) { Geom_change = mode; }
inline void set_measured_change(int mode) { Meas_change = mode; }
inline void set_node_id_mode(int mode, int ignore) {
  Node_Labels = mode;
  Ignore_node = ignore;
}
inline void set_element_id_mode(int mode, int ignore) {
  Element_Labels = mode;
  Ignore_element = ignore;
}
inline void set_model_is_2d(int flat) { model_is_2d = flat; }
// A node's z as a reader copies it: the first becomes the common z, any other clears the
// flat-model flag.
inline void note_model_z(float z) {
  if (first_z == FIRST_Z_UNSET) first_z = z;
  else if (z != first_z) model_is_2d = 0;
}
// note_model_z over n values z[i * stride], in one pass the compiler can keep tight.
inline void note_model_zs(const float* z, long n, long stride) {
  if (n <= 0) return;
  long from = 0;
  if (first_z == FIRST_Z_UNSET) {
    first_z = z[0];
    from = 1;
  }
  const float first = first_z;
  bool differs = false;
  for (long i = from; i < n; ++i) differs |= z[i * stride] != first;
  if (differs) model_is_2d = 0;
}
inline void set_cobalt_format(int flag) { cobalt_format_flag = flag; }
inline void set_attach_mode(int on) { attach_mode = on; }
inline void set_geometry_series(const GeometrySeries& series) { geometry_series = series; }

// Whether node ids / element ids of the file are in use (given or assigned, not ignored).
inline bool node_ids_in_use() { return Node_Labels != IDS_OFF && Ignore_node == 0; }
inline bool element_ids_in_use() { return Element_Labels != IDS_OFF && Ignore_element == 0; }

// What the store asks of the loaded data set's reader family by trait, never by its name:
// the row of the family holds them, and the store reads them through its hook table.
struct FamilyTraits {
  // 1 for the iblank rule of the ESTET grids: a blanked corner's cell keeps its shape
  // by the ESTET rule, and boundary faces take the ESTET codes.
  int estet_blanking = 0;
  // 1 when a cell with a blanked corner is dropped whole unless "partial elements" is set.
  int whole_cells_only = 0;
};
// The traits of the loaded family (all 0 while the store runs without its hooks).
FamilyTraits loaded_family_traits();

// Puts the facts back to those of no data set.
void data_set_reset();

}  // namespace varnix
