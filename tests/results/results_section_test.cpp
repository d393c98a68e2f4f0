/*
 * Saves the results section of the archive to a scratch file, restores it into other server states
 * and compares both the bytes and the global tables. The fixture reads a real case file and then
 * fills by hand the records that reading alone does not produce, so that one save covers time
 * sets, variables, section tables, file sets and periodic frames. Further tests damage the saved
 * bytes or make an allocation fail, and check that a refused restore leaves the tables as they
 * were. Since the state is global, a test calls fresh_server() before restoring, or leftovers
 * could pass for restored data.
 */
#include "server/results/results_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/derived/periodic_frames.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/file_sets.h"
#include "server/session/archive.h"
#include "server/session/options.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"
#include "tests/support/section_file.h"

namespace varnix {
namespace {

// Sizes of what comes before and after the time sets when the server has nothing else to keep.
// They are used only in the size check of the empty archive, and change with the layout.
constexpr long kHeaderBytes = 419;
constexpr long kEmptyTailBytes = 92;

// A fresh server as start-up leaves it: the geometry's two time sets.
void fresh_server() {
  test::reset_all_state();
  alloc_init_tsets(geom_tset_ids[0], TSET_DATA);
  alloc_init_tsets(geom_tset_ids[1], TSET_DATA);
}

// Returns the whole file as bytes, so that two saves can be compared and damaged copies made from
// a good one.
std::vector<unsigned char> save(test::SectionFile& sf) {
  EXPECT_EQ(results_data(sf.f, BACKUP_SAVE), 1);
  return sf.bytes();
}

// Puts the bytes into a file of its own, so the caller's copy can be restored repeatedly. The
// result is 1 for success and -1 for a refused section.
int restore(const std::vector<unsigned char>& bytes) {
  test::SectionFile sf;
  sf.replace(bytes);
  return results_data(sf.f, BACKUP_RESTORE);
}

// Slots count from 1 and may be empty, hence the null check; -1 means that no variable has the
// name.
int var_named(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (const FVAR* f = var_entry(v); f != nullptr && std::strcmp(f->name, name) == 0) return v;
  return -1;
}

// A multi-step case with two time sets, a file set of three steps in one file, a
// per-step constant, a complex scalar (whose companions live on a composed time set),
// "Analysis_Time", section tables with undefined-value and partial counts, an undefined
// variable slot, and periodic frames with instance lists.
class ResultsSection : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_server();
    // The case is read below by its bare file name, so the directory has to be in place first.
    std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
    data_type = 10;
    dir.put("t.case",
            "FORMAT\ntype: varnix\n"
            "GEOMETRY\nmodel: 1 2 geo*.geo\n"
            "VARIABLE\n"
            "constant per case: 2 flow 1.5 2.5\n3.5\n"
            "scalar per node: 1 temp temp**.res\n"
            "vector per node: 2 1 velocity vel.res\n"
            "complex scalar per node: 2 disp disp_re.res disp_im.res 50.0\n"
            "TIME\ntime set: 1 first\nnumber of steps: 2\nfilename start number: 1\nfilename increment: 2\n"
            "time values: 0.0 1.0\n"
            "time set: 2 second\nnumber of steps: 3\nfilename numbers: 10 20 30\ntime values: 0.5 1.5 2.5\n"
            "FILE\nfile set: 1\nfilename index: 1\nnumber of steps: 3\n"
            "file set: 2\nfilename index: 1\nnumber of steps: 1\nfilename index: 3\nnumber of steps: 1\n");
    // Wraps n steps in the begin and end markers of a file that holds several steps.
    auto steps = [](const std::string& what, int n) {
      std::string text;
      for (int s = 0; s < n; ++s)
        text +=
            "BEGIN TIME STEP # " + std::to_string(s) + "\n" + what + " step " + std::to_string(s) + "\nEND TIME STEP\n";
      return text;
    };
    // Time set 1 has two steps, starting at 1 with increment 2, so the wildcards stand for 1 and
    // 3; the two asterisks of temp** give two digits, 01 and 03.
    for (const char* f : {"geo1.geo", "geo3.geo"}) dir.put(f, steps("geometry", 1));
    for (const char* f : {"temp01.res", "temp03.res", "disp_re.res", "disp_im.res"}) dir.put(f, "desc\n1.0\n");
    // File set 1 puts all three steps of time set 2 into this single file.
    dir.put("vel.res", steps("velocity", 3));
    ::testing::internal::CaptureStdout();
    const int read = readvarnix_casefile("t.case");
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(read, 1);
    set_active_time_backside(0.75f);
    active_sim_time = 0.75f;

