/*
 * Runs one reset call per module in a fixed sequence, holding no state itself and returning no
 * status, so a caller cannot learn of a failure here.
 */
#include "server/native/native_reset.h"

#include "server/native/case_file.h"
#include "server/native/case_writer.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/native/geometry_read.h"
#include "server/native/measured_matching.h"
#include "server/native/measured_part.h"
#include "server/native/part_builder.h"
#include "server/native/sand_traces.h"
#include "server/native/tesselator.h"
#include "server/native/variable_files.h"

namespace varnix {

void native_reset() {
  data_paths_reset();
  data_files_reset();
  file_sets_reset();
  case_file_reset();
  case_query_reset();
  geometry_file_reset();
  // Clearing node_id_hash_built makes the next unstructured build that uses ids load the global
  // nodes again; the freed mark arrays are allocated zeroed when next needed.
  part_builder_reset();
  geometry_read_reset();
  cobalt_geometry_reset();
  tesselator_reset();
  variable_files_reset();
  dataset_files_reset();
  measured_matching_reset();
  measured_part_reset();
  sand_traces_reset();
  case_writer_reset();
}

}  // namespace varnix
