// The element groups of a FIDAP neutral file and the parts made of them: each group names
// an entity, and every entity (or, with "fidap_entities" 0, every group) becomes one part.
// The groups are read twice: a first pass learns each group's entity, type and size and
// seeks over its records; then the parts are made with their arrays sized, a second pass
// reads the records into them, and each part's file node ids become its own nodes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace varnix {

inline constexpr int FIDAP_WORD_SLOTS = 10;
inline constexpr int FIDAP_WORD_CAP = 20;

// The blank-separated words of a line into ten slots of 19 characters (a longer word is
// cut); the number of words read, at most ten.
int split_words10(const char* line, char words[FIDAP_WORD_SLOTS][FIDAP_WORD_CAP]);
// The element type of a group's geometry code and nodes per element; -1 when unsupported.
int fidap_element_type(int geometry, int nodes);
// Bytes of one element record of n nodes with line end length p.
int64_t fidap_record_bytes(int nodes, int p);

// The bytes of the largest section of element records among the `groups` groups from the
// stream's position (records of line end p), read quietly and capped at the file's size;
// the stream is left where it was. A group that cannot be read ends the count.
int64_t fidap_largest_group_section(std::FILE* file, int groups, int p);
// The first pass, from the first group header (put back afterwards); sets
// fidap_results_start. 0; 1 (memory); 3 (a malformed group, or records past the file's end).
int fidap_scan_element_groups(std::FILE* file, int groups, int p);
// Enters group g of `count` elements into the entity of its name (a new one when the
// option is off or none matches) and the element summary. 0.
int fidap_entity_group(const char* name, int count, int geometry, int nodes, int g);
// Makes a part per entity in table order, reads the records into them and maps their
// nodes. 0; 1 (memory); 3 (a malformed group or a failed read); 5 (a node id without a node).
int fidap_create_entity_parts(std::FILE* file, int groups);
// The second pass: every supported group's records into its part. 0 or 3.
int fidap_read_connectivity(std::FILE* file, int groups);
// Turns the part's file node ids into its own nodes, with coordinates, node ids and the
// file node map. 0; 1 (memory); 5 (an id without a node, or a part without a slot).
int fidap_map_node_ids(int slot);

}  // namespace varnix
