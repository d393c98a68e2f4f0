/*
 * Turns a command string into the routine that runs it, by way of one constant table of literals,
 * compared lengths, handler pointers and flags. find_command_row scans the table and gives back a
 * zero-based position, and command_handler and command_echoed take that position to choose the
 * function to run and to decide on the echo. The handlers behind the table have differing
 * signatures, so small adapters bring them all to one type, int with no arguments. A second array
 * of the same length, changeable at run time, can replace the handler of a row without touching
 * the table, and it stays in force until it is cleared.
 */
#include "server/session/command_table.h"

#include <cstring>
#include <type_traits>

#include "server/calculator/calc_commands.h"
#include "server/calculator/constant_commands.h"
#include "server/calculator/dependency_lists.h"
#include "server/calculator/equation_command.h"
#include "server/calculator/plot3d_variables.h"
#include "server/calculator/recompute.h"
#include "server/calculator/spatial_means.h"
#include "server/core/archive_frame.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/derived/clip_parts.h"
#include "server/derived/developed_surfaces.h"
#include "server/derived/element_centres.h"
#include "server/derived/elevated_surfaces.h"
#include "server/derived/extract_parts.h"
#include "server/derived/iso_parts.h"
#include "server/derived/match_check.h"
#include "server/derived/part_ordering.h"
#include "server/derived/periodic_frames.h"
#include "server/derived/realtime.h"
#include "server/derived/subset_parts.h"
#include "server/derived/tensor_glyphs.h"
#include "server/derived/vector_arrows.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_read.h"
#include "server/native/measured_part.h"
#include "server/native/measured_results.h"
#include "server/native/part_builder.h"
#include "server/readers/estet/estet_parts.h"
#include "server/readers/estet/estet_results.h"
#include "server/readers/n3s/n3s_archive.h"
#include "server/readers/n3s/n3s_parts.h"
#include "server/readers/plot3d/plot3d_parts.h"
#include "server/readers/plot3d/plot3d_settings.h"
#include "server/readers/userd/userd_files.h"
#include "server/readers/userd/userd_parts.h"
#include "server/results/case_save_command.h"
#include "server/results/comparative_query.h"
#include "server/results/dataset_info.h"
#include "server/results/histograms.h"
#include "server/results/line_queries.h"
#include "server/results/node_element_info.h"
#include "server/results/part_download.h"
#include "server/results/part_info.h"
#include "server/results/point_queries.h"
#include "server/results/ranges.h"
#include "server/results/results_commands.h"
#include "server/results/results_update.h"
#include "server/results/shrink.h"
#include "server/results/struct_parts.h"
#include "server/results/temporal_mean.h"
#include "server/results/time_queries.h"
#include "server/results/variable_commands.h"
#include "server/results/variable_download.h"
#include "server/session/archive.h"
#include "server/session/dispatcher.h"
#include "server/session/file_services.h"
#include "server/session/options.h"
#include "server/session/peers.h"
#include "server/session/startup.h"
#include "server/store/boundary_parts.h"
#include "server/store/part_commands.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/scratch_commands.h"
#include "server/store/sweep_parts.h"
#include "server/store/time_commands.h"
#include "server/traces/particle_paths.h"
#include "server/traces/trace_commands.h"

