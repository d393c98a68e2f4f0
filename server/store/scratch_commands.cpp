/*
 * Releases two fixed groups of scratch kinds by number; hash tables 0 and 1 go through the hash
 * storage instead, because the pool's own free does nothing for the hash kinds.
 */
#include "server/store/scratch_commands.h"

#include "server/store/hash_storage.h"
#include "server/store/scratch_pool.h"

namespace varnix {

void free_geom_temps() {
  for (int kind : {T_COORD, T_GCOORD, T_NEWID, T_NID, T_TMPELECON}) temp_array_free(kind);
  hash_temp_free(0);
  hash_temp_free(1);
  for (int kind : {T_UNUSED25, T_INT1, T_INT2, T_INT3, T_INT4, T_INT5}) temp_array_free(kind);
}

void free_var_temps() {
  for (int kind : {T_SCLR, T_SCAL2, T_SCAL3, T_SCAL4, T_SCAL5, T_SCAL6, T_SCAL7, T_SCAL8, T_VCTR, T_DCOMP1, T_DCOMP2,
                   T_DCOMP3, T_DCOMP4, T_DCOMP5})
    temp_array_free(kind);
}

}  // namespace varnix
