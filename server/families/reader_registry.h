// The registration of the reader families: the rows of native/reader_families.h's table,
// one per data type, defined in reader_registry.cpp where both the reader front end and
// every reader are seen, and the reset that walks them.
#pragma once

namespace varnix {

// Puts every family's reader state back to its start: each row's reset (the registered
// families' too), in row order, a reset that two rows share run once.
void reader_families_reset();

}  // namespace varnix
