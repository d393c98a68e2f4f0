// The user-defined reader through the mock plug-in: "send userd files" and its steps, the
// geometry summary of "read geom", "create userd parts" for unstructured parts (ids
// through the map) and blocks (ranges, selections), "stop userd parts", the rebuild of
// "update struct parts", and libraries that report what cannot be.
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "server/core/connections.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/results/dataset_info.h"
#include "server/results/struct_parts.h"
#include "server/store/element_types.h"
#include "server/store/scratch_pool.h"
#include "tests/readers/userd_fixture.h"

namespace varnix {
namespace {

// One tria3 + hexa8 part with given node and element ids, a 4 x 3 x 2 block, an
// iblanked 5 x 5 x 1 block whose corner node is blanked, a 10 x 1 x 1 block and a
// 1 x 3 x 3 block.
std::string geometry_model(const std::string& long_desc = std::string(60, 'd')) {
  std::string iblank = "iblank 0";
  for (int b = 1; b < 25; ++b) iblank += " 1";
  return "steps 0 0.5 1\n"
         "node_ids 1\nelem_ids 1\n"
         "node 0 0 0 101\nnode 1 0 0 102\nnode 0 1 0 103\nnode 1 1 0 104\n"
         "node 0 0 1 105\nnode 1 0 1 106\nnode 0 1 1 107\nnode 1 1 1 108\n"
         "node 2 0 0 109\nnode 5 5 5 110\n"
         "file data.geo 1234 today\nfline   first line  \nfline second\nfline third\n"
         "gdesc    Geometry line one   \ngdesc line two\n"
         "part 11 0 Shell and solid\n"
         "elem 3 101 102 109\n"
         "elem 13 101 102 104 103 105 106 108 107\n"
         "part 12 1 A block\nblock 4 3 2\n"
         "part 13 2 " +
         long_desc + "\nblock 5 5 1 10 0 0\n" + iblank +
         "\nibops 1 1 0 0 1 0\n"
         "part 14 1 Line of ten\nblock 10 1 1 0 -1 0\n"
         "part 15 1 Flat in i\nblock 1 3 3\n";
}

using UserdFiles = test::UserdCase;

TEST_F(UserdFiles, StepsAndTimesFromTheLibrary) {
  struct Case {
    const char* steps;
    int reply;
    std::vector<float> times;
    const char* line;
  };
  const Case cases[] = {
      {"", 1, {0.0f}, nullptr},
      {"steps 0 0.5 0.5 1\n", 1, {0.0f, 0.5f, 0.5f, 1.0f}, nullptr},
      {"steps 0 1 0.5\n", -1, {}, "PROBLEM: Invalid solution times, must be increasing\n"},
      {"steps -1 1\n", -1, {}, "PROBLEM: Invalid solution times, must be non-negative\n"},
  };
  for (const Case& c : cases) {
    start("complete");
    const std::string path = model(c.steps);
    const int before = tset_of(geom_tset_ids[0])->nsteps;
    EXPECT_EQ(send_files(path.c_str()), c.reply) << c.steps;
    const TSET* set = tset_of(geom_tset_ids[0]);
    if (c.reply == 1) {
      ASSERT_EQ(set->nsteps, static_cast<int>(c.times.size()));
      for (size_t i = 0; i < c.times.size(); ++i) EXPECT_EQ(set->sim_times[i], c.times[i]);
      EXPECT_EQ(get_tspan_cur_step(0, 0), 0.0f);
      EXPECT_EQ(calls().back(), "USERD_set_time_step 0");
    } else {
      // A refused set of times leaves the time set as it was.
      EXPECT_EQ(set->nsteps, before);
      EXPECT_NE(out_.find(c.line), std::string::npos) << out_;
    }
  }
}

TEST_F(UserdFiles, NamesReachTheLibraryAndBadOnesKeepTheStreamInStep) {
  const std::string path = model("");
  EXPECT_EQ(send_files(path.c_str()), 1);
  // The second name is empty when its flag is 0; the first is the full path.
  EXPECT_EQ(calls().front().rfind("USERD_set_filenames [" + path + "] [] [", 0), 0u);
  EXPECT_NE(out_.find("---> USERD_set_filenames\n"), std::string::npos);
  // A missing first name still takes the second name off the link.
  EXPECT_EQ(send_files(nullptr, path.c_str()), -1);
  EXPECT_NE(out_.find("PROBLEM: Trouble getting the filename\n"), std::string::npos);
  // A name past 255 characters is drained and refused.
  const std::string long_name(300, 'n');
  EXPECT_EQ(send_files(long_name.c_str(), path.c_str()), -1);
  EXPECT_EQ(send_files(path.c_str(), long_name.c_str()), -1);
  EXPECT_TRUE(calls().empty());
}

TEST_F(UserdFiles, UnavailableReaderCallsNothing) {
  start("no_bkup");
  const std::string path = model("steps 0 1\n");
  EXPECT_EQ(send_files(path.c_str()), -1);
  EXPECT_NE(out_.find("PROBLEM: Trouble opening filenames\n"), std::string::npos);
  EXPECT_TRUE(calls().empty());
  capture();
  EXPECT_NE(userd_geometry_summary("", 1), 0);
  release();
  EXPECT_TRUE(calls().empty());
}

using UserdSummary = test::UserdCase;

TEST_F(UserdSummary, PartListFilesDescriptionsAndExtents) {
  ASSERT_EQ(load(geometry_model()), 0) << out_;
  EXPECT_EQ(Node_Labels, IDS_GIVEN);
  EXPECT_EQ(Element_Labels, IDS_GIVEN);
  EXPECT_EQ(Geom_change, NO_CHANGE);
  ASSERT_EQ(file_part_count, 5);
  EXPECT_EQ(max_file_lab_num, 15);
  EXPECT_EQ(Part_list, (std::vector<int>{11, 12, 13, 14, 15}));
  EXPECT_EQ(num_unstr_parts, 1);
  EXPECT_EQ(num_block_parts, 4);
  EXPECT_EQ(Extpn_to_filepn[13], 3);
  const PBUILD& un = Pbuild[1];
  EXPECT_EQ(un.kind, 0);
  EXPECT_EQ(un.elem_counts[TRIA3], 1);
  EXPECT_EQ(un.elem_counts[HEXA8], 1);
  EXPECT_STREQ(un.description, "Shell and solid");
  EXPECT_EQ(Pbuild[2].kind, 1);
  EXPECT_EQ(Pbuild[2].elem_counts[0], 4);
  EXPECT_EQ(Pbuild[2].iblank_class, 3);
  EXPECT_EQ(Pbuild[3].kind, 2);
  EXPECT_EQ(Pbuild[3].iblank_class, 2);
  // A 60-character description is cut at 49.
  EXPECT_EQ(std::strlen(Pbuild[3].description), 49u);
  EXPECT_EQ(block_cell_type[1], HEXA8);
  EXPECT_EQ(block_cell_type[2], QUAD4);
  EXPECT_EQ(block_cell_type[3], BAR2);
  EXPECT_EQ(block_cell_type[4], QUAD4);
  EXPECT_EQ(num_global_nodes, 10);
  EXPECT_EQ(block_node_total, 24 + 25 + 10 + 9);
  // Q_files: one file with its three lines.
  ASSERT_EQ(Q_files.count, 1);
  EXPECT_STREQ(Q_files.entries[0].name, "data.geo");
  EXPECT_EQ(Q_files.entries[0].size, 1234);
  ASSERT_EQ(Q_files.entries[0].line_count, 3);
  EXPECT_STREQ(Q_files.entries[0].f_desc[0].data(), "first line  ");
  EXPECT_STREQ(Q_files.entries[0].f_desc[2].data(), "third");
  // The description lines without their blanks.
  EXPECT_STREQ(Gen_desc[0].data(), "Geometry line one");
  EXPECT_STREQ(description_strings[1], "line two");
  // Extents over the nodes and every block; the symmetry value is listed.
  const float want[6] = {0, 14, -1, 5, 0, 5};
  for (int e = 0; e < 6; ++e) EXPECT_EQ(model_extents[e], want[e]) << e;
  EXPECT_EQ(model_is_2d, 0);
  EXPECT_NE(out_.find("---> USERD_get_part_build_info\n"), std::string::npos);
  EXPECT_NE(out_.find("<Reading iblanked block, 5 x 5 x 1>\n"), std::string::npos);
}

// "dataset info" counts the global nodes and the blocks' nodes.
TEST_F(UserdSummary, DatasetInfoAnswers) {
  ASSERT_EQ(load(geometry_model()), 0);
  test::LinkPair lp;
  dataset_info();
  float extents[6];
  for (float& e : extents) ASSERT_EQ(ccrflt(lp.peer(), 1, &e), 0);
  EXPECT_EQ(extents[1], 14.0f);
  int kind = 0, nodes = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &kind), 0);
  ASSERT_EQ(ccrint(lp.peer(), 1, &nodes), 0);
  EXPECT_EQ(nodes, 10 + 24 + 25 + 10 + 9);
}

