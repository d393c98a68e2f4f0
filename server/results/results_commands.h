// The commands that load a data set's description of variables and times and list
// the variables: "read result", "read casefile", "reload case time", "get results",
// "get case variables", and "set data type".
#pragma once

namespace varnix {

void read_result();
void read_casefile_cmd();
void reload_case_time_cmd();
void get_results();
void get_case_variables();
void set_data_type();

}  // namespace varnix