namespace varnix {

namespace {

// Handlers of the subsystems return int or nothing; the dispatcher never uses the result.
template <auto F>
int run_handler() {
  // The test is made at compile time, once for each handler named in the table. It has to be if
  // constexpr: in a template the branch not taken is then not instantiated, whereas a plain if
  // would also have to compile the return of a void expression from an int function, which is an
  // error. The call inside decltype is not evaluated, so it does not run the handler. Because F is
  // called through a pointer with no arguments, a handler needs an empty parameter list; default
  // arguments would not help.
  if constexpr (std::is_void_v<decltype(F())>) {
    F();
    // A handler without a result has no way to report failure here, so 0 means only that it came
    // back. For example "data backup" runs data_backup, declared void, and its row yields 0
    // however the backup went.
    return 0;
  } else {
    // The handler's own value passes through, so a -1 from it stays -1 for whoever calls the
    // pointer. This keeps the result usable when a row is called directly, for instance through
    // the pointer that command_handler returns.
    return F();
  }
}

// The three file-dialog handlers are given the client link.
int row_ccp_get_cwd() { return ccp_serve_get_cwd(client_connection); }
// The wrapper exists because run_handler can call only functions without parameters.
// client_connection is named in the body, so it is evaluated on each call and not when the table
// is built; a link set up later is therefore the one used. The row compares 13 bytes, the 12
// letters of "ccp_get_host" and the NUL, so "ccp_get_hosts" does not arrive here.
int row_ccp_get_host() { return ccp_serve_get_host(client_connection); }
// Only the link is handed on, not the command text, as no handler in the table receives the string
// that selected it. The row compares 12 bytes, 11 letters and the NUL, so a command with a
// directory written after "ccp_set_cwd" finds no row at all; the command has to arrive as the bare
// literal.
int row_ccp_set_cwd() { return ccp_serve_set_cwd(client_connection); }

}  // namespace

// HANDLER(f): the row runs f.
#define HANDLER(f) &run_handler<&f>, #f

// In the order of testing: the first row whose compared bytes match wins. Rows that
// count the NUL in their compared length match their literal exactly; a literal that
// begins with another row's compared text stands before that row.
const CommandRow command_table[COMMAND_COUNT] = {
    {"attach", 6, HANDLER(inline_attach)},                                                    // 1
    {"arrows", 6, HANDLER(vector_arrows)},                                                    // 2
    {"add vector", 10, HANDLER(add_vector_ui)},                                               // 3
    {"add tensor", 10, HANDLER(add_tensor_ui)},                                               // 4
    {"add scalar", 10, HANDLER(add_scalar_ui)},                                               // 5
    {"active time", 11, HANDLER(set_active_time)},                                            // 6
    {"active part", 12, HANDLER(set_part_active)},                                            // 7
    {"abaqus shell side", 17, HANDLER(toggle_abaqus_shell_side)},                             // 8
    {"build measured part", 19, HANDLER(build_measured_part_comm)},                           // 9
    {"both orders", 11, HANDLER(set_both_orders)},                                            // 10
    {"bnd part", 8, HANDLER(bnd_part)},                                                       // 11
    {"create userd parts", 18, HANDLER(userd_part_builder)},                                  // 12
    {"create_sand_traces", 18, HANDLER(sand_particle_trace)},                                 // 13
    {"create plot3d part", 18, HANDLER(create_plot3d_part)},                                  // 14
    {"create n3s part", 15, HANDLER(create_n3s_part)},                                        // 15
    {"create estet part", 17, HANDLER(create_estet_part)},                                    // 16
    {"create varnix parts", 19, HANDLER(varnix_part_builder)},                                // 17
    {"contract_plot3d_standard_functions", 34, HANDLER(contract_plot3d_standard_functions)},  // 18
    {"compute vorticity", 17, HANDLER(compute_vorticity)},                                    // 19
    {"compute von mises", 17, HANDLER(compute_von_mises)},                                    // 20
    {"compute volume", 14, HANDLER(compute_volume)},                                          // 21
    {"compute velocity", 16, HANDLER(compute_velocity)},                                      // 22
    {"compute tresca", 14, HANDLER(compute_tresca)},                                          // 23
    {"compute tpressure", 17, HANDLER(compute_tpressure)},                                    // 24
    {"compute tensor component", 24, HANDLER(compute_tensor_components)},                     // 25
    {"compute tensor", 14, HANDLER(compute_tensor)},                                          // 26
    {"compute temporal mean", 21, HANDLER(compute_temporal_mean)},                            // 27
    {"compute temp", 12, HANDLER(compute_temp)},                                              // 28
    {"compute stream", 14, HANDLER(compute_stream)},                                          // 29
    {"compute speed", 13, HANDLER(compute_speed)},                                            // 30
    {"compute real", 12, HANDLER(compute_complex_real)},                                      // 31
    {"compute rcyl", 12, HANDLER(compute_rcyl)},                                              // 32
    {"compute pressure", 16, HANDLER(compute_pressure)},                                      // 33
    {"compute plot3d scalar", 21, HANDLER(compute_plot3d_scalar_function)},                   // 34
    {"compute transient_response", 26, HANDLER(compute_complex_transient_response)},          // 35
    {"compute offset var", 18, HANDLER(compute_offset_variable)},                             // 36
    {"compute normal", 14, HANDLER(compute_part_normal)},                                     // 37
    {"compute norm vector", 19, HANDLER(compute_norm_vector)},                                // 38
    {"compute norm_const", 18, HANDLER(compute_norm_const)},                                  // 39
    {"compute node from elem", 22, HANDLER(compute_node_from_elem)},                          // 40
    {"compute moment", 14, HANDLER(compute_moment)},                                          // 41
    {"compute modulus", 15, HANDLER(compute_complex_modulus)},                                // 42
    {"compute min variable", 20, HANDLER(compute_min_variable)},                              // 43
    {"compute merge", 13, HANDLER(compute_merge)},                                            // 44
    {"compute max variable", 20, HANDLER(compute_max_variable)},                              // 45
    {"compute max_fluid_shear", 23, HANDLER(compute_max_fluid_shear)},                        // 46
    {"compute_math", 10, HANDLER(compute_equation)},                                          // 47
    {"compute mass flux avg", 21, HANDLER(compute_mass_flux_avg)},                            // 48
    {"compute length", 14, HANDLER(compute_length)},                                          // 49
    {"compute kinenergy", 17, HANDLER(compute_kinenergy)},                                    // 50
    {"compute imag", 12, HANDLER(compute_complex_imag)},                                      // 51
    {"compute gradient", 16, HANDLER(compute_gradient)},                                      // 52
    {"compute force", 13, HANDLER(compute_force)},                                            // 53
    {"compute fluidshear", 18, HANDLER(compute_fluidshear)},                                  // 54
    {"compute flow rate", 17, HANDLER(compute_flow_rate)},                                    // 55
    {"compute flow", 12, HANDLER(compute_flow)},                                              // 56
    {"compute elem from node", 22, HANDLER(compute_elem_from_node)},                          // 57
    {"compute eigenvector", 19, HANDLER(compute_eigenvector)},                                // 58
    {"compute eigenvalue", 18, HANDLER(compute_eigenvalue)},                                  // 59
    {"compute divergence", 18, HANDLER(compute_divergence)},                                  // 60
    {"compute determinant", 19, HANDLER(compute_determinant)},                                // 61
    {"compute curl", 12, HANDLER(compute_curl)},                                              // 62
    {"compute conjugate", 17, HANDLER(compute_complex_conjugate)},                            // 63
    {"compute comp query", 18, HANDLER(comparative_query)},                                   // 64
    {"compute complex", 15, HANDLER(compute_complex)},                                        // 65
    {"compute coef", 12, HANDLER(compute_coef)},                                              // 66
    {"compute argument", 16, HANDLER(compute_complex_argument)},                              // 67
    {"compute area", 12, HANDLER(compute_area)},                                              // 68
    {"compq server listen", 19, HANDLER(compq_server_listen)},                                // 69
    {"compq server connect", 20, HANDLER(compq_server_connect)},                              // 70
    {"combine to vector", 17, HANDLER(combine_to_vector)},                                    // 71
    {"cntloc", 6, HANDLER(center_of_elements)},                                               // 72
    {"clipfast", 8, HANDLER(clip_comm_realtime), CMD_QUIET},                                  // 73
    {"clip", 4, HANDLER(clip_part_comm)},                                                     // 74
    {"check_plot3d_standard_functions", 31, HANDLER(check_plot3d_standard_functions)},        // 75
    {"check nvc exists", 16, HANDLER(check_nvc_variable)},                                    // 76
    {"check match", 11, HANDLER(check_periodic_match_file)},                                  // 77
    {"check back parts", 16, HANDLER(check_parts)},                                           // 78
    {"check back part vars", 20, HANDLER(check_back_part_vars_comm)},                         // 79
    {"change_undef_value", 18, HANDLER(change_undef_value_comm)},                             // 80
    {"change iso value", 16, HANDLER(change_iso_value_comm)},                                 // 81
    {"change ijk coord", 16, HANDLER(change_ijk_coord_comm)},                                 // 82
    {"change clip coords", 18, HANDLER(change_clip_coords_comm)},                             // 83
    {"ccp_get_cwd", 12, HANDLER(row_ccp_get_cwd)},                                            // 84
    {"ccp_get_host", 13, HANDLER(row_ccp_get_host)},                                          // 85
    {"ccp_set_cwd", 12, HANDLER(row_ccp_set_cwd)},                                            // 86
    {"devsurf", 7, HANDLER(dev_surf_comm)},                                                   // 87
    {"delete vector", 13, HANDLER(delete_vector)},                                            // 88
    {"delete scalar", 13, HANDLER(delete_scalar)},                                            // 89
    {"delete tensor", 13, HANDLER(delete_tensor)},                                            // 90
    {"delete feature", 14, HANDLER(delete_feature)},                                          // 91
    {"delete constant", 15, HANDLER(delete_constant)},                                        // 92
    {"delete", 6, HANDLER(delete_part_cmd)},                                                  // 93
    {"degen_hex8_check", 16, HANDLER(set_degen_hex8_check)},                                  // 94
    {"dataset info", 12, HANDLER(dataset_info)},                                              // 95
    {"datacheck", 9, HANDLER(set_datacheck)},                                                 // 96
    {"data backup", 11, HANDLER(data_backup)},                                                // 97
    {"extract part", 12, HANDLER(extract_part_comm)},                                         // 98
    {"extend_plot3d_standard_functions", 32, HANDLER(extend_variable_list_plot3d_funcs)},     // 99
    {"Exit", 4, HANDLER(exit_server)},                                                        // 100
    {"execute dependency list", 23, HANDLER(execute_dependency_list)},                        // 101
    {"elevsurf", 8, HANDLER(elev_surf_comm)},                                                 // 102
    {"element info", 12, HANDLER(element_info)},                                              // 103
    {"ftrace", 6, HANDLER(ftrace_command), CMD_QUIET},                                        // 104
    {"front animate on", 16, HANDLER(inline_front_animate_on)},                               // 105
    {"front animate off", 17, HANDLER(inline_front_animate_off)},                             // 106
    {"free_var_temps", 14, HANDLER(free_var_temps)},                                          // 107
    {"free_geom_temps", 15, HANDLER(free_geom_temps)},                                        // 108
    {"float hash digits", 17, HANDLER(float_hash_digits_comm)},                               // 109
    {"finish vector combine", 21, HANDLER(finish_vector_combine)},                            // 110
    {"fidap_entities", 14, HANDLER(set_fidap_entities)},                                      // 111
    {"fast_trace_start", 16, HANDLER(fast_trace_start_command)},                              // 112
    {"fast_trace_end", 14, HANDLER(fast_trace_end_command)},                                  // 113
    {"get userd reader", 16, HANDLER(get_userd_reader_comm)},                                 // 114
    {"get time steps", 14, HANDLER(get_time_steps)},                                          // 115
    {"get results", 11, HANDLER(get_results)},                                                // 116
    {"get node labels", 15, HANDLER(download_node_labels)},                                   // 117
    {"get free mach number", 20, HANDLER(send_free_mach_number)},                             // 118
    {"get file listing", 16, HANDLER(dirfile_listing)},                                       // 119
    {"get elem labels", 15, HANDLER(download_elem_labels)},                                   // 120
    {"get case variables", 18, HANDLER(get_case_variables)},                                  // 121
    {"get bnd list", 12, HANDLER(send_bnd_list)},                                             // 122
    {"histo static", 12, HANDLER(histo_static)},                                              // 123
    {"histo dynamic", 13, HANDLER(variable_minmax_range_dynamic)},                            // 124
    {"isosurf", 7, HANDLER(iso_surf_comm)},                                                   // 125
    {"isosolid", 8, HANDLER(iso_solid_comm)},                                                 // 126
    {"isofast_l", 9, HANDLER(iso_surf_realtime_load), CMD_QUIET},                             // 127
    {"isofast_c", 9, HANDLER(iso_fast_c_comm), CMD_QUIET},                                    // 128
    {"ijk_sweep_make", 14, HANDLER(ijk_sweep_make_comm)},                                     // 129
    {"loadp_many", 10, HANDLER(loadp_many)},                                                  // 130
    {"load vector parts", 17, HANDLER(download_vector_parts)},                                // 131
    {"load scalar parts", 17, HANDLER(download_scalar_parts)},                                // 132
    {"load results", 12, HANDLER(result_download)},                                           // 133
    {"load 1 constant", 15, HANDLER(load_one_constant)},                                      // 134
    {"line integral", 13, HANDLER(compute_line_integral)},                                    // 135
    {"minm_range", 10, HANDLER(part_minmax_all_range)},                                       // 136
    {"minm_many", 8, HANDLER(part_minmax_many)},                                              // 137
    {"minm", 4, HANDLER(part_minmax)},                                                        // 138
    {"max_skin_segs", 13, HANDLER(set_max_skin_segs)},                                        // 139
    {"max_file_size", 13, HANDLER(send_max_file_size)},                                       // 140
    {"nonplanar", 9, HANDLER(set_nonplanar)},                                                 // 141
    {"node query", 10, HANDLER(query_node)},                                                  // 142
    {"node info", 9, HANDLER(node_show_info)},                                                // 143
    {"other order", 11, HANDLER(set_other_order)},                                            // 144
    {"orig avail scalars", 18, HANDLER(orig_avail_scalars)},                                  // 145
    {"order 2d part", 13, HANDLER(order_2d_part_comm)},                                       // 146
    {"point info", 10, HANDLER(point_info)},                                                  // 147
    {"point get node", 14, HANDLER(point_get_node)},                                          // 148
    {"point get query", 15, HANDLER(given_xyz_return_value), CMD_QUIET},                      // 149
    {"plot3d_test", 11, HANDLER(plot3d_test)},                                                // 150
    {"plot3d_grid_precision", 21, HANDLER(set_plot3d_grid_precision)},                        // 151
    {"plot3d_qr_precision", 19, HANDLER(set_plot3d_qr_precision)},                            // 152
    {"periodicity", 11, HANDLER(periodicity)},                                                // 153
    {"partial_elements", 16, HANDLER(set_partial_elements)},                                  // 154
    {"part var depend", 15, HANDLER(check_var_part_dependency)},                              // 155
    {"part node to ijk", 16, HANDLER(part_node_to_ijk_comm), CMD_QUIET},                      // 156
    {"part info one", 13, HANDLER(part_info_one)},                                            // 157
    {"part info", 9, HANDLER(part_info)},                                                     // 158
    {"painfull n3s", 11, HANDLER(set_painfull_n3s)},                                          // 159
    {"query variable", 14, HANDLER(query_variable_minmax)},                                   // 160
    {"query several points", 20, HANDLER(query_several_points)},                              // 161
    {"query points line surface", 25, HANDLER(query_points_surface_line)},                    // 162
    {"query point over time", 21, HANDLER(query_point_over_time)},                            // 163
    {"query elem over time", 20, HANDLER(query_elem_over_time)},                              // 164
    {"return xyz given node", 21, HANDLER(get_xyz_of_node)},                                  // 165
    {"return xyz given ijk", 20, HANDLER(get_xyz_of_ijk)},                                    // 166
    {"return xyz given elem", 21, HANDLER(get_xyz_of_element)},                               // 167
    {"return hostname", 15, HANDLER(return_hostname)},                                        // 168
    {"refresh pbuild", 14, HANDLER(refresh_pbuild)},                                          // 169
    {"read result", 11, HANDLER(read_result)},                                                // 170
    {"read meas", 9, HANDLER(read_meas_comm)},                                                // 171
    {"read geom", 9, HANDLER(read_geom)},                                                     // 172
    {"read casefile", 13, HANDLER(read_casefile_cmd)},                                        // 173
    {"reload case time", 16, HANDLER(reload_case_time_cmd)},                                  // 174
    {"remove_boundary_for_group", 25, HANDLER(remove_boundary_for_group_comm)},               // 175
    {"sweepfast", 9, HANDLER(sweep_fast_comm), CMD_QUIET},                                    // 176
    {"swapbytes", 9, HANDLER(set_swapbytes)},                                                 // 177
    {"surface integral", 16, HANDLER(compute_surface_integral)},                              // 178
    {"subset part", 11, HANDLER(subset_it)},                                                  // 179
    {"stop userd parts", 16, HANDLER(stop_userd_parts)},                                      // 180
    {"stop plot3d parts", 17, HANDLER(stop_plot3d_parts)},                                    // 181
    {"stop n3s parts", 14, HANDLER(stop_n3s_parts)},                                          // 182
    {"stop estet parts", 16, HANDLER(stop_estet_parts)},                                      // 183
    {"stop varnix parts", 17, HANDLER(stop_varnix_parts)},                                    // 184
    {"srange", 6, HANDLER(scalar_minmax_range)},                                              // 185
    {"spatial mean", 12, HANDLER(compute_spatial_mean)},                                      // 186
    {"sort iso list", 13, HANDLER(sort_iso_list_comm), CMD_QUIET},                            // 187
    {"sminm", 5, HANDLER(scalar_minmax)},                                                     // 188
    {"shrink", 6, HANDLER(shrink)},                                                           // 189
    {"shared border removal", 21, HANDLER(set_shared_border_removal)},                        // 190
    {"set timespan info", 17, HANDLER(set_timespan_info)},                                    // 191
    {"set time cycles", 15, HANDLER(set_num_time_cycles)},                                    // 192
    {"set_threads", 11, HANDLER(inline_set_threads)},                                         // 193
    {"set file path", 13, HANDLER(set_file_path)},                                            // 194
    {"set data type", 13, HANDLER(set_data_type)},                                            // 195
    {"send computed order", 19, HANDLER(send_computed_order)},                                // 196
    {"send nvc timeset id", 19, HANDLER(send_var_tset_id)},                                   // 197
    {"send undef value", 16, HANDLER(send_undef_value)},                                      // 198
    {"send userd files", 16, HANDLER(userd_send_files)},                                      // 199
    {"send strings", 12, HANDLER(send_strings)},                                              // 200
    {"seekpart info", 13, HANDLER(seekpart_info)},                                            // 201
    {"trace_stop_numele", 17, HANDLER(set_trace_stop_numele)},                                // 202
    {"trace_stop_element", 18, HANDLER(set_trace_stop_element)},                              // 203
    {"traces", 6, HANDLER(particle_trace)},                                                   // 204
    {"toggle debug node ids", 21, HANDLER(toggle_debug_node_ids)},                            // 205
    {"tensor glyph", 12, HANDLER(tensor_glyph_comm)},                                         // 206
    {"use part numbers", 16, HANDLER(use_part_numbers)},                                      // 207
    {"update struct parts", 19, HANDLER(update_struct_parts)},                                // 208
    {"update_result_no_recompute", 26, HANDLER(update_result_no_recompute)},                  // 209
    {"update result", 13, HANDLER(update_results)},                                           // 210
    {"vrange", 6, HANDLER(vector_minmax_range)},                                              // 211
    {"volume integral", 15, HANDLER(compute_volume_integral)},                                // 212
    {"vminm", 5, HANDLER(vector_minmax)},                                                     // 213
    {"velocity offset", 15, HANDLER(velocity_offset_comm)},                                   // 214
    {"velocity min", 12, HANDLER(set_velocity_min)},                                          // 215
    {"var depend list", 15, HANDLER(var_depend_list)},                                        // 216
    {"var depend info", 15, HANDLER(var_depend_info)},                                        // 217
    {"write_geom", 10, HANDLER(write_geom)},                                                  // 218
};

#undef HANDLER

// Tests one row alone and knows nothing of the order of the table, so a nonzero result does not
// yet mean that the row is the right one. "clipfast" matches both the row "clipfast" and the row
// "clip"; it is find_command_row that settles such cases by taking the earlier row. Both strings
// must be non-null and cmd must end in a NUL.
int command_matches(const CommandRow& row, const char* cmd) {
  // The compared length, not the length of the literal, decides how strict the row is. "attach"
  // compares 6 bytes, so "attach x" matches too. "active part" compares 12, its 11 letters and the
  // NUL, so "active parts" fails on the last byte. "minm_many" compares 8 of its 9 letters, so
  // "minm_man" is enough. A command shorter than the compared text fails at its own NUL, where
  // strncmp stops, so nothing past its end is read. Case counts: "Exit" matches, "exit" does not.
  return std::strncmp(cmd, row.literal, static_cast<size_t>(row.compared)) == 0;
}

// Gives the zero-based position of the row, one less than the number written beside it in the
// table: "clip" is numbered 74 and is returned as 73. A position is not a lasting name for a
// command, because a row inserted higher up shifts all those below it, and the positions held in
// handler_overrides refer to the same numbering. The search uses only the constant table, so
// overrides never change which row is found.
int find_command_row(const char* cmd) {
  // The five letter groups of the table never share a first letter, so one scan in
  // table order finds the same row as trying the groups one after another.
  for (int i = 0; i < COMMAND_COUNT; ++i) {
    // Returning at the first match is what makes the order of the rows matter. "compute tensor
    // component" stops at position 24; were "compute tensor", now at 25, placed above it, its 14
    // compared bytes would match first and the component handler could never be reached. The same
    // holds for "part info one" above "part info", and for "delete vector" and its neighbours
    // above "delete". A new row whose text begins with the compared text of an existing row must
    // therefore go above that row.
    if (command_matches(command_table[i], cmd)) return i;
  }
  // Reached when no row matches, as with an empty command: its first byte is the NUL, while each
  // literal starts with a letter and compares at least 4 bytes. The other functions accept this -1
  // without indexing the table: command_echoed answers true, command_handler gives a null pointer
  // and override_command_handler refuses it.
  return -1;
}

// Answers false in one case only: the row carries CMD_QUIET and the command is exactly its
// literal. The row is expected to come from find_command_row for the same cmd, since the function
// does not check that the two belong together. Overrides have no influence here, because the flags
// are read from the constant table; a quiet row stays quiet when its handler is replaced.
bool command_echoed(int row, const char* cmd) {
  // The range tests must stand first, since the short circuit of || is what keeps a row of -1 from
  // being used as an index. Unknown commands thus come out as true, the same answer as for rows
  // without the flag, and cmd is not looked at in either case.
  if (row < 0 || row >= COMMAND_COUNT || (command_table[row].flags & CMD_QUIET) == 0) return true;
  // The whole string is compared here, unlike in command_matches. The quiet rows compare their
  // letters but not the NUL, so they also catch longer commands: "clipfast" gives false, while
  // "clipfast 2" still finds the same row, at position 72, but differs from the literal and gives
  // true. Using command_matches here instead would silence those longer forms as well.
  return std::strcmp(cmd, command_table[row].literal) != 0;
}

namespace {
// Set only by tests, through override_command_handler.
CommandHandler handler_overrides[COMMAND_COUNT] = {};
}  // namespace

// Chooses the function to run for a position, with an override taking precedence over the table.
// It only returns the pointer and does not call it. The choice is made afresh at each call, so a
// pointer kept by a caller does not follow a later override or reset.
CommandHandler command_handler(int row) {
  // A null result marks a position outside the table, including the -1 of a failed search, so the
  // caller must test the pointer before calling it. The rows themselves hold addresses of
  // run_handler instances, which are never null, so a row that was found does not give null.
  if (row < 0 || row >= COMMAND_COUNT) return nullptr;
  CommandHandler h = handler_overrides[row];
  // Null in the override array means "none set", which is why the array can start out zeroed and
  // needs no separate marker. For position 73 with nothing set, the result is the table's handler
  // for "clip"; after an override of 73 it is the replacement, while position 72, "clipfast",
  // keeps its own.
  return h != nullptr ? h : command_table[row].handler;
}

// Puts a replacement in front of the table's handler for one position, returning 0 when it is
// stored and -1 when the position is out of range. The replacement must have the common handler
// type and, being a plain function pointer, cannot carry captured state. It lasts for the rest of
// the process unless it is overwritten or command_table_reset is called.
int override_command_handler(int row, CommandHandler handler) {
  // The result of find_command_row can be passed in directly: for a literal that no row matches,
  // the -1 ends here and nothing is written. A caller that ignores the return value would not
  // notice that its replacement was never installed.
  if (row < 0 || row >= COMMAND_COUNT) return -1;
  // One slot exists for each row, so a second override replaces the first and the earlier pointer
  // is not kept or handed back. Passing null is allowed and removes the override of this row
  // alone, after which command_handler falls back to the table.
  handler_overrides[row] = handler;
  return 0;
}

// Ends all overrides at once, whether or not any were set, so it can be called repeatedly. The
// command table is const and needs no restoring: once the slots are null, command_handler again
// gives the table's own handler for each valid position.
void command_table_reset() {
  // The loop variable has to be a reference. With a plain CommandHandler the loop would clear a
  // copy of each pointer and leave the overrides in place. Running over the array itself also ties
  // the loop to its real length, so it follows COMMAND_COUNT when rows are added.
  for (CommandHandler& h : handler_overrides) h = nullptr;
}

}  // namespace varnix
