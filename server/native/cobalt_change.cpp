/*
 * Brings the model parts to another step of the geometry file, either by reading new coordinates
 * into arrays that already exist or, when connectivity changes, by creating the parts again. Both
 * ways depend on shared tables: Pbuild describes the parts of the file, Extpn_to_filepn maps a
 * part label to its Pbuild index, and the file offsets say where each run starts. The offsets and
 * records must therefore belong to the step in hand before coordinates are read. The rebuilds open
 * the file, set the pointers, load the records and then create parts, stopping at the first of
 * these that fails. Coordinate runs pass through read_component, or through shared_rows when a
 * long C binary part is split among several readers, and temp_arrays.scal is the common scratch
 * buffer.
 */
#include "server/native/cobalt_change.h"

#include <algorithm>
#include <array>
#include <vector>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/cobalt_parts.h"
#include "server/native/coordinate_scans.h"
#include "server/native/data_files.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "server/native/part_coords.h"
#include "server/native/shared_read.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

using reader_text::out;
// Every format other than ASCII counts as binary here, framed or not; code that depends on the
// absence of framing tests for CBIN itself.
bool binary() { return BinC != ASCII_FILE; }

// Returns null both when the full path cannot be formed and when the open fails. The caller owns
// the stream and closes it with en_fclose.
std::FILE* open_geometry(const char* name) {
  char full[PATH_CAP];
  if (geom_full_path(name, full) < 0) return nullptr;
  int status = 0;
  return en_fopen(full, 'r', &status);
}

// The values a pass over a run takes at a time, so that what it reads stays in the cache.
constexpr long kPiece = 1L << 16;

// Reads component c of n part nodes into dst[0..n-1]; the stream stands at the run. With
// extents, they widen by the values read; a binary run is read in pieces, each scanned
// while it is still in the cache.
int read_component(std::FILE* stream, int c, long n, float* dst, float* extents = nullptr) {
  static const char* const bad[3] = {"error reading geom file: x coords\n", "error reading geom file: y coords\n",
                                     "error reading geom file: z coords\n"};
  if (binary()) {
    // The size of the whole run, four bytes a value, is checked before the first piece, so a file
    // that is too short is refused with dst untouched.
    if (!no_io_flag && 4 * n > geom_bytes_left(stream)) {
      out(bad[c]);
      return 3;
    }
    // Fortran framing surrounds the whole run, so a framed run is read in one piece.
    const long piece = extents != nullptr && BinC == CBIN ? kPiece : n;
    // With n = 150000 and extents wanted, a C binary run is read as 65536, 65536 and 18928 values.
    // Otherwise piece equals n and the loop runs once, or not at all for n = 0.
    for (long done = 0; done < n; done += piece) {
      const long m = std::min(piece, n - done);
      if (bin_fltarray(stream, dst + done, static_cast<int>(m)) != 0) {
        out(bad[c]);
        return 3;
      }
      if (extents != nullptr) widen_extents_axis(extents, c, dst + done, m);
    }
    return 0;
  }
  // The pad is the number of characters between one 12-character value and the next. Zero is taken
  // as a failure, so the stride below is at least 13.
  const int pad = al_pad(stream, 11);
  if (pad == 0) {
    out("Error reading coordinates\n");
    return 3;
  }
  const long stride = 12 + pad;
  const int r = read_ascii_block(stream, n * stride);
  if (r != 0) {
    out(r == 1 ? "Error getting Cbuf\n" : "Error reading coordinates\n");
    return r == 1 ? 1 : 7;
  }
  // Fields are found by position, not by scanning for separators: with a pad of 1, value 2 starts
  // at character 26 of Cbuf.
  for (long i = 0; i < n; ++i) dst[i] = field_float(Cbuf.data() + i * stride, 12);
  if (extents != nullptr) widen_extents_axis(extents, c, dst, n);
  return 0;
}

}  // namespace

// The offsets are set again for an ASCII file or when single_file_flag is on. In the remaining
// case the ones already held stay in use and the stream is not touched.
int al_reset_geometry_pointers(std::FILE* stream, int step) {
  if (BinC == ASCII_FILE || single_file_flag) return al_set_varnix_geometry_pointers(stream, 0, step);
  return 0;
}

