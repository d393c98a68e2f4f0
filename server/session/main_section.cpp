#include "server/session/main_section.h"

#include <climits>
#include <cstring>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/calculator/equations.h"
#include "server/calculator/recipes.h"
#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_parts.h"
#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/session/options.h"
#include "server/session/startup.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

constexpr const char* kTag = "main_bkup:";

// A count in the archive that does not fit its table (or the bytes left): nothing is
// sized from it.
int bad_count(const char* what, long long count) { return arc_bad_count(kTag, what, count); }

#define MAIN_IO(expr) ARC_IO(kTag, expr)

// ---- fixed items -------------------------------------------------------------------------

TSET* model_geometry_tset() { return tset_of(geom_tset_ids[0]); }

void build_head(int32_t head[MAIN_HEAD_INTS]) {
  std::memset(head, 0, sizeof(int32_t) * MAIN_HEAD_INTS);
  head[0] = Element_Labels;
  head[1] = Geom_change;
  head[2] = model_is_2d;
  head[3] = Node_Labels;
  head[4] = static_cast<int32_t>(Gen_desc.size());
  head[5] = element_count_summary.used;
  head[6] = Q_files.count;
  head[7] = element_count_summary.total;
  head[8] = connected_port;
  head[9] = 0;
  head[10] = no_io_flag;
  if (const TSET* s = model_geometry_tset()) {
    head[11] = s->fname_start;
    head[12] = s->fname_incr;
  }
  head[13] = file_part_count;
  head[14] = created_part_count;
  head[15] = max_skin_segs;
  for (int r = 0; r < ELEMENT_SUMMARY_SLOTS; ++r) head[16 + r] = element_count_summary.count[r];
}

void apply_head(const int32_t head[MAIN_HEAD_INTS]) {
  set_element_id_mode(head[0], Ignore_element);
  set_geometry_change(head[1]);
  set_model_is_2d(head[2]);
  set_node_id_mode(head[3], Ignore_node);
  element_count_summary.used = head[5];
  element_count_summary.total = head[7];
  connected_port = head[8];
  no_io_flag = head[10];
  if (TSET* s = model_geometry_tset()) {
    s->fname_start = head[11];
    s->fname_incr = head[12];
  }
  file_part_count = head[13];
  created_part_count = head[14];
  max_skin_segs = head[15];
  for (int r = 0; r < ELEMENT_SUMMARY_SLOTS; ++r) element_count_summary.count[r] = head[16 + r];
}

// The 19 settings arrays, each PART_SETTINGS_SLOTS words, in archive order.
template <class Fn>
void for_each_settings_word(Fn fn) {
  auto& ps = part_settings;
  for (int s = 0; s < PART_SETTINGS_SLOTS; ++s) fn(0, s, reinterpret_cast<uint32_t*>(&ps.iso_field_kind[s]));
  for (int s = 0; s < PART_SETTINGS_SLOTS; ++s) fn(1, s, reinterpret_cast<uint32_t*>(&ps.iso_field_var[s]));
  for (int s = 0; s < PART_SETTINGS_SLOTS; ++s) fn(2, s, reinterpret_cast<uint32_t*>(&ps.iso_field_tool_type[s]));
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < PART_SETTINGS_SLOTS; ++s) fn(3 + c, s, reinterpret_cast<uint32_t*>(&ps.iso_field_param[s][c]));
  for (int c = 0; c < 13; ++c)
    for (int s = 0; s < PART_SETTINGS_SLOTS; ++s)
      fn(6 + c, s, reinterpret_cast<uint32_t*>(&ps.iso_field_tool_param[s][c]));
}

int save_settings(FILE* file) {
  std::vector<uint32_t> words(static_cast<size_t>(MAIN_SETTINGS_ARRAYS) * PART_SETTINGS_SLOTS);
  for_each_settings_word([&](int a, int s, uint32_t* w) {
    std::memcpy(&words[static_cast<size_t>(a) * PART_SETTINGS_SLOTS + static_cast<size_t>(s)], w, 4);
  });
  return arc_write(file, words.data(), words.size() * 4);
}

