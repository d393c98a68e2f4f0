// VTK's streamlines on the benchmark's tetra4 mesh, for comparison only (a C++17 unit:
// VTK 9.1's headers do not build as C++20).
#pragma once

#include <memory>
#include <vector>

namespace varnix::bench {

struct VtkStreamlineResult {
  long long points = 0;
  double drift = 0;  // the largest |r - 0.5| / 0.5 over the points
};

// The mesh as a VTK grid, made once: nodes x y z, cells four 0-based node indices, node
// vectors x y z.
struct VtkTraceGrid;
std::shared_ptr<VtkTraceGrid> vtk_trace_grid(const std::vector<float>& xyz, const std::vector<int>& tets,
                                             const std::vector<float>& velocity);

// A vtkStreamTracer made anew, forward from every seed: RK4, a fixed step of `step` in
// length units, the cell-locator interpolator, propagation at most `length`.
VtkStreamlineResult vtk_streamlines(const VtkTraceGrid& grid, const std::vector<float>& seeds, float step,
                                    float length);

}  // namespace varnix::bench
