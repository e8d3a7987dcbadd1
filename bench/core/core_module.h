// The table a core module (target core_module) hands to core_ab.
#ifndef ZIVE_BENCH_CORE_MODULE_H
#define ZIVE_BENCH_CORE_MODULE_H

#include "rat_core.h"

extern "C" {

struct ZiveCoreModule {
  RatCore* (*create)(void);
  void (*destroy)(RatCore*);
  void (*prepare)(RatCore*, double, int32_t);
  void (*set_distortion)(RatCore*, float);
  void (*set_filter)(RatCore*, float);
  void (*set_volume)(RatCore*, float);
  void (*process_dry)(RatCore*, const float*, float*, int32_t);
  void (*process_stereo)(RatCore*, RatCore*, float*, float*, int32_t);
};

}  // extern "C"

#endif