int restore_settings(FILE* file) {
  std::vector<uint32_t> words(static_cast<size_t>(MAIN_SETTINGS_ARRAYS) * PART_SETTINGS_SLOTS);
  if (arc_read(file, words.data(), words.size() * 4) < 0) return -1;
  for_each_settings_word([&](int a, int s, uint32_t* w) {
    std::memcpy(w, &words[static_cast<size_t>(a) * PART_SETTINGS_SLOTS + static_cast<size_t>(s)], 4);
  });
  // The archive does not say which coordinates the fields came from: each is built again.
  std::fill(std::begin(part_settings.iso_field_time), std::end(part_settings.iso_field_time), -99.0f);
  return 1;
}

void build_floats(float f[MAIN_FLOAT_WORDS]) {
  for (int i = 0; i < 6; ++i) f[i] = model_extents[i];
  f[6] = last_field_time;
  f[7] = first_z;
  f[8] = velocity_min;
}

void apply_floats(const float f[MAIN_FLOAT_WORDS]) {
  for (int i = 0; i < 6; ++i) model_extents[i] = f[i];
  last_field_time = f[6];
  first_z = f[7];
  velocity_min = f[8];
}

// ---- description lines -------------------------------------------------------------------

int save_desc_lines(FILE* file) {
  char line[MAIN_DESC_LINE_BYTES];
  for (const auto& row : Gen_desc) {
    std::memset(line, 0, sizeof line);
    std::memcpy(line, row.data(), std::min(row.size(), sizeof line));
    if (arc_write(file, line, sizeof line) < 0) return -1;
  }
  return 1;
}

// ---- compute recipes ---------------------------------------------------------------------

int save_recipes(FILE* file) {
  for (const auto& r : How_NCV_var) {
    MAIN_IO(arc_write_int(file, r ? 1 : 0));
    if (!r) continue;
    MAIN_IO(compute_recipe_to_image(*r).write(file));
    // A list shorter than its count is written padded with zeros, so the stream keeps
    // the length the count announces.
    for (int i = 0; i < r->part_count; ++i)
      MAIN_IO(
          arc_write_int(file, i < static_cast<int>(r->part_list.size()) ? r->part_list[static_cast<size_t>(i)] : 0));
  }
  return 1;
}

int restore_recipes(FILE* file) {
  for (auto& entry : How_NCV_var) {
    int32_t present;
    MAIN_IO(arc_read_int(file, &present));
    if (present == 0) continue;
    if (present != 1) return bad_count("compute recipe presence", present);
    compute_recipe_image img;
    MAIN_IO(img.read(file));
    auto fresh = std::make_unique<compute_recipe>();
    compute_recipe_from_image(img, fresh.get());
    if (arc_check_count(file, fresh->part_count, 4, MAXPART) < 0) return bad_count("recipe part", fresh->part_count);
    if (D1CALLOC(fresh->part_list, static_cast<size_t>(fresh->part_count), "main_data") < 0) return -1;
    MAIN_IO(arc_read_ints(file, fresh->part_list.data(), fresh->part_list.size()));
    // A recipe that names no function, or variables or parts no table holds, could never
    // be replayed: the archive is refused as a damaged one.
    const char* what = nullptr;
    int word = 0;
    if (!compute_recipe_restorable(*fresh, &what, &word)) return bad_count(what, word);
    entry = std::move(fresh);
  }
  return 1;
}

// ---- derived-part recipes ----------------------------------------------------------------

int save_created_parts(FILE* file) {
  for (const auto& r : created_part_store) {
    MAIN_IO(arc_write_int(file, r ? 1 : 0));
    if (!r) continue;
    MAIN_IO(arc_write_int(file, static_cast<int32_t>(r->subset_text.size())));
    MAIN_IO(created_part_recipe_to_image(*r).write(file));
    for (int i = 0; i < r->parent_count; ++i)
      MAIN_IO(arc_write_int(file, i < static_cast<int>(r->parents.size()) ? r->parents[static_cast<size_t>(i)] : 0));
    MAIN_IO(arc_write(file, r->subset_text.data(), r->subset_text.size()));
  }
  return 1;
}

