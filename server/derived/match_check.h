// The periodic match file check: "check match" reads only the head of a periodic match
// file (its kind word and its rotation angle or translation deltas) so that the client
// learns what the file describes before it sets up a periodic frame.
#pragma once

namespace varnix {

// Handler of "check match": file name, expected kind (1 rotational, 2 translational) and
// four unused floats; replies the open-error, read-error, unknown-kind and mismatch flags,
// the kind read (0 none), the three translation deltas and the rotation delta.
void check_periodic_match_file();

// What the head of a match file gives.
struct MatchHead {
  int open_error = 0;
  int read_error = 0;
  int unknown_kind = 0;
  int kind = 0;  // 1 rotational, 2 translational, 0 none read
  float delta[3] = {};
  float rotation = 0.0f;
};
// Reads the head of the file at `path`; the messages of a failure go to the standard output.
MatchHead read_match_head(const char* path);

}  // namespace varnix