TEST_F(UserdSummary, DescriptionEndsAtANewlineAndFilesMayBeNone) {
  ASSERT_EQ(load("part 1 1 Block\nblock 2 2 2\n"), 0) << out_;
  EXPECT_NE(out_.find("POSSIBLE PROBLEM: Number of files in dataset = 0\n"), std::string::npos);
  EXPECT_EQ(Q_files.count, 0);
  // Only blocks: the extents come from them.
  EXPECT_EQ(model_extents[1], 1.0f);
  EXPECT_EQ(num_global_nodes, 0);
}

// Counts no model can have end the summary with the library-failure status; nothing
// is read past them.
TEST_F(UserdSummary, ImpossibleCountsAreRefused) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"count USERD_get_number_of_model_parts -2\n", "PROBLEM: Trouble getting number of model parts\n"},
      {"count USERD_get_number_of_model_parts 5001\n", "PROBLEM: Trouble getting number of model parts\n"},
      {"part 0 1 zero\nblock 2 2 2\n", "PROBLEM: part 1 has id 0"},
      {"part 3 1 huge\nblock 2000 2000 1000\n", "PROBLEM: block part 1 has sizes 2000 x 2000 x 1000\n"},
      {"part 3 1 negative\nblock -2 2 2\n", "PROBLEM: block part 1 has sizes -2 x 2 x 2\n"},
      {"node 0 0 0\npart 3 0 p\nelem 0 1\ncount USERD_get_number_of_global_nodes -1\n",
       "PROBLEM: Trouble getting number of global nodes\n"},
      {"count USERD_get_number_of_files_in_dataset -1\n", "PROBLEM: Trouble getting number of files in dataset\n"},
      {"fail USERD_get_part_build_info\npart 1 1 b\nblock 2 2 2\n", "PROBLEM: Trouble getting part build info\n"},
  };
  for (const Case& c : cases) {
    start("complete");
    EXPECT_EQ(load(c.text), ERR_READ) << c.text;
    EXPECT_NE(out_.find(c.line), std::string::npos) << c.text << out_;
  }
  // A library that reports more lines than it was given room for is read to ten.
  start("complete");
  std::string many = "file f 1 d\n";
  for (int l = 0; l < 12; ++l) many += "fline l" + std::to_string(l) + "\n";
  ASSERT_EQ(load(many + "count num_d_lines 12\n"), 0) << out_;
  EXPECT_EQ(Q_files.entries[0].line_count, 10);
}

