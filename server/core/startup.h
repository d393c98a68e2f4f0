// Start-up and shutdown of the server process: command line, environment,
// user-defined reader binding, banner, connection set-up, and the orderly ends.
#pragma once

namespace varnix {

int Main(int argc, char** argv);

}  // namespace varnix
