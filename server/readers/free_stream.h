// The free-stream values of the last solution-file header that the PLOT3D or FAST reader
// read (Mach number, angle of attack, Reynolds number, time), with the flag that says
// whether they have been shown; both readers reset them at their geometry entry.
#pragma once

namespace varnix {

struct FreeStreamHeader {
  float fsmach = 1.0f;
  float alpha = 1.0f;
  float re = 1.0f;
  float time = 1.0f;
};
static_assert(sizeof(FreeStreamHeader) == 16);

extern FreeStreamHeader free_stream_header;
extern int free_stream_shown;

// All four values 1.0, as a geometry entry leaves them until a solution header is read.
void reset_free_stream_header();

// Prints the four values of free_stream_header when they have not been shown since the
// flag was cleared, and sets it.
void show_free_stream_header();

void free_stream_reset();

}  // namespace varnix
