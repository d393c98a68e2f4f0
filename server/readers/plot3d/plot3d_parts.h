// The PLOT3D reader's parts: the commands "create plot3d part" and "stop plot3d parts",
// the builder of one structured part cut from a zone by i, j, k ranges (new, or in place
// of the part of that number), and the rebuild of "update struct parts".
#pragma once

namespace varnix {

// Handlers of "create plot3d part" and "stop plot3d parts".
void create_plot3d_part();
void stop_plot3d_parts();

// Builds part `part` from zone `zone` (0-based; ranges 0-based, steps as given) with the
// selection plot3d_iblank_select; create 1 makes a new part, 0 rebuilds the part of that
// number. 0, or 1 when the request does not fit the zone, the zone cannot be read or the
// part cannot be made (a request that does not fit, or a zone that cannot be read, leaves
// any part of that number as it was).
int plot3d_part_builder(int part, int zone, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin,
                        int kmax, int kstep, int create);
// The data-type 1 rebuild of "update struct parts" (ranges 0-based), each listed block
// part from its zone with its own selection: the last rebuild's result (0 when none), or
// 1 when the grid file of the current step cannot be opened.
int update_plot3d_structured_conn_by_parts(int n, const int* parts, const int* imin, const int* imax, const int* istep,
                                           const int* jmin, const int* jmax, const int* jstep, const int* kmin,
                                           const int* kmax, const int* kstep);

}  // namespace varnix
