// The circuit core as a loadable module, for core_ab: two builds of the
// core (say, before and after a change) can run side by side in one
// process.
#include "core_module.h"

#if defined(__GNUC__)
#define ZIVE_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define ZIVE_MODULE_EXPORT
#endif

extern "C" {

ZIVE_MODULE_EXPORT const ZiveCoreModule* zive_core_module(void) {
  static const ZiveCoreModule module = {
      rat_core_create,     rat_core_destroy,    rat_core_prepare,     rat_core_set_distortion,
      rat_core_set_filter, rat_core_set_volume, rat_core_process_dry, rat_core_process_stereo};
  return &module;
}

}  // extern "C"
