// "shrink": for every polygon of a part's download, the centre of the element it comes
// from, so that the client can draw each element shrunk toward its own centre.
#pragma once

namespace varnix {

void shrink();

}  // namespace varnix