int restore_created_parts(FILE* file) {
  for (auto& entry : created_part_store) {
    int32_t present;
    MAIN_IO(arc_read_int(file, &present));
    if (present == 0) continue;
    if (present != 1) return bad_count("derived-part recipe presence", present);
    int32_t text_len;
    MAIN_IO(arc_read_int(file, &text_len));
    created_part_recipe_image img;
    MAIN_IO(img.read(file));
    auto fresh = std::make_unique<created_part_recipe>();
    created_part_recipe_from_image(img, fresh.get());
    if (arc_check_count(file, fresh->parent_count, 4, MAXPART) < 0) return bad_count("parent", fresh->parent_count);
    if (D1CALLOC(fresh->parents, static_cast<size_t>(fresh->parent_count), "main_data") < 0) return -1;
    MAIN_IO(arc_read_ints(file, fresh->parents.data(), fresh->parents.size()));
    if (arc_check_count(file, text_len, 1, INT_MAX) < 0) return bad_count("subset text", text_len);
    std::vector<char> text;
    if (D1CALLOC(text, static_cast<size_t>(text_len), "main_data") < 0) return -1;
    MAIN_IO(arc_read(file, text.data(), text.size()));
    // The text ends at its first NUL, as the string it was.
    if (!text.empty()) fresh->subset_text.assign(text.data(), strnlen(text.data(), text.size()));
    entry = std::move(fresh);
  }
  return 1;
}

// ---- equations ---------------------------------------------------------------------------

int save_equations(FILE* file) {
  auto img = std::make_unique<equation_record_image>();
  for (const auto& r : equation_table) {
    MAIN_IO(arc_write_int(file, r ? 1 : 0));
    if (!r) continue;
    *img = equation_record_image{};
    equation_record_to_image(*r, img.get());
    MAIN_IO(img->write(file));
    const equation_instruction none_i{};
    for (int i = 0; i < r->instruction_count && i < EQUATION_MAX_INSTRUCTIONS; ++i) {
      const auto& p = r->instructions[static_cast<size_t>(i)];
      MAIN_IO(arc_write(file, p ? p.get() : &none_i, sizeof none_i));
    }
    const equation_operand none_o{};
    for (int i = 0; i < r->operand_count && i < EQUATION_MAX_OPERANDS; ++i) {
      const auto& p = r->operands[static_cast<size_t>(i)];
      MAIN_IO(arc_write(file, p ? p.get() : &none_o, sizeof none_o));
    }
  }
  return 1;
}

int restore_equations(FILE* file) {
  auto img = std::make_unique<equation_record_image>();
  for (auto& entry : equation_table) {
    int32_t present;
    MAIN_IO(arc_read_int(file, &present));
    if (present == 0) continue;
    if (present != 1) return bad_count("equation presence", present);
    MAIN_IO(img->read(file));
    auto fresh = std::make_unique<equation_record>();
    equation_record_from_image(*img, fresh.get());
    if (arc_check_count(file, fresh->instruction_count, EQUATION_INSTRUCTION_IMAGE_BYTES, EQUATION_MAX_INSTRUCTIONS) <
        0)
      return bad_count("instruction", fresh->instruction_count);
    if (arc_check_count(file, fresh->operand_count, EQUATION_OPERAND_IMAGE_BYTES, EQUATION_MAX_OPERANDS) < 0)
      return bad_count("operand", fresh->operand_count);
    for (int i = 0; i < fresh->instruction_count; ++i) {
      auto ins = std::make_unique<equation_instruction>();
      MAIN_IO(arc_read(file, ins.get(), sizeof *ins));
      fresh->instructions[static_cast<size_t>(i)] = std::move(ins);
    }
    for (int i = 0; i < fresh->operand_count; ++i) {
      auto op = std::make_unique<equation_operand>();
      MAIN_IO(arc_read(file, op.get(), sizeof *op));
      fresh->operands[static_cast<size_t>(i)] = std::move(op);
    }
    // A record that could not be run (an unknown opcode, a register or source out of
    // range) is refused as a damaged archive is.
    if (!equation_record_valid(*fresh)) return bad_count("equation record", fresh->instruction_count);
    entry = std::move(fresh);
  }
  return 1;
}

// ---- data set files ----------------------------------------------------------------------

using qfiles_image = record_image<QFILES_IMAGE_BYTES>;

