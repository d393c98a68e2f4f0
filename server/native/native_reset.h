// The reset of the native case format: the reader front end (paths, file kinds, file sets,
// case reader), the geometry index, part builder and read command, the Cobalt index, the
// tesselator, the variable files and the measured particle files.
#pragma once

namespace varnix {

void native_reset();

}  // namespace varnix