namespace {

// The three C binary rows of a long part stand one after the other: the helpers read them
// in ranges, each taking the extents of its own pieces, folded together afterwards.
int shared_rows(std::FILE* stream, long at, long n, Array2<float>& xyz, float* extents, PART* p) {
  // Twelve bytes a node: the x, y and z rows of four-byte values. The check covers all three
  // before any reader starts.
  if (!no_io_flag && 12 * n > geom_bytes_left(stream)) {
    out("error reading geom file: x coords\n");
    return 3;
  }
  const unsigned shares = shared_read_shares(3 * n, 4);
  std::vector<std::array<float, 6>> ext(shares);
  // Each share widens its own copy, so the readers need no lock. Starting from the caller's
  // extents, rather than from zeros, keeps a share that saw no value on some axis from affecting
  // the fold below.
  for (auto& e : ext) std::copy(extents, extents + 6, e.begin());
  // Maps a position in the 3 * n run to its place in memory: first / n is the component, first % n
  // the node, and the 1 skips the unused head of the row. With n = 100000, position 250000 is z of
  // node 50001. The result holds only for a range that stays within one row, since the rows are
  // separate arrays.
  auto row_of = [&](long first) { return xyz[static_cast<size_t>(first / n)].data() + 1 + first % n; };
  const int r = read_units_shared(
      stream, at, 4, 3 * n, [&](unsigned, long first, long) { return row_of(first); },
      [&](unsigned share, long first, long k) {
        widen_extents_axis(ext[share].data(), static_cast<int>(first / n), row_of(first), k);
      },
      n);
  if (r != 0) {
    out("Error reading coordinates\n");
    return 3;
  }
  for (const auto& e : ext)
    for (int a = 0; a < 3; ++a) {
      extents[2 * a] = std::min(extents[2 * a], e[2 * a]);
      extents[2 * a + 1] = std::max(extents[2 * a + 1], e[2 * a + 1]);
    }
  p->normal_cached = 0;
  return 0;
}

}  // namespace

// Reads the coordinates of file part s into the part at slot, or blends them with those already
// there when replace is 0. Extents are optional and are widened, never reset, so the caller must
// initialise them. A part with no nodes succeeds without any change; 1 means that scratch memory
// ran out.
int al_update_part_coords(std::FILE* stream, int slot, int s, int replace, float weight, float* extents) {
  PART* p = part_at(slot);
  if (p == nullptr || s < 1 || static_cast<size_t>(s) >= Pbuild.size()) return 3;
  const long n = Pbuild[static_cast<size_t>(s)].nnodes;
  if (n <= 0) return 0;
  const long at = al_coord_offset(s);
  if (at < 0 || en_fseek(stream, at, SEEK_SET) != 0) {
    out("error seeking to part coords in geometry file\n");
    return 3;
  }
  // The part's arrays were sized by the step it was built from; a step with more nodes
  // must be rebuilt (connectivity change), not written past the rows.
  if (!p->coords || (*p->coords)[0].size() < static_cast<size_t>(n) + 1) {
    out("Error reading coordinates\n");
    return 3;
  }
  // Scratch is obtained before the part is marked as changed, so running out of memory leaves the
  // part alone.
  if (temp_array_alloc(T_SCAL, static_cast<int>(n) + 1, 0, 0) < 0) return 1;
  Array2<float>& xyz = p->coords.writable();
  part_coords_changed(*p);
  // Sharing is limited to plain replacement in C binary: blending needs the new run in scratch
  // first, and framing would break the even layout of the three rows.
  if (replace && extents != nullptr && BinC == CBIN && shared_read_shares(3 * n, 4) > 1)
    return shared_rows(stream, at, n, xyz, extents, p);
  for (int c = 0; c < 3; ++c) {
    // Nodes are numbered from 1 in the part's rows while read_component fills from index 0, hence
    // the shift by one.
    float* row = xyz[static_cast<size_t>(c)].data() + 1;
    if (replace) {
      if (int r = read_component(stream, c, n, row, extents); r != 0) return r;
    } else {
      // The row is blended only once the whole run is read, so that a failed read leaves
      // it as it was; the extents are widened over each blended piece while it is in the
      // cache.
      const float* v = temp_arrays.scal.data();
      if (int r = read_component(stream, c, n, temp_arrays.scal.data()); r != 0) return r;
      // This at is a node index within the row and hides the file offset of the same name declared
      // above.
      for (long at = 0; at < n; at += kPiece) {
        const long k = std::min(kPiece, n - at);
        blend_values(row + at, v + at, row + at, k, weight, 1.0f - weight);
        if (extents != nullptr) widen_extents_axis(extents, c, row + at, k);
      }
    }
  }
  // Cached normals were computed from the old coordinates and must not outlive them.
  p->normal_cached = 0;
  return 0;
}