    // A set composed for computed variables.
    ASSERT_EQ(alloc_init_tsets(3, TSET_COMPOSED), 0);
    tset_of(3)->nsteps = 2;
    ASSERT_EQ(alloc_sim_times(3, 2), 0);
    // Section tables on the temperature's file record.
    const int temp = var_named("temp");
    ASSERT_GT(temp, 0);
    FVIN& r = *Vars[static_cast<size_t>(temp)]->modl.r;
    // The flag word also carries a number from bit 3 upwards: 5 is stored as 40 and read back
    // later by shifting right 3 and masking.
    r.vf_flags |= VF_SECTIONS_BUILT | VF_PARTIALS | VF_UNDEF_SECTIONS | (5u << 3);
    r.vf_nparts = 2;
    r.vf_lparts.assign(2, VF_LPART{});
    r.vf_lparts[0].lpart = 7;
    r.vf_lparts[0].found = 1;
    // The tables are indexed by element type, then by step. Row 3 is filled here for the two steps
    // of the temperature, and row 13 for the partial counts.
    ASSERT_EQ(calloc_long_etyp_by_nsteps(&r.vf_lparts[0].deloff, 3, 2), 0);
    r.vf_lparts[0].deloff[3] = {120, 4400};
    ASSERT_EQ(calloc_int_etyp_by_nsteps(&r.vf_lparts[0].any_fundef, 3, 2), 0);
    ASSERT_EQ(calloc_float_etyp_by_nsteps(&r.vf_lparts[0].fundef_val, 3, 2), 0);
    r.vf_lparts[0].any_fundef[3] = {1, 0};
    r.vf_lparts[0].fundef_val[3] = {-9.5f, 0.0f};
    ASSERT_EQ(calloc_int_etyp_by_nsteps(&r.vf_lparts[0].n_partials, 13, 2), 0);
    r.vf_lparts[0].n_partials[13] = {4, 6};
    r.vf_lparts[1].lpart = 8;  // a record without offsets
    r.vf_begoff.assign({0, 96});
    // The time constant keeps its list flag; its values are never archived.
    const int at = var_named("Analysis_Time");
    ASSERT_GT(at, 0);
    FVIN& a = *Vars[static_cast<size_t>(at)]->modl.r;
    a.vf_flags |= VF_HAS_LIST;
    // The list really exists at the time of the save, so its absence after the restore shows that
    // the save left it out.
    ASSERT_EQ(alloc_transient_const_lis(&a), 0);
    // A slot that is taken but holds no defined variable.
    undefined = vars_new_slot(0, 0);
    ASSERT_GT(undefined, 0);
    Vars[static_cast<size_t>(undefined)]->defined = 0;
    // The file set's steps know their offsets.
    OTFSET& fs = *T1file.set[1];
    ASSERT_EQ(fs.ntsteps, 3);
    for (int i = 0; i < 3; ++i)
      for (size_t k = 0; k < fs.tsteps[static_cast<size_t>(i)].modl_begoff.size(); ++k)
        fs.tsteps[static_cast<size_t>(i)].modl_begoff[k] = 1000 * (i + 1) + static_cast<long>(k);
    begoff_max_var[1] = 2;  // measured variables exist; this set is the model's only
    // Frames 1 and 2: the second with two source parts of two copies each.
    periodic_frames.assign(3, periodic_frame{});
    periodic_frames[1].kind = -1;
    periodic_frame& pf = periodic_frames[2];
    pf.kind = 1;
    pf.instance_count = 2;
    pf.rotation_step = 0.25;
    pf.axes[2] = {0.0, 0.0, 1.0};
    pf.source_count = 2;
    pf.source_parts[0] = 11;
    pf.source_parts[1] = 12;
    pf.list_capacity = 2;
    // One list per source part, each with one entry per copy: 21 and 22 belong to part 11, 23 and
    // 24 to part 12.
    pf.instance_lists = {{21, 22}, {23, 24}};
    pf.reserved = 77;
  }