using UserdParts = test::UserdCase;

TEST_F(UserdParts, UnstructuredPartTakesItsIdsThroughTheMap) {
  ASSERT_EQ(load(geometry_model()), 0) << out_;
  calls();
  const auto made = create({11});
  ASSERT_EQ(made.status, 0) << out_;
  ASSERT_EQ(made.parts, (std::vector<int>{11}));
  const PART& p = part(11);
  EXPECT_EQ(p.file_lab_num, 11u);
  EXPECT_EQ(p.file_seq_num, 1u);
  EXPECT_EQ(p.nnode, 9);  // node 110 is not used
  ASSERT_EQ(p.num_elems[HEXA8], 1);
  // Ids became global nodes, then local numbers in ascending global order.
  const int want[8] = {1, 2, 4, 3, 5, 6, 8, 7};
  for (int k = 0; k < 8; ++k) EXPECT_EQ((*p.ele_con[HEXA8])[0][k], want[k]);
  EXPECT_EQ((*p.ele_con[TRIA3])[0][2], 9);
  for (int l = 1; l <= 9; ++l) {
    EXPECT_EQ(p.fnode_map[static_cast<size_t>(l)], l);
    EXPECT_EQ(p.nodeid[static_cast<size_t>(l)], 100 + l);
  }
  EXPECT_EQ(p.eleid[HEXA8][0], 11001);
  EXPECT_FLOAT_EQ((*p.coords)[0][9], 2.0f);
  EXPECT_EQ(p.loaded, 1);
  // The id is a number in use now: the next part of it takes the first free one.
  const auto again = create({11});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(again.parts, (std::vector<int>{1}));
  const auto log = calls();
  EXPECT_TRUE(has(log, "USERD_get_element_ids_for_part 1"));
  // The global nodes were loaded once, by the summary and the first request.
  EXPECT_FALSE(has(log, "USERD_get_number_of_model_parts"));
}

