/*
 * Defines the shared match record; the reset assigns a default-built one over it.
 */
#include "server/store/periodic_match.h"

namespace varnix {

MODEL_MATCH Model_match_array;

void model_match_reset() { Model_match_array = MODEL_MATCH{}; }

}  // namespace varnix