  test::TempDir dir;
  int undefined = -1;
};

TEST_F(ResultsSection, AFreshServerRestoresEqualTablesAndSavesTheSameBytes) {
  test::SectionFile first;
  const std::vector<unsigned char> saved = save(first);
  const int temp = var_named("temp"), flow = var_named("flow"), at = var_named("Analysis_Time");
  const int numvars = Vsum.numvars;

  fresh_server();
  ASSERT_EQ(restore(saved), 1);
  test::SectionFile second;
  // Equal bytes show that whatever was written came back, but a field the save forgets would go
  // unnoticed. The checks on single values below cover that.
  EXPECT_EQ(save(second), saved);

  // The tables as they were.
  EXPECT_EQ(Vsum.numvars, numvars);
  EXPECT_STREQ(model_geom_pattern, "geo*.geo");
  EXPECT_EQ(active_sim_time, 0.75f);
  const TSET* two = tset_of(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->nsteps, 3);
  EXPECT_EQ(two->sim_times[2], 2.5f);
  EXPECT_EQ(two->fname_nums[1], 20);
  EXPECT_STREQ(two->label, "second");
  // The composed set is not archived.
  EXPECT_EQ(tset_of(3), nullptr);
  // The highest id still counts the composed set 3, so an id up to max_id need not have a set.
  EXPECT_EQ(Tym.max_id, 3);
  const FLIS* lis = Vars[static_cast<size_t>(flow)]->modl.r->vc_lis.get();
  ASSERT_NE(lis, nullptr);
  // flow lies on time set 2, so it has one value for each of three steps, the last taken from the
  // continuation line.
  EXPECT_EQ(lis->n, 3);
  EXPECT_EQ(lis->a[2], 3.5f);
  EXPECT_EQ(Vars[static_cast<size_t>(at)]->modl.r->vc_lis, nullptr);  // its list was not archived
  const FVIN& r = *Vars[static_cast<size_t>(temp)]->modl.r;
  EXPECT_EQ(r.vf_nparts, 2);
  EXPECT_EQ(r.vf_lparts[0].deloff[3][1], 4400);
  EXPECT_EQ(r.vf_lparts[0].fundef_val[3][0], -9.5f);
  EXPECT_EQ(r.vf_lparts[0].n_partials[13][1], 6);
  // A record saved without offsets must come back with an empty table, not one filled with zeros.
  EXPECT_TRUE(r.vf_lparts[1].deloff.empty());
  EXPECT_EQ((r.vf_flags >> 3) & 0xFFFFFu, 5u);
  EXPECT_EQ(Vars[static_cast<size_t>(undefined)]->defined, 0u);
  // Every step of the file set has its offsets back; the measured side had none.
  const OTFSET& fs = *T1file.set[1];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fs.tsteps[static_cast<size_t>(i)].modl_begoff[1], 1000 * (i + 1) + 1) << i;
    EXPECT_TRUE(fs.tsteps[static_cast<size_t>(i)].meas_begoff.empty()) << i;
  }
  ASSERT_EQ(periodic_frames.size(), 3u);
  EXPECT_EQ(periodic_frames[2].instance_lists[1][0], 23);
  EXPECT_EQ(periodic_frames[2].rotation_step, 0.25);
  // The summary starts with no active lists; they are rebuilt from the flags.
  EXPECT_EQ(Vsum.numlissca, 0);
  EXPECT_GT(Vsum.maxvars, Vsum.numvars);
}