TEST_F(UserdParts, MissingNodeIdDeletesThePart) {
  std::string m = geometry_model();
  m.replace(m.find("elem 3 101 102 109"), 18, "elem 3 101 102 999");
  ASSERT_EQ(load(m), 0);
  const auto made = create({11, 12}, {});
  EXPECT_EQ(made.status, ERR_BAD_PART);
  EXPECT_TRUE(made.parts.empty());
  EXPECT_EQ(part_slot(11), -1);
  EXPECT_NE(out_.find("*** node id: 999 has no corresponding node ****\n Occurred in part: 11\n"
                      "          in element type: tria3\n"
                      "          in location 3 of internal element number: 1\n"
                      "          which is element id: 11001\n\n"),
            std::string::npos)
      << out_;
  // Without ids, a node number past the model's nodes fails the part the same way.
  start("complete");
  ASSERT_EQ(load("node 0 0 0\nnode 1 0 0\npart 1 0 p\nelem 1 1 3\n"), 0);
  EXPECT_EQ(create({1}).status, ERR_BAD_PART);
  EXPECT_EQ(part_count, 0);
}

// A part large enough that its ids are looked up in pieces still reports the first id
// missing in entry order, wherever the others fall.
TEST_F(UserdParts, LargePartReportsTheFirstMissingNodeId) {
  constexpr int kBars = 70000;  // 140000 entries: more than one piece
  struct Case {
    std::vector<int> missing_at;  // entries whose id is 999999
    int element, place;
  } cases[] = {{{139999}, 70000, 2}, {{100001, 5}, 3, 2}, {{130000, 70001}, 35001, 2}};
  for (const Case& c : cases) {
    start("complete");
    std::string m = "node_ids 1\n";
    for (int n = 1; n <= kBars + 1; ++n) m += "node " + std::to_string(n) + " 0 0 " + std::to_string(100 + n) + "\n";
    m += "part 1 0 bars\n";
    for (int e = 0; e < kBars; ++e) {
      int id[2] = {101 + e, 102 + e};
      for (int q = 0; q < 2; ++q)
        for (int at : c.missing_at)
          if (at == 2 * e + q) id[q] = 999999;
      m += "elem 1 " + std::to_string(id[0]) + " " + std::to_string(id[1]) + "\n";
    }
    ASSERT_EQ(load(m), 0) << out_;
    EXPECT_EQ(create({1}).status, ERR_BAD_PART);
    EXPECT_EQ(part_count, 0);
    EXPECT_NE(out_.find("*** node id: 999999 has no corresponding node ****\n Occurred in part: 1\n"
                        "          in element type: bar2\n"
                        "          in location " +
                        std::to_string(c.place) + " of internal element number: " + std::to_string(c.element) + "\n"),
              std::string::npos)
        << out_.substr(0, 400);
  }
}

// Peak resident memory of the test process, in kilobytes.
long peak_kilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A block request announcing 300 M ids, whose link ends in the id array: nothing is sized
// by the count (nine range arrays of it would take gigabytes), the handler gives the
// request up, and the table keeps what it had.
TEST_F(UserdParts, AnAnnouncedCountOfMillionsOfIdsSizesNothing) {
  ASSERT_EQ(load(geometry_model()), 0);
  for (int announced : {300000000, 1}) {
    SCOPED_TRACE(announced);
    const int before = part_count;
    const long peak = peak_kilobytes();
    {
      test::LinkPair lp;
      ccsint(lp.peer(), announced);
      ccsint(lp.peer(), 1);
      ccsint(lp.peer(), 300000000);  // the id array's count, and none of its values
      ccclose(lp.peer());
      capture();
      userd_part_builder();
      release();
    }
    EXPECT_EQ(part_count, before);
    EXPECT_LT(peak_kilobytes() - peak, 256L * 1024);
  }
  // The reader still serves a good request.
  EXPECT_EQ(create({12}, {{1, 4, 1, 1, 3, 1, 1, 2, 1}}, {2}).status, 0);
}

