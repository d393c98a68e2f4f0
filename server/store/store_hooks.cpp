#include "server/store/store_hooks.h"

namespace varnix {

StoreHooks store_hooks = {};

}  // namespace varnix
