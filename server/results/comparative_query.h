// The comparative query: a variable of this model sampled from another data set at this
// model's nodes. The asking side sends a part's node coordinates in batches to a peer
// server (or samples this server itself), the served side locates each point in its own
// parts at the asker's time and answers the values; "compute comp query" makes the
// variable and its recipe.
#pragma once

#include "server/core/alloc.h"

namespace varnix {

struct PART;

// Points a batch holds at most; the buffers' columns.
inline constexpr int MAX_COMPQ_POINTS = 10000;
inline constexpr int COMPQ_POINT_ROWS = 3;
inline constexpr int COMPQ_VALUE_ROWS = 6;

// Series mode bits of one exchange: the first of a series sets the peer up, the last
// restores its time.
inline constexpr int COMPQ_FIRST = 1;
inline constexpr int COMPQ_LAST = 2;

// Value kinds of a batch: the rows of the six in use.
inline constexpr int COMPQ_SCALAR = 1;
inline constexpr int COMPQ_COMPLEX_SCALAR = 2;
inline constexpr int COMPQ_VECTOR = 3;
inline constexpr int COMPQ_COMPLEX_VECTOR = 6;
inline constexpr int COMPQ_TENSOR = 7;

// The points (3 rows) and values (6 rows) of one batch, each row MAX_COMPQ_POINTS long.
struct CompqBuffers {
  FastArray2<float> points;
  FastArray2<float> values;
};
extern CompqBuffers compq_buffers;
// 0 until compq_alloc_buffers has run (it is 1 also when an allocation failed).
extern int compq_buffers_ready;

// The link of peer `index` as the link commands report it, or -1: the session layer's
// peer table, set at start-up. Null: no peer can be asked.
extern int (*compq_peer_link)(int index);

void compq_alloc_buffers();
void compq_free_buffers();

// Fetches the values of variable peer_var of the peer (index `peer`, -1 this server) at
// the part's nodes into variable `own`, whose node values on the part must exist. 1; -1
// when the exchange failed (the nodes not answered are then undefined) or nothing could
// be asked.
int get_compq_points(int mode, int peer_var, int own, PART* part, int peer);

// The served side of one "get compq points" exchange, read from and answered on the peer
// link. 1; -1 when the link failed or fell out of step (the caller drops it; a time the
// series had changed is restored first).
int serve_compq_points(int link);
// A peer link went away between the exchanges of a series: the time the series changed is
// restored.
void compq_link_lost(int link);

// The local form of one batch over the `count` points of the buffers: the values of v in
// the value rows and the kind into *kind. The set-up runs for a first exchange's first batch.
int compq_local_values(int mode, int first_batch, int v, int count, int* kind);
// The value of v at a point located in an element (weights w) in the rows of *kind.
void compq_point_values(int slot, int element, int type, const double* w, int flags, int v, int* kind,
                        float out[COMPQ_VALUE_ROWS]);

// Handler of "compute comp query".
void comparative_query();

void comparative_query_reset();

}  // namespace varnix
