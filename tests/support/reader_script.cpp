/*
 * Helpers for reader tests: a lookup in the variable store, and a full read_geom exchange on one
 * thread, where the request is queued before the handler runs and its replies are read afterwards.
 */
#include "tests/support/reader_script.h"

#include <gtest/gtest.h>

#include <cstring>

#include "server/core/wire.h"
#include "server/native/geometry_read.h"
#include "server/store/data_set.h"
#include "server/store/variables.h"
#include "tests/support/link_pair.h"

namespace varnix::test {

int defined_variable(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
  }
  return -1;
}

void expect_read_geom_answers(const char* name, int status) {
  LinkPair link;
  // The length is fixed at 5, so name must hold at least five characters.
  ccsstr(link.peer(), name, 5);
  ccsint(link.peer(), 0);
  read_geom();
  int v = -1;
  for (int want : {0, static_cast<int>(NO_CHANGE), 1, 1, status}) {
    ASSERT_EQ(ccrint(link.peer(), 1, &v), 0);
    EXPECT_EQ(v, want);
  }
  EXPECT_EQ(link.pending_bytes(), 0);
}

}  // namespace varnix::test
