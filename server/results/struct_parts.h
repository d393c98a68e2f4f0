// "update struct parts": the reader of the data set rebuilds block parts for new ranges,
// then the active variables are loaded again on them.
#pragma once

namespace varnix {

// Handler of "update struct parts".
void update_struct_parts();

}  // namespace varnix
