#include "server/results/part_info.h"

#include <cstring>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

// The description as sent: an empty one becomes "no_descrip" in the part and stays so.
void send_description(PART& p) {
  if (p.description[0] == '\0') std::strncpy(p.description, "no_descrip", sizeof p.description);
  const int len = static_cast<int>(strnlen(p.description, sizeof p.description));
  ccsstr(client_connection, p.description, len);
}

}  // namespace

void part_info() {
  ccsint(client_connection, part_count);
  for (int s = 0; s < part_count; ++s) {
    PART* p = part_at(s);
    if (p == nullptr) continue;
    ccsint(client_connection, p->gui_part_num);
    send_description(*p);
  }
}

void part_info_one() {
  int number = 0;
  if (ccrint(client_connection, 1, &number) < 0) return;
  const int slot = (number >= 1 && number <= MAX_PART_NUMBER) ? part_slot(number) : -1;
  PART* p = part_at(slot);
  if (p == nullptr || p->nnode == 0) {
    ccsint(client_connection, -1);
    return;
  }
  ccsint(client_connection, slot);
  send_description(*p);
}

void delete_feature() {
  int number = 0;
  if (ccrint(client_connection, 1, &number) < 0) return;
  const int slot = (number >= 1 && number <= MAX_PART_NUMBER) ? part_slot(number) : -1;
  if (PART* p = part_at(slot)) p->num_feature_nodes = 0;
}

}  // namespace varnix