TEST_F(ResultsSection, AFrameImageIsItsFixedLayoutWithThePointerWordsZero) {
  periodic_frame_image img;
  periodic_frame_to_image(periodic_frames[2], &img);
  EXPECT_EQ(img.value_at(4), 2);
  EXPECT_EQ(img.value_at(36), 77);
  EXPECT_EQ(img.value_at<double>(40), 0.25);
  EXPECT_EQ(img.value_at<double>(160), 1.0);  // third axis, z
  EXPECT_EQ(img.value_at(168), 2);
  EXPECT_EQ(img.value_at(176), 12);
  EXPECT_EQ(img.value_at(20172), 2);
  // An address stored here would differ from run to run, and equal states would no longer save
  // equal bytes.
  for (size_t off = 20176; off < PERIODIC_FRAME_IMAGE_BYTES; off += 4) ASSERT_EQ(img.value_at(off), 0) << off;
}

TEST_F(ResultsSection, ADamagedSectionIsRefusedAndChangesNothing) {
  test::SectionFile sf;
  const std::vector<unsigned char> good = save(sf);
  // Copied before fresh_server() clears the counters, because they are needed below to find block
  // D in the stream.
  const VSUM saved_vsum = Vsum;
  const int saved_begoff[2] = {begoff_max_var[0], begoff_max_var[1]};
  // Another state in place, which a refused restore must leave alone.
  fresh_server();
  alloc_init_tsets(5, TSET_DATA);
  tset_of(5)->nsteps = 1;
  ASSERT_EQ(alloc_sim_times(5, 1), 0);

  // Overwrites four bytes of a copy in the machine's own byte order; the good stream stays intact
  // for the next case.
  auto with_int = [&](size_t at, int32_t v) {
    std::vector<unsigned char> b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  // kA4 is 263, the offset of the frame count. The time-set id damaged below lies two words
  // further on, at 271.
  constexpr size_t kA4 = 4 + 255 + 4;
  // Block D: the 15 counters as the saving server held them, found in the stream.
  const VSUM& v = saved_vsum;
  // The order has to match the archive's, since these 60 bytes are searched for as one run.
  const int32_t d[15] = {v.numvars,   v.numfilcon, v.numcmpcon, v.numactcon,     v.numfilsca,
                         v.numcmpsca, v.numactsca, v.numfilvec, v.numcmpvec,     v.numactvec,
                         v.numfilten, v.numcmpten, v.numactten, saved_begoff[0], saved_begoff[1]};
  const auto found = std::search(good.begin(), good.end(), reinterpret_cast<const unsigned char*>(d),
                                 reinterpret_cast<const unsigned char*>(d) + sizeof d);
  ASSERT_NE(found, good.end());
  const size_t counters = static_cast<size_t>(found - good.begin());
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"a geometry time-set id of 400", with_int(kA4 + 4 * 2, 400)},
      {"a frame count beyond the table", with_int(kA4, 5000)},
      {"a variable count above the table", with_int(counters, 500)},
      {"cut in the header", std::vector<unsigned char>(good.begin(), good.begin() + 300)},
      {"cut in the frames", std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(counters) - 100)},
      {"cut in the variables",
       std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(counters) + 200)},
      {"cut before the file sets", std::vector<unsigned char>(good.begin(), good.end() - 60)},
  };
  ASSERT_GT(good.size(), counters + 200);
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(restore(c.bytes), -1) << c.what;
    ::testing::internal::GetCapturedStderr();
    // Some of the cuts come late, after much of the section has been read. A restore that filled
    // the global tables while reading would fail here.
    EXPECT_EQ(Vsum.numvars, 0) << c.what;
    EXPECT_TRUE(Vars.empty()) << c.what;
    EXPECT_TRUE(periodic_frames.empty()) << c.what;
    ASSERT_NE(tset_of(5), nullptr) << c.what;
    EXPECT_EQ(tset_of(2), nullptr) << c.what;
    EXPECT_EQ(T1file.set[1], nullptr) << c.what;
  }
}

