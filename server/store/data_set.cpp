/*
 * Holds the single copy of the data-set facts that the inline setters in the header write, and
 * returns them to their start values on reset.
 */
#include "server/store/data_set.h"

#include "server/store/store_hooks.h"

namespace varnix {

int data_type = DATA_TYPE_VARNIX5;
int Geom_change = NO_CHANGE;
int Meas_change = NO_CHANGE;
int Node_Labels = IDS_OFF;
int Element_Labels = IDS_OFF;
int Ignore_node = 0;
int Ignore_element = 0;
int model_is_2d = 1;
float first_z = FIRST_Z_UNSET;
int cobalt_format_flag = 0;
int attach_mode = 0;
GeometrySeries geometry_series;

FamilyTraits loaded_family_traits() {
  return store_hooks.family_traits != nullptr ? store_hooks.family_traits() : FamilyTraits{};
}

// With first_z back at FIRST_Z_UNSET, the next node read sets the common plane again instead of
// being compared with the old one.
void data_set_reset() {
  data_type = DATA_TYPE_VARNIX5;
  Geom_change = NO_CHANGE;
  Meas_change = NO_CHANGE;
  Node_Labels = IDS_OFF;
  Element_Labels = IDS_OFF;
  Ignore_node = Ignore_element = 0;
  model_is_2d = 1;
  first_z = FIRST_Z_UNSET;
  cobalt_format_flag = 0;
  attach_mode = 0;
  geometry_series = GeometrySeries{};
}

}  // namespace varnix
