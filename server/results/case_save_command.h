// "write_geom": the client's save of the parts on show, with their active variables, over
// chosen steps, as a case data set; the protocol here, the save itself in the case writer
// with the results update at each listed time.
#pragma once

namespace varnix {

int write_geom();

}  // namespace varnix
