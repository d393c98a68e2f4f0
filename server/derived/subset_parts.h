// Subset parts: an unstructured part (part type 24) of listed nodes and elements of parent
// parts, named in a short text ("part_num 3 nodes 1-4,10 elems: 7 ..."); the command
// "subset part", the text's grammar, and the builder the recompute engine replays.
#pragma once

#include <string>
#include <string_view>

namespace varnix {

struct created_part_recipe;

// The recipe word of a subset part: its own number (iparam[0]). Its text is the recipe's
// subset text.
struct SubsetRecipe {
  int number = 0;
};
void pack_subset(const SubsetRecipe& s, created_part_recipe* r);
SubsetRecipe unpack_subset(const created_part_recipe& r);

// Set by the counting pass: node lists are used when node ids are assigned, or given and
// not ignored; element lists likewise.
extern int subset_node_ids;
extern int subset_elem_ids;

// Handler of "subset part": parent count n, part number, text length L, then (after the
// first status 1) the parents and the text; replies the first status and, after 1, the
// build status. A parent list longer than n, or a text other than the L bytes announced,
// is read and refused.
void subset_it();

// Builds the part `number` from the clauses of the text, which is normalised in
// place; the parents decide which variables it carries. 1 or -1.
int create_subset_part(int count, const int* parents, int number, std::string& text);

// Newlines become commas, runs of commas one comma, a trailing comma goes.
void normalize_subset_text(std::string& text);

// The first n characters of a and b, upper-cased, compared as strncmp does (both must
// hold n characters).
int keyword_compare(std::string_view a, std::string_view b, size_t n);

// One clause of the text: its part number and the texts of its two lists.
struct SubsetClause {
  int part_num = 0;
  std::string_view nodes;
  std::string_view elems;
};
// Reads the clause at or after *cursor and leaves the cursor at the next one. 1,
// or 0 when the text holds no more.
int parse_subset_clause(std::string_view text, size_t* cursor, SubsetClause* clause);

// One token of a list: a number, or a range a-b (b may be left out, giving 0), of digits
// and blanks only, clamped to lo..hi. true with *a <= *b when it names entries.
bool parse_subset_token(std::string_view token, long lo, long hi, long* a, long* b);
// The entries of a list within lo..hi, in order, repeats kept: their count, and with out
// set the entries themselves (out holds the count).
long count_subset_list(std::string_view list, long lo, long hi);
void fill_subset_list(std::string_view list, long lo, long hi, int* out);

// Puts the module flags back to their start state.
void subset_parts_reset();

}  // namespace varnix
