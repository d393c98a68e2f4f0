// Part services the client's part list uses: "part info" (every part with its
// description), "part info one" and "delete feature".
#pragma once

namespace varnix {

void part_info();
void part_info_one();
void delete_feature();

}  // namespace varnix