// A data set file's record image, one field list for both directions; its description
// lines are carried apart.
void qfiles_image_fields(image_io io, QFILES& q) {
  io.text(0, q.name, QF_NAME_CAP);
  io.field(256, q.size);
  io.text(260, q.date, QF_DATE_CAP);
  io.field(300, q.line_count);
  io.pointer(304);
}

qfiles_image qfiles_to_image(const QFILES& q) {
  qfiles_image img;
  record_to_image(q, img.bytes, qfiles_image_fields);
  return img;
}

void qfiles_from_image(const qfiles_image& img, QFILES* q) { record_from_image(img.bytes, q, qfiles_image_fields); }

int save_q_files(FILE* file) {
  const int count = std::min<int>(Q_files.count, static_cast<int>(Q_files.entries.size()));
  MAIN_IO(arc_write_int(file, count > 0 ? 1 : 0));
  if (count <= 0) return 1;
  for (int i = 0; i < count; ++i) MAIN_IO(qfiles_to_image(Q_files.entries[static_cast<size_t>(i)]).write(file));
  char line[QF_LINE_CAP];
  for (int i = 0; i < count; ++i) {
    const QFILES& q = Q_files.entries[static_cast<size_t>(i)];
    for (int l = 0; l < q.line_count; ++l) {
      std::memset(line, 0, sizeof line);
      if (l < static_cast<int>(q.f_desc.size()))
        std::memcpy(line, q.f_desc[static_cast<size_t>(l)].data(),
                    std::min(sizeof line, q.f_desc[static_cast<size_t>(l)].size()));
      MAIN_IO(arc_write(file, line, sizeof line));
    }
  }
  return 1;
}

int restore_q_files(FILE* file, int count) {
  int32_t present;
  MAIN_IO(arc_read_int(file, &present));
  if (present == 0) return 1;
  if (present != 1) return bad_count("data set files presence", present);
  if (arc_check_count(file, count, QFILES_IMAGE_BYTES, INT_MAX / QFILES_IMAGE_BYTES) < 0)
    return bad_count("data set file", count);
  QFILES_TABLE fresh;
  if (D1CALLOC(fresh.entries, static_cast<size_t>(count), "main_data") < 0) return -1;
  fresh.count = count;
  for (auto& q : fresh.entries) {
    qfiles_image img;
    MAIN_IO(img.read(file));
    qfiles_from_image(img, &q);
  }
  for (auto& q : fresh.entries) {
    if (q.line_count < 0 || arc_check_count(file, q.line_count, QF_LINE_CAP, INT_MAX / QF_LINE_CAP) < 0)
      return bad_count("description line", q.line_count);
    if (q.line_count == 0) continue;
    if (D2CALLOC(q.f_desc, static_cast<size_t>(q.line_count), QF_LINE_CAP, "main_data") < 0) return -1;
    for (auto& row : q.f_desc) {
      MAIN_IO(arc_read(file, row.data(), QF_LINE_CAP));
      row[QF_LINE_CAP - 1] = '\0';
    }
  }
  free_q_files();
  Q_files = std::move(fresh);
  return 1;
}

// ---- the section -------------------------------------------------------------------------

int save_main(FILE* file) {
  MAIN_IO(arc_write_float(file, BACKUP_VERSION));
  int32_t head[MAIN_HEAD_INTS];
  build_head(head);
  MAIN_IO(arc_write_ints(file, head, MAIN_HEAD_INTS));
  MAIN_IO(save_settings(file));
  float floats[MAIN_FLOAT_WORDS];
  build_floats(floats);
  MAIN_IO(arc_write(file, floats, sizeof floats));
  std::vector<char> names(static_cast<size_t>(ELEMENT_SUMMARY_SLOTS) * MAIN_SUMMARY_NAME_BYTES);
  for (int r = 0; r < ELEMENT_SUMMARY_SLOTS; ++r)
    std::memcpy(&names[static_cast<size_t>(r) * MAIN_SUMMARY_NAME_BYTES], element_count_summary.name[r],
                MAIN_SUMMARY_NAME_BYTES);
  MAIN_IO(arc_write(file, names.data(), names.size()));
  MAIN_IO(save_desc_lines(file));
  for (int copy = 0; copy < MAIN_RECIPE_COPIES; ++copy)
    if (save_recipes(file) < 0) return -1;
  if (save_created_parts(file) < 0) return -1;
  if (save_equations(file) < 0) return -1;
  MAIN_IO(arc_write_ints(file, computed_order.ids, COMPUTED_ORDER_MAX));
  MAIN_IO(arc_write_ints(file, computed_order.kinds, COMPUTED_ORDER_MAX));
  MAIN_IO(arc_write_int(file, computed_order.count));
  if (save_q_files(file) < 0) return -1;
  const int32_t tail[MAIN_TAIL_INTS] = {swap_bytes, 0, 0, 0, cobalt_format_flag, shared_border_removal};
  MAIN_IO(arc_write_ints(file, tail, MAIN_TAIL_INTS));
  return 1;
}

