/* A C client of the core: the header must compile as C and every function
 * must be callable from it. Returns 0 when every check holds. */
#include <math.h>
#include <stddef.h>

#include "rat_core.h"

int rat_core_c_client(void) {
  float left[64];
  float right[64];
  float dry[64];
  int k;
  int failures = 0;
  RatCore* a = rat_core_create();
  RatCore* b = rat_core_create();
  if (a == NULL || b == NULL) return 1;
  rat_core_prepare(a, 48000.0, 64);
  rat_core_prepare(b, 48000.0, 64);
  rat_core_set_distortion(a, 1.0f);
  rat_core_set_filter(a, 0.2f);
  rat_core_set_volume(a, 0.8f);
  rat_core_set_input_gain_db(a, 3.0f);
  rat_core_set_bypass(b, 0);
  for (k = 0; k < 64; ++k) {
    left[k] = (float)(0.3 * sin(0.1 * k));
    right[k] = left[k];
  }
  rat_core_process_dry(a, left, dry, 64);
  rat_core_process_stereo(a, b, left, right, 64);
  for (k = 0; k < 64; ++k) {
    if (!isfinite(left[k]) || !isfinite(right[k]) || !isfinite(dry[k])) ++failures;
  }
  if (left[63] == right[63]) ++failures; /* the two instances differ in distortion and gain */
  rat_core_copy_state(b, a);
  rat_core_reset(a);
  rat_core_destroy(a);
  rat_core_destroy(b);
  return failures;
}
