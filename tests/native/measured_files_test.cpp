// The measured geometry files: the kind detection, the header, id and coordinate readers
// in ASCII (fixed columns), C binary in both byte orders and Fortran binary, and what
// they refuse.
#include "server/native/measured_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/native/case_file.h"
#include "server/native/data_paths.h"
#include "server/store/part_arrays.h"
#include "server/store/scratch_pool.h"
#include "tests/native/measured_fixture.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

using test::FileForm;
using test::MeasuredFileOptions;
using test::Particle;

class MeasuredFiles : public test::MeasuredCase {
 protected:
  void SetUp() override {
    MeasuredCase::SetUp();
    std::snprintf(meas_geom_pattern, sizeof meas_geom_pattern, "%s", "m0.mgeo");
  }

  // The ids, the coordinates through scratch (mode 1) and the coordinates straight into a
  // part (mode 0) of the file of step 0, each from a fresh header read.
  struct Read {
    int status = 0;
    std::vector<Particle> by_ids_and_scratch;
    std::vector<Particle> in_part;
  };
  Read read_all() {
    Read out;
    std::FILE* f = nullptr;
    char label[MEAS_LABEL_CAP];
    int n = -1;
    out.status = read_meas_headers(0, 1, &f, 0, label, &n);
    std::vector<int> ids(static_cast<size_t>(n > 0 ? n : 1));
    if (out.status == 0) out.status = read_meas_node_ids(f, n, ids.data());
    close_meas_file(f);
    if (out.status != 0) return out;
    std::vector<float> xyz(static_cast<size_t>(3 * n + 1));
    out.status = read_meas_headers(0, 1, &f, 0, label, &n);
    if (out.status == 0) out.status = read_meas_coords(f, 1, 0, n, xyz.data());
    close_meas_file(f);
    for (int i = 0; i < n; ++i)
      out.by_ids_and_scratch.push_back({ids[static_cast<size_t>(i)], xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
    const int slot = test::make_test_part(40 + part_count, {});
    PART& p = *Parts[static_cast<size_t>(slot)];
    p.nnode = n;
    inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1);
    inpart_alloc(slot, NODEID, 0, n + 1, 0, 1);
    if (out.status == 0) out.status = read_meas_headers(1, 1, &f, 0, label, &n);
    if (out.status == 0) out.status = temp_array_alloc(T_SCAL, 3 * n + 1, 0, 0) < 0 ? -1 : 0;
    if (out.status == 0) out.status = read_meas_coords(f, 0, slot, n, temp_arrays.scal.data());
    close_meas_file(f);
    for (int i = 1; i <= p.nnode; ++i)
      out.in_part.push_back({p.nodeid[static_cast<size_t>(i)], (*p.coords)[0][static_cast<size_t>(i)],
                             (*p.coords)[1][static_cast<size_t>(i)], (*p.coords)[2][static_cast<size_t>(i)]});
    return out;
  }
};

const std::vector<Particle> kParticles = {
    {17, 1.5f, -2.25f, 3.0f}, {4, 0.0f, 1e-3f, -7.5f}, {123456, 4.0f, 5.0f, 6.0f}};

struct FormCase {
  const char* name;
  FileForm form;
  MeasuredFileOptions options;
  int swap;
  int kind;
};

TEST_F(MeasuredFiles, EveryFormGivesTheSameParticles) {
  const FormCase cases[] = {
      {"ascii", FileForm::Ascii, {}, 0, ASCII_FILE},
      {"ascii blank padded, CR LF", FileForm::Ascii, {"   ", true, "particle coordinates", false, true}, 0, ASCII_FILE},
      {"ascii last line without its end", FileForm::Ascii, {"", false}, 0, ASCII_FILE},
      {"ascii CR LF, last line without its end",
       FileForm::Ascii,
       {"", false, "particle coordinates", false, true},
       0,
       ASCII_FILE},
      {"ascii label with a third word", FileForm::Ascii, {"", true, "particle coordinates of run 3"}, 0, ASCII_FILE},
      {"C binary", FileForm::CBinary, {}, 0, CBIN},
      {"C binary, other byte order, swapbytes", FileForm::CBinary, {"", true, "particle coordinates", true}, 1, CBIN},
      {"Fortran binary", FileForm::FortranBinary, {}, 0, FORTRANBIN},
      {"Fortran binary, other byte order",
       FileForm::FortranBinary,
       {"", true, "particle coordinates", true},
       1,
       FORTRANBIN},
  };
  // With node ids in the model the binary ids record is read into the part (mode 0) and
  // stepped over by the scratch reads.
  set_node_id_mode(IDS_GIVEN, 0);
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.put("m0.mgeo", test::measured_geometry(c.form, kParticles, c.options));
    swap_bytes = c.swap;
    ASSERT_EQ(determine_file_format(meas_geom_pattern), 0);
    EXPECT_EQ(Meas_BinC, c.kind);
    const Read r = read_all();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.by_ids_and_scratch, kParticles);
    EXPECT_EQ(r.in_part, kParticles);
    EXPECT_STREQ(description_strings[NUM_DESC_STRINGS - 1], "measured particles");
  }
}

