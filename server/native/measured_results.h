// The measured results file of a data set that is not a case file ("read meas"): its
// times become the measured geometry's time set, its variables measured variables of the
// variable table, and its files entries of the data set files table.
#pragma once

namespace varnix {

// Reads the measured results file. 0; 2 when it cannot be opened; 1 memory; 3 a file
// that ends before one of its items or gives a count it cannot hold; 14 times that do not
// increase; -1 when the time constant cannot be added; or the status of a failed variable
// registration or file table entry.
int read_measured_file(const char* name);

// Fills n data set file entries from *entry on (and advances it) with the names of the
// pattern's first n steps, their sizes and dates, and the first line of step 0's file,
// which must open. 0, or the failure's status: 2 for a file that cannot be opened, 1 memory.
int load_qfile_query_stuff(const char* pattern, int n, int* entry);

// Handler of "read meas": a counted string (the results file name) in; int 1 when the
// measured geometry changes over time (else 0), then int status out.
void read_meas_comm();

}  // namespace varnix
