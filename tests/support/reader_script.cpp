#include "tests/support/reader_script.h"

#include <cstring>

#include "server/store/variables.h"

namespace varnix::test {

int defined_variable(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
  }
  return -1;
}

}  // namespace varnix::test