TEST_F(UserdParts, RequestsThatCannotBeAreDrainedAndRefused) {
  ASSERT_EQ(load(geometry_model()), 0);
  // N = 0 gets no reply at all.
  {
    test::LinkPair lp;
    ccsint(lp.peer(), 0);
    userd_part_builder();
    EXPECT_EQ(lp.pending_bytes(), 0);
  }
  // More ids than announced, fewer, and a count past the part table: 0, 14.
  for (int announced : {2, 0 + 5001}) {
    const auto c = create({12}, {{1, 4, 1, 1, 3, 1, 1, 2, 1}}, {2}, announced);
    EXPECT_TRUE(c.parts.empty());
    EXPECT_EQ(c.status, ERR_INVALID_ARGUMENT);
  }
  // Ids past the count announced, each with its range and selection: every record is read
  // (the stream stays in step) and none is kept.
  const std::vector<int> r9 = {1, 4, 1, 1, 3, 1, 1, 2, 1};
  const auto longer = create({12, 12, 12}, {r9, r9, r9}, {2, 2, 2}, 2);
  EXPECT_TRUE(longer.parts.empty());
  EXPECT_EQ(longer.status, ERR_INVALID_ARGUMENT);
  const auto short_range = create({12}, {{1, 4, 1}}, {2});
  EXPECT_EQ(short_range.status, ERR_INVALID_ARGUMENT);
  // Ranges the block cannot give, and a selection past 2, fail the part before it is made.
  for (const std::vector<int>& r :
       {std::vector<int>{1, 5, 1, 1, 3, 1, 1, 2, 1}, std::vector<int>{1, 4, 0, 1, 3, 1, 1, 2, 1},
        std::vector<int>{3, 2, 1, 1, 3, 1, 1, 2, 1}, std::vector<int>{INT_MIN, 4, 1, 1, 3, 1, 1, 2, INT_MIN}}) {
    const auto c = create({12}, {r}, {2});
    EXPECT_EQ(c.status, ERR_BAD_PART);
    EXPECT_EQ(part_count, 0);
  }
  EXPECT_EQ(create({12}, {{1, 4, 1, 1, 3, 1, 1, 2, 1}}, {3}).status, ERR_BAD_PART);
  // An id the library does not list.
  EXPECT_EQ(create({77}).status, ERR_BAD_PART);
  // A part table that is full: the line, and the part is not made.
  for (int s = 0; s < MAXPART; ++s) ASSERT_EQ(parts_alloc(s), 1);
  part_count = MAXPART;
  const auto full = create({11});
  EXPECT_TRUE(full.parts.empty());
  EXPECT_EQ(full.status, ERR_BAD_PART);
  EXPECT_NE(out_.find("TRYING TO EXCEEDED MAXPART (5000)\n"), std::string::npos);
}

TEST_F(UserdParts, BlocksBySubRangeAndSelection) {
  ASSERT_EQ(load(geometry_model()), 0);
  const auto whole = create({12}, {{1, 4, 1, 1, 3, 1, 1, 2, 1}}, {2});
  ASSERT_EQ(whole.status, 0) << out_;
  const PART& b = part(12);
  EXPECT_EQ(b.nnode, 24);
  EXPECT_EQ(b.cell_type, HEXA8);
  EXPECT_TRUE(b.fnode_map.empty());
  EXPECT_EQ(b.from_block, 1u);
  EXPECT_EQ(b.file_lab_num, 12u);
  EXPECT_EQ(b.file_seq_num, 2u);
  EXPECT_FLOAT_EQ((*b.coords)[2][24], 1.0f);
  // i 1..9 step 4 takes planes 0, 4, 8; 1..10 step 4 takes 0, 4, 8 and 9.
  struct Sub {
    int imax;
    std::vector<float> x;
  };
  for (const Sub& s : {Sub{9, {0, 4, 8}}, Sub{10, {0, 4, 8, 9}}}) {
    const auto c = create({14}, {{1, s.imax, 4, 1, 1, 1, 1, 1, 1}}, {2});
    ASSERT_EQ(c.status, 0) << out_;
    const PART& line = part(c.parts[0]);
    ASSERT_EQ(line.nnode, static_cast<int>(s.x.size()));
    EXPECT_EQ(line.cell_type, BAR2);
    for (size_t n = 0; n < s.x.size(); ++n) EXPECT_EQ((*line.coords)[0][n + 1], s.x[n]);
    EXPECT_EQ(line.fnode_map.back(), static_cast<int>(s.x.back()) + 1);
  }
  // The blanked corner node: selection 1 drops it, 0 keeps only it, 2 keeps all.
  struct Sel {
    int select;
    int corner_id, other_id;
  };
  for (const Sel& s : {Sel{1, -1, 2}, Sel{0, 1, -1}, Sel{2, 1, 2}}) {
    const auto c = create({13}, {{1, 5, 1, 1, 5, 1, 1, 1, 1}}, {s.select});
    ASSERT_EQ(c.status, 0) << out_;
    const PART& ib = part(c.parts[0]);
    EXPECT_EQ(ib.cell_type, QUAD4);
    EXPECT_EQ(ib.iblank_select, s.select);
    EXPECT_EQ(ib.nodeid[1], s.corner_id) << s.select;
    EXPECT_EQ(ib.nodeid[2], s.other_id) << s.select;
  }
}