// The step argument has no effect: coordinates come from wherever the current offsets point, so
// those must be set for the wanted step beforehand. A part that fails does not stop the others,
// and the first nonzero status is the one returned.
int al_reload_part_coords(std::FILE* stream, int step, int replace, float weight) {
  (void)step;
  int first_bad = 0;
  for (int slot = 0; slot < part_count; ++slot) {
    PART* p = part_at(slot);
    if (p == nullptr || p->part_type != part_type_code::MODEL || p->structured_kind != 0) continue;
    // The label is looked up afresh because it identifies the part, while its position in the file
    // may differ between steps. A part that is not found, or is now a block, is skipped.
    const int s = convert_part_num("file_lab_num", static_cast<int>(p->file_lab_num), "file_seq_num");
    if (s < 1 || static_cast<size_t>(s) >= Pbuild.size() || Pbuild[static_cast<size_t>(s)].kind != 0) continue;
    p->geom_time = get_tspan_cur_step(0, 0);
    const int r = al_update_part_coords(stream, slot, s, replace, weight);
    if (r != 0 && first_bad == 0) first_bad = r;
  }
  return first_bad;
}

// Computes the box from the file itself, over the parts on offer, whether or not they have been
// built. Pbuild and the offsets must already describe the current step. With no coordinates the
// box stays at zeros.
int al_model_extents() {
  for (float& e : model_extents) e = 0.0f;
  const int step = static_cast<int>(get_tspan_cur_step(0, 0));
  char name[PATH_CAP];
  if (fix_name(model_geom_pattern, step < 0 ? 0 : step, name, geom_tset_ids[0], geom_fset_ids[0]) == -1) return 2;
  std::FILE* f = open_geometry(name);
  if (f == nullptr) return 2;
  // The first value on an axis sets both ends. Without this the initial zeros would count as data:
  // x values 5 and 7 would give 0 to 7 instead of 5 to 7.
  bool seen[3] = {false, false, false};
  auto widen = [&](int c, float v) {
    if (!seen[c]) {
      model_extents[2 * c] = model_extents[2 * c + 1] = v;
      seen[c] = true;
    } else if (v < model_extents[2 * c]) {
      model_extents[2 * c] = v;
    } else if (v > model_extents[2 * c + 1]) {
      model_extents[2 * c + 1] = v;
    }
  };
  for (int i = 1; i <= file_part_count && static_cast<size_t>(i) < Pbuild.size(); ++i) {
    if (!file_part_offered(i)) continue;  // as "dataset info" counts the parts
    const PBUILD& rec = Pbuild[static_cast<size_t>(i)];
    if (rec.kind == 0) {
      const long n = rec.nnodes;
      if (n <= 0) continue;
      const long at = al_coord_offset(i);
      if (at < 0 || en_fseek(f, at, SEEK_SET) != 0) {
        out("error seeking to part coords in geometry file\n");
        break;
      }
      if (temp_array_alloc(T_SCAL, static_cast<int>(n) + 1, 0, 0) < 0) break;
      bool ok = true;
      for (int c = 0; c < 3 && ok; ++c) {
        float* v = temp_arrays.scal.data();
        if (read_component(f, c, n, v) != 0) ok = false;
        for (long m = 0; ok && m < n; ++m) widen(c, v[m]);
      }
      if (!ok) break;
    } else {
      const long n = al_block_nodes(i);
      if (n <= 0) continue;
      al_note_block_memory(i, al_block_extent_bytes(i), "extents");
      bool ok = true;
      for (int c = 0; c < 3 && ok; ++c) {
        if (al_get_varnix_block_data(f, i, c) != 0) {
          static const char* const bad[3] = {"error reading block coordinate x component\n",
                                             "error reading block coordinate y component\n",
                                             "error reading block coordinate z component\n"};
          out(bad[c]);
          ok = false;
          break;
        }
        const float* v = temp_arrays.scal.data();
        // Block data starts at index 1 of the scratch array, unlike the runs from read_component
        // above, which start at 0.
        for (long m = 1; m <= n; ++m) widen(c, v[m]);
      }
      if (!ok) break;
    }
  }
  en_fclose(f);
  return 0;
}