TEST_F(MeasuredFiles, AFileOfNoParticlesReadsItsHeaderAndCount) {
  for (FileForm form : {FileForm::Ascii, FileForm::CBinary, FileForm::FortranBinary}) {
    dir.put("m0.mgeo", test::measured_geometry(form, {}));
    ASSERT_EQ(determine_file_format(meas_geom_pattern), 0);
    const Read r = read_all();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.by_ids_and_scratch.empty());
    EXPECT_TRUE(r.in_part.empty());
  }
}

TEST_F(MeasuredFiles, TheKindRecordMustSayExactlyCBinaryOrFortranBinary) {
  struct Kind {
    std::string first_record;
    bool fortran_frame;
    int kind;
  } const kinds[] = {
      {"C Binary", false, CBIN},
      {"C  Binary extra words", false, CBIN},
      {"C binary", false, ASCII_FILE},
      {"c Binary", false, ASCII_FILE},
      {"Fortran Binary", true, FORTRANBIN},
      {"Fortran binary", true, ASCII_FILE},
      {"FORTRAN Binary", true, ASCII_FILE},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.first_record);
    test::FixtureWriter w(k.fortran_frame ? FileForm::FortranBinary : FileForm::CBinary);
    w.string80(k.first_record).string80("d").string80("particle coordinates").ints({0});
    dir.put("m0.mgeo", w.bytes());
    ASSERT_EQ(determine_file_format(meas_geom_pattern), 0);
    EXPECT_EQ(Meas_BinC, k.kind);
  }
  // A binary file taken as ASCII shows as a label that is not "particle coordinates".
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_all().status, ERR_READ);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Reading invalid 'particle coordinates' label"),
            std::string::npos);
  std::remove(dir.file("m0.mgeo").c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(determine_file_format(meas_geom_pattern), 2);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("File: " + dir.file("m0.mgeo")), std::string::npos);
}

TEST_F(MeasuredFiles, BadLabelsAndCountsAreRefusedBeforeAnythingIsSized) {
  struct Bad {
    const char* name;
    FileForm form;
    std::string bytes;
    const char* message;
  };
  std::string ascii_count = test::measured_geometry(FileForm::Ascii, kParticles);
  ascii_count.replace(ascii_count.find("       3"), 8, "      50");
  std::string negative = test::measured_geometry(FileForm::Ascii, kParticles);
  negative.replace(negative.find("       3"), 8, "      -3");
  test::FixtureWriter huge(FileForm::CBinary);
  huge.string80("C Binary").string80("d").string80("particle coordinates").ints({1000000000}).ints({1, 2, 3});
  const std::string fortran = test::measured_geometry(FileForm::FortranBinary, kParticles);
  const Bad cases[] = {
      {"plural label", FileForm::Ascii,
       test::measured_geometry(FileForm::Ascii, kParticles, {"", true, "particles coordinates"}),
       "Reading invalid 'particle coordinates' label"},
      {"binary label", FileForm::CBinary,
       test::measured_geometry(FileForm::CBinary, kParticles, {"", true, "particle coords"}),
       "Reading invalid 'particle coordinates' label"},
      {"ascii count beyond its lines", FileForm::Ascii, ascii_count, "Invalid # of measured/particle coordinates (50)"},
      {"negative count", FileForm::Ascii, negative, "Invalid # of measured/particle coordinates (-3)"},
      {"binary count beyond the file", FileForm::CBinary, huge.bytes(),
       "Invalid # of measured/particle coordinates (1000000000)"},
      {"fortran file cut in its last record", FileForm::FortranBinary, fortran.substr(0, fortran.size() - 4),
       "Invalid # of measured/particle coordinates (3)"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    dir.put("m0.mgeo", b.bytes);
    Meas_BinC = test::binc_of(b.form);
    ::testing::internal::CaptureStderr();
    std::FILE* f = nullptr;
    char label[MEAS_LABEL_CAP];
    int n = -7;
    EXPECT_EQ(read_meas_headers(0, 1, &f, 0, label, &n), ERR_READ);
    close_meas_file(f);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(b.message), std::string::npos);
    EXPECT_EQ(n, -7) << "no count is stored";
    error_state = 0;
  }
}

TEST_F(MeasuredFiles, AnAsciiBlockShorterThanItsFirstLineMeasuresIsAFailedRead) {
  // The first particle line is padded, the others are not: the block the padding makes
  // does not fit the file.
  std::string s = test::measured_geometry(FileForm::Ascii, kParticles);
  const size_t first_end = s.find('\n', s.find("      17"));
  s.insert(first_end, "      ");
  dir.put("m0.mgeo", s);
  Meas_BinC = ASCII_FILE;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_all().status, ERR_READ);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Reading particle coordinate node ids"), std::string::npos);
}

}  // namespace
}  // namespace varnix
