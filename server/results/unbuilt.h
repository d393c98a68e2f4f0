// Results-subsystem names that the server core already uses while the results,
// part-service and query code that owns them is not built yet.
#pragma once

#include <cstdio>

#include "server/results/dataset_info.h"

namespace varnix {

inline constexpr int COMPUTED_ORDER_MAX = 5900;

// The creation-order list of computed variables and parts: ids, kinds, count.
struct ComputedOrder {
  int ids[COMPUTED_ORDER_MAX];
  int kinds[COMPUTED_ORDER_MAX];
  int count;
};
extern ComputedOrder computed_order;

// 0 until compq_alloc_buffers has built the comparative-query buffers.
extern int compq_buffers_ready;

// Puts the current value of constant v (imaginary part when imag, measured side when
// measured) into its value record; 0, or the error number.
int load_constant(int v, int imag, int measured, int activate);

void set_all_parts_active();
void compq_alloc_buffers();
// Reads the rest of a "get compq points" request from the peer link and answers there.
void serve_compq_points(int link);

// UNBUILT: archive section "results_data": keeps only its version word (see
// archive_placeholder_section); the module's state is not saved or restored yet.
int results_data(FILE* file, int mode);

// UNBUILT: the results file reader is not built; it reports error 14 and returns -1.
int readpelko_resu(const char* name);

}  // namespace varnix