namespace {

// What a block needs to be created again at another step. r holds min, max and step for i, then j,
// then k, so axis a starts at 3 * a; whole marks the axes on which the full range was selected.
struct KeptBlock {
  int r[9];
  bool whole[3];
  int iblank_select, number, label, seq;
};

}  // namespace

// Rebuilds the model parts from the named file under their existing part numbers. Everything
// needed is collected first, because loading the new records replaces the Pbuild sizes against
// which the old ranges are judged. Periodic instances are not collected.
int al_update_varnix_parts_conn(const char* name, int step) {
  next_element_id = 1;
  std::vector<int> ulabels, unums;
  std::vector<KeptBlock> blocks;
  for (int slot = 0; slot < part_count; ++slot) {
    const PART* p = part_at(slot);
    if (p == nullptr || p->part_type != part_type_code::MODEL || p->periodic_info.instance != 0) continue;
    if (p->structured_kind != 0) {
      KeptBlock b{};
      const int s = static_cast<int>(p->file_seq_num);
      int dims[3] = {0, 0, 0};
      const bool known = s >= 1 && static_cast<size_t>(s) < Pbuild.size();
      for (int a = 0; a < 3; ++a) {
        b.r[3 * a] = p->ijk[a].min;
        b.r[3 * a + 1] = p->ijk[a].max;
        b.r[3 * a + 2] = p->ijk[a].step;
        if (known) dims[a] = Pbuild[static_cast<size_t>(s)].elem_counts[a];
        // Ranges count from 0 and include their end, so 0 to 10 is whole for a size of 11. The
        // step plays no part in the test.
        b.whole[a] = p->ijk[a].min == 0 && p->ijk[a].max + 1 == dims[a];
      }
      b.iblank_select = p->iblank_select;
      b.number = p->gui_part_num;
      b.label = static_cast<int>(p->file_lab_num);
      b.seq = s;
      blocks.push_back(b);
    } else {
      ulabels.push_back(static_cast<int>(p->file_lab_num));
      unums.push_back(p->gui_part_num);
    }
  }
  std::FILE* f = open_geometry(name);
  if (f == nullptr) return 2;
  int status = 0;
  if (!ulabels.empty() || !blocks.empty()) {
    // A step whose pointers cannot be set is not read through half-made ones.
    status = al_set_varnix_geometry_pointers(f, 0, step);
    if (status == 0) status = al_load_part_build_info(f, 0);
    if (status == 0) {
      const size_t nb = blocks.size();
      std::vector<int> v[9], labels(nb), nums(nb), sel(nb);
      for (auto& a : v) a.resize(nb);
      for (size_t q = 0; q < nb; ++q) {
        KeptBlock& b = blocks[q];
        int s = 0;
        if (b.label >= 0 && static_cast<size_t>(b.label) < Extpn_to_filepn.size())
          s = Extpn_to_filepn[static_cast<size_t>(b.label)];
        for (int a = 0; a < 3; ++a) {
          const int size =
              s >= 1 && static_cast<size_t>(s) < Pbuild.size() ? Pbuild[static_cast<size_t>(s)].elem_counts[a] : 0;
          // A whole axis follows the new size: 0 to 10 of 11 becomes 0 to 20 when the size is 21.
          // A partial range is only clipped: at a size of 6, 2 to 10 becomes 2 to 5, and 8 to 10
          // collapses to 5 to 5.
          if (b.whole[a]) {
            b.r[3 * a] = 0;
            b.r[3 * a + 1] = size - 1;
          } else {
            if (b.r[3 * a] > size - 1) b.r[3 * a] = size - 1;
            if (b.r[3 * a + 1] > size - 1) b.r[3 * a + 1] = size - 1;
          }
        }
        // Turns the records round: the creation call takes one array for each of the nine range
        // values, indexed by block.
        for (int k = 0; k < 9; ++k) v[k][q] = b.r[k];
        labels[q] = b.label;
        nums[q] = b.number;
        sel[q] = b.iblank_select;
      }
      status = al_create_varnix_parts(static_cast<int>(ulabels.size()), ulabels.data(), unums.data(),
                                      static_cast<int>(nb), labels.data(), nums.data(), v[0].data(), v[1].data(),
                                      v[2].data(), v[3].data(), v[4].data(), v[5].data(), v[6].data(), v[7].data(),
                                      v[8].data(), sel.data(), 0, f, step);
      // A part the new step no longer lists would keep the old step's geometry; it is
      // dropped instead of being shown as if it were current.
      auto listed = [](int label, bool block) {
        // The kind must match as well, so a label that changed from an unstructured part to a
        // block, or back, counts as gone.
        if (label < 0 || static_cast<size_t>(label) >= Extpn_to_filepn.size()) return false;
        const int s = Extpn_to_filepn[static_cast<size_t>(label)];
        if (s < 1 || static_cast<size_t>(s) >= Pbuild.size()) return false;
        return (Pbuild[static_cast<size_t>(s)].kind != 0) == block;
      };
      for (size_t q = 0; q < ulabels.size(); ++q)
        if (!listed(ulabels[q], false)) {
          int gone = -1;
          // Deletion goes by part number, not by slot, so the loop does not depend on how the part
          // table shifts as entries leave it.
          delete_part(unums[q], &gone);
        }
      for (size_t q = 0; q < nb; ++q)
        if (!listed(labels[q], true)) {
          int gone = -1;
          delete_part(nums[q], &gone);
        }
    }
  } else if (part_count == 0) {
    // A step whose pointers cannot be set is not read through half-made ones.
    status = al_set_varnix_geometry_pointers(f, 0, step);
    // With no parts at all, just the offsets and records are brought to the step. When parts exist
    // but none was collected, neither is loaded and the status stays 0.
    if (status == 0) status = al_load_part_build_info(f, 0);
  }
  en_fclose(f);
  return status;
}

