/*
 * Answers client commands about parts: each handler reads its arguments from the client connection
 * in a fixed order, does its work on the part table, and sends a reply where the command has one.
 * Arguments are read before they are judged, so a rejected request does not leave unread values
 * for the next command. Part numbers are turned into slots and checked against part_count before
 * use.
 */
#include "server/store/part_commands.h"

#include <vector>

#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/store/block_model.h"
#include "server/store/classification.h"
#include "server/store/group_boundaries.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"

namespace varnix {

int part_node_to_ijk_comm() {
  int number = 0;
  int node = 0;
  ccrint(client_connection, 1, &number);
  ccrint(client_connection, 1, &node);
  int ijk[3] = {-1, -1, -1};
  int slot = (number >= 1 && number < MAXPART) ? part_slot(number) : -1;
  if (slot >= 0 && slot < part_count) {
    // A failed lookup may have set some of the three, so all are put back to -1. The client gets
    // three integers in either case.
    if (block_node_to_ijk(slot, node, &ijk[0], &ijk[1], &ijk[2]) < 0) ijk[0] = ijk[1] = ijk[2] = -1;
  }
  for (int v : ijk) {
    if (ccsint(client_connection, v) < 0) return -1;
  }
  return 0;
}

namespace {

// Reads a part-number list of at most OPTION_PART_LIST_MAX entries; a longer list is
// read and discarded by the wire layer and comes back as -1.
int receive_part_list(std::vector<int>* parts, int* count) {
  // The buffer has its full size before the read; count, not the vector's size, says how many
  // entries are valid.
  parts->assign(OPTION_PART_LIST_MAX, 0);
  *count = 0;
  int r = ccriar(client_connection, 1, parts->data(), OPTION_PART_LIST_MAX, count);
  if (r < 0 || *count < 0 || *count > OPTION_PART_LIST_MAX) {
    *count = 0;
    return -1;
  }
  return 0;
}

}  // namespace

int remove_boundary_for_group_comm() {
  std::vector<int> parts;
  int count = 0;
  int list_ok = receive_part_list(&parts, &count);
  int mode = 0;
  float unused = 0.0f;
  ccrint(client_connection, 1, &mode);
  ccrflt(client_connection, 1, &unused);
  // Tested only after mode and the float have been read, to keep the stream in step.
  if (list_ok < 0) return -1;
  if (mode >= 0 && mode <= 2 && shared_border_removal != 0 && count > 0) {
    remove_group_boundaries(count, parts.data(), mode);
  }
  return 0;
}

int check_back_part_vars_comm() {
  std::vector<int> parts;
  int count = 0;
  // The result can be ignored because a failed read sets count to 0, and the answer is then an
  // empty list.
  receive_part_list(&parts, &count);
  int v = -1;
  ccrint(client_connection, 1, &v);
  std::vector<int> answer(static_cast<size_t>(count), 0);
  for (int n = 0; n < count; ++n) {
    int number = parts[static_cast<size_t>(n)];
    // Skipped entries keep their 0, so the answer lines up with the request: parts 3 and 7, with
    // data only on 7, give 0, 1.
    if (v == -1 || number < 1 || number >= MAXPART) continue;
    int slot = part_slot(number);
    if (slot < 0 || slot >= part_count) continue;
    const PART* p = part_at(slot);
    if (p == nullptr || v < 0 || static_cast<size_t>(v) >= p->va.size()) continue;
    const PVAR* pv = p->va[static_cast<size_t>(v)].get();
    answer[static_cast<size_t>(n)] = (pv != nullptr && (pv->rn || pv->re)) ? 1 : 0;
  }
  return ccsiar(client_connection, answer.data(), count);
}

int velocity_offset_comm() {
  float offset = -1.0f;
  bool counted = false;
  for (int slot = 0; slot < part_count; ++slot) {
    float size = part_min_volume_element_size(slot, machine_epsilon);
    if (size > machine_epsilon) {
      // The flag is needed because offset starts at -1, which would win any minimum. Sizes 0, 0.5
      // and 0.2 give 0.2; with no size above machine_epsilon the client receives -1.
      offset = counted ? (size < offset ? size : offset) : size;
      counted = true;
    }
  }
  return ccsflt(client_connection, offset);
}

}  // namespace varnix
