// The case file of data type 10: its line rules and five sections (FORMAT, TIME,
// GEOMETRY, VARIABLE, FILE), the reader that fills the time sets, the variable table,
// the geometry names and the file sets, the re-read of its times, and the entries of
// the data set files table that a case data set makes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "server/native/data_paths.h"

namespace varnix {

extern char model_geom_pattern[PATH_CAP];
extern char meas_geom_pattern[PATH_CAP];
extern char match_file_name[PATH_CAP];
// Every line read during the current read, comment lines included, in reading order.
extern std::vector<std::string> case_desclines;

struct LineWord {
  char* text;
  int length;
};
// The items of the current line: the keyword (when the line has a ":") and the words.
extern std::vector<LineWord> line_words;

enum CaseSection : int { SECT_FORMAT = 0, SECT_GEOMETRY, SECT_VARIABLE, SECT_TIME, SECT_FILE };

int readvarnix_casefile(const char* name);
int reload_casefile_time(const char* name);
int read_case_sect(std::FILE* f, int section);
int read_case_line(std::FILE* f, char* line, int* length);
int split_case_line(char* line, int length);
int set_case_form_sect();
int set_case_geom_sect();
int set_case_vari_sect();
int set_case_time_sect();
int set_case_file_sect();
int get_complex_frequency(int word, float* frequency, char* description);
int invalid_range_int(int value, int low, int high, const char* what);
int scan_is_eof(int conversion);
void free_desclines();
void free_line_words();

// Data set query entries (Q_files) of a case data set.
int set_case_query(const char* case_name);
int load_dataset_query(int v, int side, const char* pattern, int binc, int* entry);
int count_query_files();
void case_query_reset();

void case_file_reset();

}  // namespace varnix
