// The N3S part commands: "create n3s part" builds one part from the mesh, by colour or by
// the boundary codes of one result slot (whole elements, and the faces or edges of the
// partly selected ones); "stop n3s parts" swaps the model arrays out to the model temp
// file, from which the next build (or the archive save) reads them back.
#pragma once

namespace varnix {

// Handlers of "create n3s part" and "stop n3s parts".
void create_n3s_part();
void stop_n3s_parts();

// Builds the requested part: 0; 1 a request the mesh cannot serve (part number outside
// 1..4999 or in use, code slot outside 1..20) or no memory; or the constant load's status.
int n3s_part_builder();
// Hash table 0 for the face keys of one build (records of 4 ints). 0 or -1.
int n3s_hash_setup(int size);

// The model temp file: save_n3s_temp(N, E, C) writes the six blocks (0; 2 the file cannot
// be made; 4 short); getn3stmp reads them back (0; 2 no file or it cannot be opened; 1 no
// memory; 3 short).
int save_n3s_temp(int n, int e, int c);
int getn3stmp();

}  // namespace varnix