int restore_main(FILE* file) {
  float version;
  MAIN_IO(arc_read_float(file, &version));
  int32_t head[MAIN_HEAD_INTS];
  MAIN_IO(arc_read_ints(file, head, MAIN_HEAD_INTS));
  // The counts of the head size later items; they are checked before anything is set.
  if (head[5] < 0 || head[5] > ELEMENT_SUMMARY_SLOTS) return bad_count("element summary row", head[5]);
  if (arc_check_count(file, head[4], MAIN_DESC_LINE_BYTES, INT_MAX / MAIN_DESC_LINE_BYTES) < 0)
    return bad_count("description line", head[4]);
  if (head[6] < 0) return bad_count("data set file", head[6]);
  // A file part's record number is a 15-bit field; a derived-part recipe has one of the
  // part table's slots.
  if (head[13] < 0 || head[13] > MAX_FILE_LABEL) return bad_count("file part", head[13]);
  if (head[14] < 0 || head[14] > MAXPART) return bad_count("derived part", head[14]);
  apply_head(head);
  MAIN_IO(restore_settings(file));
  float floats[MAIN_FLOAT_WORDS];
  MAIN_IO(arc_read(file, floats, sizeof floats));
  apply_floats(floats);
  std::vector<char> names(static_cast<size_t>(ELEMENT_SUMMARY_SLOTS) * MAIN_SUMMARY_NAME_BYTES);
  MAIN_IO(arc_read(file, names.data(), names.size()));
  for (int r = 0; r < ELEMENT_SUMMARY_SLOTS; ++r) {
    std::memcpy(element_count_summary.name[r], &names[static_cast<size_t>(r) * MAIN_SUMMARY_NAME_BYTES],
                MAIN_SUMMARY_NAME_BYTES);
    element_count_summary.name[r][MAIN_SUMMARY_NAME_BYTES - 1] = '\0';
  }
  if (head[4] > 0) {
    Array2<char> lines;
    if (D2CALLOC(lines, static_cast<size_t>(head[4]), GEN_DESC_CAP, "main_data") < 0) return -1;
    for (auto& row : lines) MAIN_IO(arc_read(file, row.data(), MAIN_DESC_LINE_BYTES));
    Gen_desc = std::move(lines);
  }
  for (int copy = 0; copy < MAIN_RECIPE_COPIES; ++copy)
    if (restore_recipes(file) < 0) return -1;
  if (restore_created_parts(file) < 0) return -1;
  if (restore_equations(file) < 0) return -1;
  ComputedOrder order;
  MAIN_IO(arc_read_ints(file, order.ids, COMPUTED_ORDER_MAX));
  MAIN_IO(arc_read_ints(file, order.kinds, COMPUTED_ORDER_MAX));
  MAIN_IO(arc_read_int(file, &order.count));
  if (order.count < 0 || order.count > COMPUTED_ORDER_MAX) return bad_count("creation order", order.count);
  computed_order = order;
  if (restore_q_files(file, head[6]) < 0) return -1;
  int32_t tail[MAIN_TAIL_INTS];
  MAIN_IO(arc_read_ints(file, tail, MAIN_TAIL_INTS));
  swap_bytes = tail[0];
  set_cobalt_format(tail[4]);
  shared_border_removal = tail[5];
  return 1;
}

}  // namespace

int main_data(FILE* file, int mode) { return arc_run_section(file, mode, save_main, restore_main); }

}  // namespace varnix