TEST_F(UserdParts, StopAndRebuildByUpdateStructParts) {
  ASSERT_EQ(load(geometry_model()), 0);
  ASSERT_EQ(create({11}).status, 0);
  ASSERT_EQ(create({12}, {{1, 4, 1, 1, 3, 1, 1, 2, 1}}, {2}).status, 0);
  calls();
  capture();
  stop_userd_parts();
  release();
  EXPECT_EQ(calls(), (std::vector<std::string>{"USERD_stop_part_building"}));
  EXPECT_EQ(global_coords_loaded, 0);
  EXPECT_TRUE(temp_arrays.gcoord.empty());
  // The rebuild takes the new ranges in place, under the part's number; the library's
  // step is left alone, and a listed unstructured part is passed over with a warning.
  const int imin[2] = {0, 0}, imax[2] = {3, 3}, istep[2] = {2, 1}, jmin[2] = {0, 0}, jmax[2] = {2, 2},
            jstep[2] = {1, 1}, kmin[2] = {0, 0}, kmax[2] = {0, 0}, kstep[2] = {1, 1};
  const int numbers[2] = {12, 11};
  capture();
  const int r =
      update_userd_structured_conn_by_parts(2, numbers, imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep);
  release();
  EXPECT_EQ(r, 0) << out_;
  EXPECT_NE(out_.find("part 11 is not a block part"), std::string::npos);
  EXPECT_EQ(part(12).nnode, 3 * 3);
  EXPECT_EQ(part(12).cell_type, QUAD4);
  for (const auto& l : calls()) EXPECT_EQ(l.rfind("USERD_set_time_step", 0), std::string::npos) << l;
  // A rebuild whose ranges do not fit leaves the part as it was.
  const int bad_max[1] = {7};
  capture();
  EXPECT_NE(
      update_userd_structured_conn_by_parts(1, numbers, imin, bad_max, istep, jmin, jmax, jstep, kmin, kmax, kstep), 0);
  release();
  EXPECT_EQ(part(12).nnode, 9);
}

// A reader written in C against the header alone, built in a folder of its own as a site
// would build it, binds and serves the summary of "read geom".
TEST_F(UserdSummary, ReaderBuiltOutsideTheTreeFromTheHeader) {
  const std::string include = dir_.file("include");
  const std::string lib_dir = dir_.file("home/server/user_defined/mini");
  const std::string cmd = "mkdir -p " + include + " " + lib_dir +
                          " && cp " VARNIX_SOURCE_DIR "/server/readers/userd/varnix_userd.h " + include +
                          " && cc -std=c99 -Wall -Werror -shared -fPIC -I" + include +
                          " " VARNIX_SOURCE_DIR "/tests/data/userd/minimal_reader.c -o " + lib_dir + "/libuserd.so";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  void* lib = plat_dl_open((lib_dir + "/libuserd.so").c_str());
  ASSERT_NE(lib, nullptr) << plat_dl_error();
  test::reset_all_state();
  bind_userd_library(lib);
  ASSERT_EQ(userd_bind_failed, 0);
  select_data_type(DATA_TYPE_USERD);
  ASSERT_EQ(alloc_init_tsets(geom_tset_ids[0], TSET_DATA), 0);
  EXPECT_EQ(send_files("anything"), 1);
  capture();
  EXPECT_EQ(userd_geometry_summary("", 1), 0);
  release();
  EXPECT_EQ(Part_list, (std::vector<int>{7}));
  EXPECT_EQ(block_cell_type[0], HEXA8);
  EXPECT_EQ(model_extents[5], 1.0f);
  EXPECT_STREQ(Gen_desc[0].data(), "minimal");
}

}  // namespace
}  // namespace varnix
