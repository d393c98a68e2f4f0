// Part services the client's part list uses: "part info" (every part with its
// description), "part info one", "delete feature", and the node and element labels
// ("get node labels", "get elem labels") drawn next to the geometry.
#pragma once

namespace varnix {

void part_info();
void part_info_one();
void delete_feature();

// Labels go out in chunks of at most this many.
inline constexpr int LABEL_CHUNK = 1000;

void download_node_labels();
void download_elem_labels();

}  // namespace varnix
