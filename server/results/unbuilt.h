// Results-subsystem names that the server core already uses while the results,
// part-service and query code that owns them is not built yet.
#pragma once

#include <cstdio>

namespace varnix {

// 0 until compq_alloc_buffers has built the comparative-query buffers.
extern int compq_buffers_ready;

void compq_alloc_buffers();
// Reads the rest of a "get compq points" request from the peer link and answers there.
void serve_compq_points(int link);

}  // namespace varnix
