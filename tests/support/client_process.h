// What the end-to-end tests share when they run the scripted client against the real
// server: where the client is built and how its output files are read back. Inline, so
// that each test binary takes the server path it was built with.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace varnix::test {

// The scripted client is built into tools/ of the build tree that holds the server.
inline std::string client_path() {
  const std::string server = VARNIX_SERVER_PATH;
  const size_t slash = server.rfind('/');
  return (slash == std::string::npos ? std::string(".") : server.substr(0, slash)) + "/tools/varnix_client";
}

// The whole of a file; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace varnix::test
