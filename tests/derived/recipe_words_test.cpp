// The recipe words of each derived-part kind: every named field lands on its word of the
// 77-word image, and unpacking then packing a recipe gives back its image word for word.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "server/derived/clip_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/developed_surfaces.h"
#include "server/derived/elevated_surfaces.h"
#include "server/derived/extract_parts.h"
#include "server/derived/iso_parts.h"
#include "server/derived/realtime.h"
#include "server/derived/subset_parts.h"
#include "server/store/boundary_parts.h"

namespace varnix {
namespace {

// Image words of the recipe record.
constexpr int IPARAM = 4, FPARAM = 14, POINTS = 21, COEFS = 30, PROFILE_R = 40, PROFILE_Z = 50, MATRIX = 60;

// Reads one word of the packed image as raw bits, so integer and float fields can be compared in
// the same way. The index counts 4-byte words from the start of the image and must stay within 0
// to 76: w = 17 (FPARAM + 3) copies bytes 68 to 71. The copy goes through memcpy because reading
// the byte array through a uint32_t pointer would break the aliasing rules.
uint32_t word(const created_part_recipe& r, int w) {
  const created_part_recipe_image img = created_part_recipe_to_image(r);
  uint32_t x = 0;
  std::memcpy(&x, img.bytes + 4 * w, 4);
  return x;
}
// Gives the bit pattern of a float, not its converted value: 7.25f becomes 0x40E80000, where a
// cast would give 7. This is the form word() returns, so float markers are matched bit for bit,
// without tolerance.
uint32_t bits(float f) {
  uint32_t x = 0;
  std::memcpy(&x, &f, 4);
  return x;
}

// A recipe whose every scalar word differs from every other (ints and float bit patterns).
created_part_recipe distinct_words(int kind) {
  created_part_recipe r;
  r.kind = kind;
  r.parent_count = 1;
  // One counter runs through all the fills below, so no value comes back in a later array. The ten
  // integer words take 100 to 109 and the first float word 110.5. With repeated values, a pack
  // that swapped two words could leave the image unchanged and go unnoticed.
  int k = 100;
  for (auto& x : r.iparam) x = k++;
  auto fill = [&](auto& a) {
    // Small integers plus a half are exact in a float, so neighbouring counters cannot round to
    // the same value.
    for (auto& x : a) x = 0.5f + static_cast<float>(k++);
  };
  fill(r.fparam);
  // The elements of a braced list are evaluated left to right, so the two increments have a
  // defined order.
  r.reserved = {k++, k++};
  fill(r.points);
  fill(r.coefs);
  fill(r.profile_r);
  fill(r.profile_z);
  fill(r.matrix);
  return r;
}

// One row per recipe kind. The name serves the failure message and the kind is stored in the
// record before its image is taken.
struct Kind {
  const char* name;
  int kind;
  std::function<void(created_part_recipe*)> round_trip;  // unpack, then pack into the same record
};

// Compares the images taken before and after a round trip through the named struct. Packing goes
// back into the same record, so a word that pack leaves alone keeps its old value and passes here;
// the next test covers that case by packing into a fresh record.
TEST(RecipeWords, UnpackThenPackKeepsEveryWordOfTheImage) {
  const Kind kinds[] = {
      {"isosurface", part_type_code::ISOSURFACE,
       [](created_part_recipe* r) { pack_iso_surface(unpack_iso_surface(*r), r); }},
      {"iso volume", part_type_code::ISO_VOLUME,
       [](created_part_recipe* r) { pack_iso_volume(unpack_iso_volume(*r), r); }},
      {"elevated surface", part_type_code::ELEVATED_SURFACE,
       [](created_part_recipe* r) { pack_elevated_surface(unpack_elevated_surface(*r), r); }},
      {"developed surface", part_type_code::DEVELOPED_SURFACE,
       [](created_part_recipe* r) { pack_developed_surface(unpack_developed_surface(*r), r); }},
      {"clip surface", part_type_code::CLIP_CONE,
       [](created_part_recipe* r) { pack_clip_surface(unpack_clip_surface(*r), r); }},
      {"severed part", part_type_code::SEVERED, [](created_part_recipe* r) { pack_severed(unpack_severed(*r), r); }},
      {"ijk sweep", part_type_code::IJK_SWEEP, [](created_part_recipe* r) { pack_ijk_sweep(unpack_ijk_sweep(*r), r); }},
      {"extract", part_type_code::EXTRACT, [](created_part_recipe* r) { pack_extract(unpack_extract(*r), r); }},
      {"subset", part_type_code::SUBSET, [](created_part_recipe* r) { pack_subset(unpack_subset(*r), r); }},
      {"iblank boundary", BND_PART_TYPE,
       [](created_part_recipe* r) { pack_bnd_iblanked(unpack_bnd_iblanked(r->iparam), r->iparam); }},
  };
  for (const Kind& k : kinds) {
    created_part_recipe r = distinct_words(k.kind);
    // A developed surface keeps iparam 5-6 and fparam 2-4 at 0, as its build writes them.
    if (k.kind == part_type_code::DEVELOPED_SURFACE) {
      // Cleared before the reference image is taken, so both images are compared with zeros here.
      // These are image words 9 and 10, and 16 to 18 for fparam.
      r.iparam[5] = r.iparam[6] = 0;
      r.fparam[2] = r.fparam[3] = r.fparam[4] = 0.0f;
    }
    // Must come before the round trip, which overwrites r in place.
    const created_part_recipe_image before = created_part_recipe_to_image(r);
    k.round_trip(&r);
    const created_part_recipe_image after = created_part_recipe_to_image(r);
    // Going word by word lets a failure name the word that moved, and EXPECT carries on to show
    // the others. The words that the kind has no field for are compared too, so a pack must not
    // disturb them.
    for (int w = 0; w < 77; ++w)
      EXPECT_EQ(std::memcmp(before.bytes + 4 * w, after.bytes + 4 * w, 4), 0) << k.name << ", word " << w;
  }
}

TEST(RecipeWords, EachNamedFieldLandsOnItsWord) {
  // The marker is held as raw bits so that one table serves both integer and float fields.
  struct Field {
    const char* name;
    std::function<void(created_part_recipe*)> pack;  // packs one field set to a marker
    int word;
    uint32_t marker;
  };
  // The lambdas that use f need [=], since a const float is not a constant expression and has to
  // be captured; the integer rows use literals and capture nothing.
  const float f = 7.25f;
  const Field fields[] = {
      {"iso source",
       [](created_part_recipe* r) {
         IsoRecipe s;
         s.source = 41;
         pack_iso_surface(s, r);
       },
       IPARAM + 0, 41},
      {"iso variable",
       [](created_part_recipe* r) {
         IsoRecipe s;
         s.variable = 42;
         pack_iso_surface(s, r);
       },
       IPARAM + 1, 42},
      {"iso csys",
       [](created_part_recipe* r) {
         IsoRecipe s;
         s.csys = 43;
         pack_iso_surface(s, r);
       },
       IPARAM + 2, 43},
      {"iso w2",
       [=](created_part_recipe* r) {
         IsoRecipe s;
         s.w[2] = f;
         pack_iso_surface(s, r);
       },
       FPARAM + 2, bits(f)},
      {"iso value",
       [=](created_part_recipe* r) {
         IsoRecipe s;
         // The values follow the three w components: values[0] is word 17 and values[1], tested
         // with the iso volume, is word 18.
         s.values[0] = f;
         pack_iso_surface(s, r);
       },
       FPARAM + 3, bits(f)},
      {"iso frame 15",
       [=](created_part_recipe* r) {
         IsoRecipe s;
         s.frame[15] = f;
         pack_iso_surface(s, r);
       },
       MATRIX + 15, bits(f)},
      {"volume cut option",
       [](created_part_recipe* r) {
         IsoRecipe s;
         s.cut_option = 5;
         pack_iso_volume(s, r);
       },
       IPARAM + 3, 5},
      {"volume kind",
       [](created_part_recipe* r) {
         IsoRecipe s;
         s.volume_kind = 14;
         pack_iso_volume(s, r);
       },
       IPARAM + 4, 14},
      {"volume second value",
       [=](created_part_recipe* r) {
         IsoRecipe s;
         s.values[1] = f;
         pack_iso_volume(s, r);
       },
       FPARAM + 4, bits(f)},
      {"elevated wall option",
       [](created_part_recipe* r) {
         ElevatedRecipe e;
         // The same word holds the cut option of an iso volume, so the meaning of iparam[3]
         // depends on the recipe's kind.
         e.wall_option = 3;
         pack_elevated_surface(e, r);
       },
       IPARAM + 3, 3},
      {"elevated scale",
       [=](created_part_recipe* r) {
         ElevatedRecipe e;
         e.scale = f;
         pack_elevated_surface(e, r);
       },
       FPARAM + 3, bits(f)},
      {"elevated offset",
       [=](created_part_recipe* r) {
         ElevatedRecipe e;
         e.offset = f;
         pack_elevated_surface(e, r);
       },
       FPARAM + 4, bits(f)},
      {"developed projection",
       [](created_part_recipe* r) {
         DevelopedRecipe d;
         d.projection_word = 3;
         pack_developed_surface(d, r);
       },
       IPARAM + 0, 3},
      {"developed a-line",
       [](created_part_recipe* r) {
         DevelopedRecipe d;
         d.aline = 9;
         pack_developed_surface(d, r);
       },
       IPARAM + 1, 9},
      {"developed z minimum",
       [](created_part_recipe* r) {
         DevelopedRecipe d;
         // A negative marker checks that the sign survives: -4 is expected as 0xFFFFFFFC.
         d.minima[2] = -4;
         pack_developed_surface(d, r);
       },
       IPARAM + 4, static_cast<uint32_t>(-4)},
      {"developed y factor",
       [=](created_part_recipe* r) {
         DevelopedRecipe d;
         d.yfactor = f;
         pack_developed_surface(d, r);
       },
       FPARAM + 1, bits(f)},
      {"developed seam z",
       [=](created_part_recipe* r) {
         DevelopedRecipe d;
         // Word 29, the last one before the coefficients start at 30.
         d.seam[2] = f;
         pack_developed_surface(d, r);
       },
       POINTS + 8, bits(f)},
      {"clip tool",
       [](created_part_recipe* r) {
         ClipSurfaceRecipe c;
         c.tool.tool = 4;
         pack_clip_surface(c, r);
       },
       IPARAM + 0, 4},
      {"clip count b",
       [](created_part_recipe* r) {
         ClipSurfaceRecipe c;
         c.count_b = 6;
         pack_clip_surface(c, r);
       },
       IPARAM + 3, 6},
      {"clip profile count",
       [](created_part_recipe* r) {
         ClipSurfaceRecipe c;
         c.tool.profile_count = 8;
         pack_clip_surface(c, r);
       },
       IPARAM + 5, 8},
      {"clip line part",
       [](created_part_recipe* r) {
         ClipSurfaceRecipe c;
         c.tool.line_part = 12;
         pack_clip_surface(c, r);
       },
       IPARAM + 6, 12},
      {"clip P3 y",
       [=](created_part_recipe* r) {
         ClipSurfaceRecipe c;
         // The points lie as x, y, z triples, so the y of the third is 2 * 3 + 1 = 7.
         c.tool.points[7] = f;
         pack_clip_surface(c, r);
       },
       POINTS + 7, bits(f)},
      {"clip half angle",
       [=](created_part_recipe* r) {
         ClipSurfaceRecipe c;
         c.tool.half_angle = f;
         pack_clip_surface(c, r);
       },
       FPARAM + 1, bits(f)},
      {"clip coefficient 9",
       [=](created_part_recipe* r) {
         ClipSurfaceRecipe c;
         // Word 39, directly before the first profile radius at 40, so an array shifted by one
         // would show at this border.
         c.tool.coefs[9] = f;
         pack_clip_surface(c, r);
       },
       COEFS + 9, bits(f)},
      {"clip profile r 0",
       [=](created_part_recipe* r) {
         ClipSurfaceRecipe c;
         c.tool.profile_r[0] = f;
         pack_clip_surface(c, r);
       },
       PROFILE_R, bits(f)},
      {"clip profile z 9",
       [=](created_part_recipe* r) {
         ClipSurfaceRecipe c;
         c.tool.profile_z[9] = f;
         pack_clip_surface(c, r);
       },
       PROFILE_Z + 9, bits(f)},
      {"sever mode",
       [](created_part_recipe* r) {
         SeveredRecipe s;
         s.mode = 4;
         pack_severed(s, r);
       },
       IPARAM + 1, 4},
      {"sever parent",
       [](created_part_recipe* r) {
         SeveredRecipe s;
         s.parent = 17;
         pack_severed(s, r);
       },
       IPARAM + 2, 17},
      {"sever number",
       [](created_part_recipe* r) {
         SeveredRecipe s;
         s.number = 18;
         pack_severed(s, r);
       },
       IPARAM + 3, 18},
      {"sweep block",
       [](created_part_recipe* r) {
         SweepRecipe s;
         s.block = 2;
         pack_ijk_sweep(s, r);
       },
       IPARAM + 0, 2},
      {"sweep k step",
       [](created_part_recipe* r) {
         SweepRecipe s;
         // The range starts at iparam[1], behind the block number, so range[8] is iparam[9], or
         // image word 13, the last before the floats.
         s.range[8] = 3;
         pack_ijk_sweep(s, r);
       },
       IPARAM + 9, 3},
      {"extract number", [](created_part_recipe* r) { pack_extract({31}, r); }, IPARAM + 0, 31},
      {"subset number", [](created_part_recipe* r) { pack_subset({32}, r); }, IPARAM + 0, 32},
      {"boundary number",
       [](created_part_recipe* r) {
         // This pack takes the integer array alone, not the whole record.
         pack_bnd_iblanked({33, 0}, r->iparam);
       },
       IPARAM + 0, 33},
      {"boundary entry",
       [](created_part_recipe* r) {
         pack_bnd_iblanked({0, 2}, r->iparam);
       },
       IPARAM + 1, 2},
  };
  for (const Field& fd : fields) {
    // A new record for each row, so a marker cannot be left over from an earlier one.
    created_part_recipe r;
    fd.pack(&r);
    EXPECT_EQ(word(r, fd.word), fd.marker) << fd.name;
  }
}

}  // namespace
}  // namespace varnix