TEST_F(ResultsSection, AnAllocationThatFailsMidRestoreLeavesTheTablesAsTheyWere) {
  test::SectionFile sf;
  const std::vector<unsigned char> good = save(sf);
  // The three counts make the failure strike at different depths of the restore.
  for (long nth : {1L, 5L, 40L}) {
    fresh_server();
    // Armed after fresh_server(), so that its allocations are not counted, and disarmed right
    // after the restore, before the next round allocates.
    alloc_fail_after(nth);
    ::testing::internal::CaptureStderr();
    const int r = restore(good);
    const std::string err = ::testing::internal::GetCapturedStderr();
    alloc_fail_after(0);
    EXPECT_EQ(r, -1) << nth;
    EXPECT_NE(err.find("results_bkup:"), std::string::npos) << nth << err;
    EXPECT_EQ(Vsum.numvars, 0) << nth;
    EXPECT_EQ(tset_of(2), nullptr) << nth;
    EXPECT_TRUE(periodic_frames.empty()) << nth;
  }
}

TEST_F(ResultsSection, AnOffsetBeyondTheArchiveWordFailsTheSave) {
  // The low 32 bits of this value are all zero, so a save that merely cut it down would store
  // offset 0 without notice.
  T1file.set[1]->tsteps[1].modl_begoff[0] = 1L << 33;
  test::SectionFile sf;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(results_data(sf.f, BACKUP_SAVE), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("does not fit the archive's 32-bit word"), std::string::npos) << err;
}

TEST(ResultsSectionEmpty, AServerWithNothingToKeepWritesTheCountersOnly) {
  fresh_server();
  // Only the geometry's set 1 (one step) is archived.
  test::SectionFile sf;
  const std::vector<unsigned char> b = save(sf);
  // Set 0 takes 4 bytes and set 1 takes 240, so sets is 244 and the whole archive 419 + 244 + 92 =
  // 755 bytes.
  const long sets = 4 + (4 + 132 + 16 + 80 + 4 + 4);  // set 0 flag; set 1 with its one time
  EXPECT_EQ(static_cast<long>(b.size()), kHeaderBytes + sets + kEmptyTailBytes);
  float version = 0.0f;
  std::memcpy(&version, b.data(), 4);
  EXPECT_EQ(version, 8.0f);

  // Restored into a server that has variables and file sets, it leaves them alone.
  ASSERT_EQ(alloc_vars_related_ptrs(3), 1);
  ASSERT_GE(vars_new_slot(0, 0), 1);
  ASSERT_EQ(alloc_init_t1file_set(4, 1), 0);
  const size_t slots = Vars.size();
  ASSERT_EQ(restore(b), 1);
  EXPECT_EQ(Vars.size(), slots);
  EXPECT_NE(Vars[1], nullptr);
  EXPECT_NE(T1file.set[4], nullptr);
  // The summary is replaced even though the tables are kept, so maxvars reads 0 while Vars still
  // has its slots.
  EXPECT_EQ(Vsum.maxvars, 0);
}

TEST(ResultsSectionEmpty, AnUnknownModeNeitherReadsNorWrites) {
  fresh_server();
  test::SectionFile sf;
  // A mode that is neither save nor restore counts as success and leaves the file empty.
  EXPECT_EQ(results_data(sf.f, 1), 1);
  EXPECT_EQ(sf.size(), 0);
}

}  // namespace
}  // namespace varnix
