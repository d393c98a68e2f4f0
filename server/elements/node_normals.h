// The server's one node-normal accumulator: a surface feature adds each face's unit
// normal at each of the face's nodes, averages, and reads the averaged normals back.
// One user at a time; the calculator frees it after its kernels.
#pragma once

#include <cstdint>

#include "server/core/alloc.h"

namespace varnix {

// Entries 0..capacity-1 (node numbers are 1-based, so capacity = node count + 1).
extern int node_normal_capacity;
extern Array1<int16_t> node_normal_counts;
extern FastArray2<float> node_normal_sums;  // three floats per entry

// Entries 0..n available and zero: 1 on success, 0 after a reported allocation failure.
int alloc_node_normals(int n);
// Adds a float 3-vector at node 1..n; a node outside the allocated entries is ignored.
void add_node_normal(const float* normal, int node);
// Turns the sums of entries 0..n into unit averages (zero when they cancel).
void average_node_normals(int n);
// Copies the entry's three floats to out and returns its count (0 for a node outside).
int get_node_normal_sum(float* out, int node);
// Copies the entries of count listed nodes into out (three floats per listed node).
void get_node_normals(int count, const int* nodes, float* out);
void free_node_normals();

void reset_node_normals();

}  // namespace varnix
