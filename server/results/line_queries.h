// One variable at many points in one exchange: "query several points" samples a segment
// evenly (distances, values and where each row's extremes lie), "query points line
// surface" evaluates a list of points, each in a part of its own. Both walk from the
// point before.
#pragma once

namespace varnix {

void query_several_points();
void query_points_surface_line();

}  // namespace varnix
