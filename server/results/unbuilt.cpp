#include "server/results/unbuilt.h"
#include "server/core/archive.h"

#include <cstdio>

#include "server/core/error.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

// UNBUILT: storage only; nothing adds to the list yet.
ComputedOrder computed_order = {};
int compq_buffers_ready = 0;

int load_constant(int v, int imag, int measured, int activate) {
  // UNBUILT: takes the value of the current step from the constant's list; does not
  // activate the constant or tell the client.
  (void)activate;
  FVAR* fv = var_entry(v);
  if (fv == nullptr) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "No such constant variable");
    return error_state;
  }
  FVAR_SIDE& side = fv->side(measured);
  FVIN* rec = imag ? side.i.get() : side.r.get();
  if (rec != nullptr && rec->vc_lis) {
    int step = 0;
    float frac = 0.0f;
    get_current_tstep(v, measured, &step, &frac);
    FLIS* l = rec->vc_lis.get();
    if (step >= 0 && step < l->n && static_cast<size_t>(step) < l->a.size()) {
      rec->vc_val = l->a[static_cast<size_t>(step)];
    }
  }
  return 0;
}

void set_all_parts_active() {
  // UNBUILT: there is no active-parts table yet.
}

void compq_alloc_buffers() {
  // UNBUILT: the comparative-query buffers are not allocated; only the flag is set,
  // as the real routine also sets it when an allocation fails.
  compq_buffers_ready = 1;
}

void serve_compq_points(int) {
  // UNBUILT: the comparative query is not built; the request is not read and nothing
  // is answered, so the asking peer gets no values.
  std::fprintf(stderr, "serve_compq_points: the comparative query is not available yet.\n");
}

int results_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "results_data".
  return archive_placeholder_section(file, mode, "results_data");
}

int readpelko_resu(const char*) {
  // UNBUILT: the results file reader is not built; nothing is read.
  report_error("readpelko_resu", __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "the results file reader is not available yet");
  return -1;
}

}  // namespace varnix
