// Results-subsystem names that the server core already uses while the results,
// part-service and query code that owns them is not built yet.
#pragma once

#include <cstdio>

namespace varnix {

struct PART;

// 0 until compq_alloc_buffers has built the comparative-query buffers.
extern int compq_buffers_ready;

void compq_alloc_buffers();
// Reads the rest of a "get compq points" request from the peer link and answers there.
void serve_compq_points(int link);
// Fetches the values of the peer's variable at the part's nodes into variable `own`
// (series mode, peer variable, own variable, part, peer link or -1 for this server).
// UNBUILT: nothing is fetched; reports error 14 and returns -1.
int get_compq_points(int mode, int peer_var, int own, PART* part, int peer);

}  // namespace varnix
