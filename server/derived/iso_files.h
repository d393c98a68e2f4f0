// Temporary iso files: the iso-cell working set a part variable had when the engine turned
// away from it, kept in a "Varn_" file of the platform's temporary folder (one per iso file
// kind, `tmpisofiles` of the PVAR) and read back when the field is still the same; the
// rules that decide whether a working set in memory or on file is current; their deletion.
#pragma once

namespace varnix {

struct PVAR;

inline constexpr int ISOFILE_KINDS = 6;
inline constexpr const char* ISOFILE_PREFIX = "Varn_";

// The time of the iso field values the builders made last (stored before iso_generate).
extern float field_time;

// The iso file kind of a field kind: true with *kind set (0 variables and derived scalars
// 1 and 2, 1 the coordinate scalar, 2..5 plane, cylinder, cone, sphere); false for the
// kinds never saved (surfaces of revolution, quadric, no field).
bool isofile_kind_of(int field_kind, int* kind);

// 1 when the working set in memory cannot serve this part, variable and the slot's field.
int iso_cells_stale(int slot, int v);
// 1 when the kind's record no longer matches the field.
int isofile_stale(int slot, int v, int kind);
// 1 when the field kind has an iso file kind and the part variable has no file of it yet.
int isofile_wanted(int slot, int v, int field_kind);
// 1 when a current file of the kind exists; a stale one is deleted and 0 returned.
int isofile_usable(int slot, int v, int field_kind);
// Saves (mode 0) the working set to the kind's file, making the file when it has none, or
// restores it (mode 1). The error number: 0, 1 allocation, 2 open, 3 read (a short or
// inconsistent file), 4 write; a failed restore leaves no working set.
int io_tmp_isofile(int mode, int slot, int v, int field_kind);
// Records the field time of the working set just made current. 1, or -1.
int update_tmpisofile_attr(int slot, int v);
// Creates the six records when absent. 1, or -1 (error 1).
int alloc_pvar_tmpisofile(PVAR* pv);

void delete_isofile_kind(int slot, int v, int kind);
// Also forgets the working set in memory when it is this part variable's.
void delete_isofiles_var(int slot, int v);
void delete_isofiles_all_vars(int slot);
void delete_part_isofiles(int slot);

// Values of variable v on the part in the slot were written anew (a derived field into the
// field variable): neither its working set in memory nor its files may serve again.
void iso_values_changed(int slot, int v);

}  // namespace varnix