// Rebuilds the listed blocks with ranges from the caller. Numbers that are not structured model
// parts are passed over, and if none remains the result is 0 with nothing rebuilt, provided the
// file opens.
int al_update_varnix_structured_conn_by_parts(int count, const int* parts, int step, const int* imin, const int* imax,
                                              const int* istep, const int* jmin, const int* jmax, const int* jstep,
                                              const int* kmin, const int* kmax, const int* kstep) {
  next_element_id = 1;
  std::vector<int> labels, nums, sel;
  std::vector<int> v[9];
  // The order must match KeptBlock::r and the creation call: min, max, step for each axis in turn.
  const int* given[9] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  for (int q = 0; q < count && parts != nullptr; ++q) {
    const PART* p = part_at(part_slot(parts[q]));
    if (p == nullptr || p->part_type != part_type_code::MODEL || p->structured_kind == 0) continue;
    labels.push_back(static_cast<int>(p->file_lab_num));
    nums.push_back(p->gui_part_num);
    sel.push_back(p->iblank_select);
    for (int k = 0; k < 9; ++k) v[k].push_back(given[k] != nullptr ? given[k][labels.size() - 1] : 0);
  }
  char name[PATH_CAP];
  if (fix_name(model_geom_pattern, step, name, geom_tset_ids[0], geom_fset_ids[0]) == -1) return error_state;
  std::FILE* f = open_geometry(name);
  if (f == nullptr) return 2;
  int status = 0;
  if (!labels.empty()) {
    // A step whose pointers cannot be set is not read through half-made ones.
    status = al_set_varnix_geometry_pointers(f, 0, step);
    if (status == 0) status = al_load_part_build_info(f, 0);
    if (status == 0) {
      // The ranges go on as collected, without the fit to the new block sizes that
      // al_update_varnix_parts_conn makes, and no part is deleted afterwards.
      status = al_create_varnix_parts(0, nullptr, nullptr, static_cast<int>(labels.size()), labels.data(), nums.data(),
                                      v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(), v[5].data(),
                                      v[6].data(), v[7].data(), v[8].data(), sel.data(), 0, f, step);
    }
  }
  en_fclose(f);
  return status;
}

}  // namespace varnix
