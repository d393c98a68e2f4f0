// The hook table of the part store: the work that creating and deleting parts (and
// variables) sets off on the floors above the store, and what the store asks of the
// reader of the data set. The store owns the table; start-up fills it with the higher
// floors' functions (install_store_hooks). An empty entry does nothing, so the store also
// runs on its own.
#pragma once

namespace varnix {

struct PART;
struct FamilyTraits;

struct StoreHooks {
  // A creating command made (built 1) or took over the derived part carrying `number`: it
  // enters the computed order, and its recipe (created when it has none) gets the part type
  // code `kind`, the parent part numbers and the integer parameters. 1, or -1 when the
  // order is full or no recipe can be allocated.
  int (*record_created_part)(int number, int built, int kind, const int* parents, int parent_count, const int* iparam,
                             int iparam_count);
  // The part carrying `number` in `slot` is about to be deleted: it leaves the recipes'
  // part lists, and a derived part its recipe and the computed order.
  void (*forget_part)(int number, int slot);
  // The part carrying `number` is gone: it leaves the periodic frames.
  void (*leave_periodic_frames)(int number);
  // The temporary iso files of the part in the slot, of all its variables or of one.
  void (*delete_part_isofiles)(int slot);
  void (*delete_isofiles_var)(int slot, int v);
  // Turns the node vectors of variable v just loaded on developed surface part `slot` (its
  // real values, or with imag 1 its imaginary ones) into the plane's frame; the part's
  // recipe gives the a-line, projection, origin and axis. 0, or an error number.
  int (*map_developed_vectors)(int v, int slot, int imag);
  // Puts the current value of constant v into its value record (load_constant). 0, or the
  // error number.
  int (*load_constant)(int v, int imag, int measured, int activate);
  // The i, j, k sizes of file block `file_seq_num` by the reader of the data set. 1, or -1
  // when the reader does not know them.
  int (*file_block_dims)(int file_seq_num, int dims[3]);
  // The store's traits of the loaded reader family.
  FamilyTraits (*family_traits)();
};

extern StoreHooks store_hooks;

}  // namespace varnix
