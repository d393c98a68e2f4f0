// Puts the movie and Pelko 4 readers' state, scratch cache and bank buffer back to their
// start state.
#pragma once

namespace varnix {

void pelko4_reset();

}  // namespace varnix
