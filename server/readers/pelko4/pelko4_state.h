// The module state of the Pelko 4 reader, shared in part with the movie reader: the
// header counts of the file being read, where each file part went in this read and the
// previous one, and the parts this read created.
#pragma once

#include <vector>

#include "server/store/part_table.h"

namespace varnix {

extern int pelko4_npoly;
extern int pelko4_nsolid;
extern int pelko4_nnode;  // also set by the movie reader
extern int pelko4_npoly_conn;
extern int pelko4_nsolid_conn;
extern int pelko4_max_part;
// By file part number: the part number this read placed it in; -1 none.
extern int file_part_map[MAXPART];
extern int prev_file_part_map[MAXPART];
extern int file_part_hi;
extern int prev_file_part_hi;
// The part numbers this read created, so that a failure deletes those and no other.
extern std::vector<int> pelko4_made_parts;

// The part number that file part `wanted` gets. A first read reserves `wanted` when it is
// free, else the first free number. A re-read keeps the part the file part had before
// (`known`, -1 for none) while a part of the file carries it, so that a file part stays in
// one part from step to step; a file part without one gets a newly reserved number. 0, or
// 1 when no number can be given.
int pelko4_choose_part_number(int wanted, int first, int known, int* number);
// The part number that a part of the file with label `label` carries; -1 for none.
int pelko4_part_with_label(int label);
// Clears the part that carries `number` for its rebuild (*slot its slot, -1 for none); what
// is set only when the part is made (description, file label and sequence number,
// dimension state) stays.
void pelko4_reset_part(int number, int* slot);
// Deletes the parts this read created (after a failure). The table of the previous step
// keeps every part this read did not create.
void pelko4_delete_made_parts();
// Deletes a part the reader made and gives its number back, so that its file part takes
// the same number when a later step lists it again.
void pelko4_delete_part(int number);
// Records a created part number. 0, or 1 when memory fails.
int pelko4_note_made_part(int number);

void pelko4_state_reset();

}  // namespace varnix
