// The isosurface engine behind every isosurface and field clip: `iso_generate` cuts the
// source parts' cells at a scalar field's iso value and appends the new nodes, elements
// and variable values to a new part; `iso_reset` frees its lists.
#pragma once

namespace varnix {

// tool_bits: bit 0 a finite plane (used in realtime mode), bits 1 and up the clip tool
// kind + 1 (0 for isosurfaces).
inline constexpr int ISO_TOOL_FINITE = 1;

// The slot a derived part of that new number takes: the next one of the part table,
// entered in the slot map. -1 (error 8) when the number is out of range or the table full.
int new_derived_part_slot(int number);

// realtime 1: triangles only, polygons as the tables give them; 0: every polygon also as
// one n-sided element, repeated and collapsed polygons dropped. plane: the finite plane's
// three corners (read only in realtime mode with bit 0 of tool_bits). Iso values one per
// source part in list order. source_var: the variable whose values made the field (-1
// none). Appends to the part of that number (made at the end of the part table when the
// number names none). 1, or -1.
int iso_generate(int realtime, int tool_bits, const float plane[3][3], int count, const int* parts, int number,
                 int field_var, int source_var, const float* iso_values);

// Makes the part's iso-cell working set current and builds its polygons at the value.
// 1 (polygons built, possibly none), 0 (no cell can hold the value), or -1.
int iso_part_polys(int slot, int field_var, int keep_parent, int realtime, float iso);
// Cuts the cells of the window low .. high. 1, or -1.
int create_isopolys(int realtime, int keep_parent, int slot, int field_var, int lo, int hi, int span, float iso);

// Pauses the caller of a two-pass hexa cut waits on a chunk a worker holds before it cuts
// the chunk again itself; tests set -1 to have every chunk cut again, so that both stores
// are compared. iso_reset sets it back.
extern int iso_two_pass_wait;
// The least workers a realtime two-pass cut must have for them to write the chunks'
// polygons while the caller only numbers the points: fewer carry the first passes alone
// better, with the caller storing each chunk whole. Tests set 1 to have the workers write
// on any machine. iso_reset sets it back.
extern int iso_polygon_workers;

// Frees the engine's lists and forgets its working set (start-up and "Exit").
void iso_reset();

}  // namespace varnix
