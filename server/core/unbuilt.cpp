#include "server/core/unbuilt.h"
#include "server/core/archive.h"

namespace varnix {


int main_data(FILE* file, int mode) {
  // UNBUILT: writes and reads back only the version word of "main_data".
  return archive_placeholder_section(file, mode, "main_data");
}

}  // namespace varnix
