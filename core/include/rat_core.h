/* Circuit core: one channel of the pedal circuit behind an opaque handle.
 *
 * Every function ignores a null handle, null buffers and non-positive
 * counts, and clamps control values; nothing here reports an error except
 * rat_core_create, which returns null when an instance cannot be made.
 * An instance is used from one thread at a time: the thread that runs its
 * audio. Nothing allocates after rat_core_prepare. */
#ifndef RAT_CORE_H
#define RAT_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RatCore RatCore;

/* [any-thread] New, fully usable instance, or null. Allocates. */
RatCore* rat_core_create(void);
/* [owner-thread] Frees the instance. */
void rat_core_destroy(RatCore* core);

/* [owner-thread] Configures for the sample rate and settles the circuit.
 * Expensive. The shell passes a maximum block of 64. A rate that is not a
 * positive finite number is ignored. */
void rat_core_prepare(RatCore* core, double sample_rate, int32_t max_block);
/* [owner-thread] Clears filter memories and re-settles at the current
 * configuration. Expensive. */
void rat_core_reset(RatCore* core);

/* [audio-thread] Input through the dry-path oversampler only: the dry
 * signal with the circuit path's delay and phase. in may equal out. NaN and
 * infinite samples count as silence; finite ones beyond +-1000 (+60 dBFS)
 * are held there, so finite input gives finite output. */
void rat_core_process_dry(RatCore* core, const float* in, float* out, int32_t count);
/* [audio-thread] Runs the circuit in place, left buffer through the left
 * instance, right through the right. Two distinct instances are stepped side
 * by side, which gives exactly what one after the other gives; the same
 * handle twice processes the left buffer, then the right. NaN and infinite
 * samples count as silence, finite ones beyond +-1000 are held there. */
void rat_core_process_stereo(RatCore* left, RatCore* right, float* left_buffer,
                             float* right_buffer, int32_t count);

/* [audio-thread] Setters are constant-time and never rebuild or block.
 * Controls clamp to [0, 1], the gain to [-24, +24] dB; a NaN is ignored. */
void rat_core_set_bypass(RatCore* core, int32_t bypass);
void rat_core_set_distortion(RatCore* core, float value);
void rat_core_set_filter(RatCore* core, float value);
void rat_core_set_volume(RatCore* core, float value);
void rat_core_set_input_gain_db(RatCore* core, float gain_db);

/* [audio-thread] Destination continues exactly where the source stands
 * (simulation, oversamplers, glides, controls); touches both instances. */
void rat_core_copy_state(RatCore* destination, const RatCore* source);

#ifdef __cplusplus
}
#endif

#endif
