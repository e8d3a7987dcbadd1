// The circuit step as templates over the Newton lane type L (`double` for
// one circuit, an instruction set's two-lane type for a stereo pair) and
// the linear passes' vector V. Included only by the kernel files of each
// instruction set (step_baseline.cpp, step_avx2.cpp); L names the set in
// every instance, so no instance compiled with one set's flags can stand
// in for another's at link time.
#ifndef RAT_STEP_KERNEL_H
#define RAT_STEP_KERNEL_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "circuit.h"
#include "solvers.h"

namespace step_kernel {

// Calls f(std::integral_constant<int, 0>) ... f(<N - 1>) in order.
template <int N, class F>
inline void unrolled(F&& f) noexcept {
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
  }(std::make_integer_sequence<int, N>{});
}

// Whether rows [g * width, (g + 1) * width) meet the row set.
constexpr bool meets(uint32_t rows, int g, int width) noexcept {
  return ((rows >> (g * width)) & ((1u << width) - 1u)) != 0;
}

// Unaligned loads and stores of a vector of doubles.
template <class V>
inline V load(const double* p) noexcept {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
inline void store(double* p, V v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// Every sum below takes its terms in the order of the plain loops (sources,
// then states or currents in index order); a skipped block only leaves out
// products with an exactly-zero matrix entry.

// p = D x + E u for the ports, lane 5 the wiper's linear part.
template <class L, class V, int N, bool Blocks>
inline void linear_predict(const StepColumns& col, const double* x, double u0, double u1,
                           double* p_out) noexcept {
  constexpr int width = sizeof(V) / sizeof(double);
  constexpr int groups = (step_port_lanes + width - 1) / width;
  static_assert(groups * width <= step_port_stride);
  V p[groups];
  unrolled<groups>([&](auto g) {
    if constexpr (!Blocks || meets(pedal_blocks::e[0] | pedal_blocks::e[1], g, width)) {
      p[g] = load<V>(&col.e[0][g * width]) * u0 + load<V>(&col.e[1][g * width]) * u1;
    } else {
      p[g] = V{};
    }
  });
  unrolled<N>([&](auto l) {
    const double xl = x[l];
    unrolled<groups>([&](auto g) {
      if constexpr (!Blocks || meets(pedal_blocks::d[l], g, width)) {
        p[g] += load<V>(&col.d[l][g * width]) * xl;
      }
    });
  });
  unrolled<groups>([&](auto g) { store<V>(&p_out[g * width], p[g]); });
}

// next = A x + B u.
template <class L, class V, int N, bool Blocks>
inline void linear_advance(const StepColumns& col, const double* x, double u0, double u1,
                           double* next_out) noexcept {
  constexpr int width = sizeof(V) / sizeof(double);
  static_assert(N % width == 0 && N <= dk_max_states);
  constexpr int groups = N / width;
  V next[groups];
  unrolled<groups>([&](auto g) {
    if constexpr (!Blocks || meets(pedal_blocks::b[0] | pedal_blocks::b[1], g, width)) {
      next[g] = load<V>(&col.b[0][g * width]) * u0 + load<V>(&col.b[1][g * width]) * u1;
    } else {
      next[g] = V{};
    }
  });
  unrolled<N>([&](auto l) {
    const double xl = x[l];
    unrolled<groups>([&](auto g) {
      if constexpr (!Blocks || meets(pedal_blocks::a[l], g, width)) {
        next[g] += load<V>(&col.a[l][g * width]) * xl;
      }
    });
  });
  unrolled<groups>([&](auto g) { store<V>(&next_out[g * width], next[g]); });
}

// x = next + Ci i.
template <class L, class V, int N, bool Blocks>
inline void linear_end(const StepColumns& col, const double* next,
                       const double (&current)[pedal_currents], double* x) noexcept {
  constexpr int width = sizeof(V) / sizeof(double);
  constexpr int groups = N / width;
  unrolled<groups>([&](auto g) {
    V s = load<V>(next + g * width);
    unrolled<pedal_currents>([&](auto j) {
      if constexpr (!Blocks || meets(pedal_blocks::ci[j], g, width)) {
        s += load<V>(&col.ci[j][g * width]) * current[j];
      }
    });
    store<V>(x + g * width, s);
  });
}

// The next step's prediction as far as it is known before the JFET's
// current: D next + D Ci (Iy, Io, Ij), which is D x for the new state but
// one current short. The builds that carry it shorten the chain from one
// step's last current to the next step's Newton start to one product.
template <class L, class V, int N, bool Blocks>
inline void linear_carry(const StepColumns& col, const double* next,
                         const double (&current)[pedal_currents], double* carry_out) noexcept {
  constexpr int width = sizeof(V) / sizeof(double);
  constexpr int groups = (step_port_lanes + width - 1) / width;
  V p[groups];
  unrolled<groups>([&](auto g) {
    p[g] = load<V>(&col.dci[0][g * width]) * current[0] +
           load<V>(&col.dci[1][g * width]) * current[1] +
           load<V>(&col.dci[2][g * width]) * current[2];
  });
  unrolled<N>([&](auto l) {
    const double nl = next[l];
    unrolled<groups>([&](auto g) {
      if constexpr (!Blocks || meets(pedal_blocks::d[l], g, width)) {
        p[g] += load<V>(&col.d[l][g * width]) * nl;
      }
    });
  });
  unrolled<groups>([&](auto g) { store<V>(&carry_out[g * width], p[g]); });
}

// p = E u + carry + D Ci[3] Id.
template <class L, class V>
inline void predict_from_carry(const StepColumns& col, const double* carry, double u0, double u1,
                               double id, double* p_out) noexcept {
  constexpr int width = sizeof(V) / sizeof(double);
  constexpr int groups = (step_port_lanes + width - 1) / width;
  unrolled<groups>([&](auto g) {
    const V known = load<V>(&col.e[0][g * width]) * u0 + load<V>(&col.e[1][g * width]) * u1 +
                    load<V>(&carry[g * width]);
    store<V>(&p_out[g * width], known + load<V>(&col.dci[3][g * width]) * id);
  });
}

// What an inexact build carries from one step to the next of the same
// circuit, valid while neither a rebuild nor a recovery came between.
struct Carry {
  alignas(32) double p[step_port_stride] = {};
  bool valid = false;
};

// The linear parts of one step: the prediction of the ports, which the
// Newton solves wait for, and the next state's part that does not depend
// on the currents, which they do not.
struct StepWork {
  alignas(32) double p[step_port_stride];
  alignas(32) double next[dk_max_states];
};

template <class L, class V>
inline void step_begin(Circuit& c, double input_voltage, StepWork& w, Carry* carry) noexcept {
  if (c.pending || c.smoothed[0] != c.target[0] || c.smoothed[1] != c.target[1] ||
      c.smoothed[2] != c.target[2]) {
    const uint64_t stamp = c.matrix_stamp;
    c.glide_moving();
    if (carry != nullptr && c.matrix_stamp != stamp) carry->valid = false;
  }
  CircuitState& s = c.state;
  s.u[0] = input_voltage;
  s.u[1] = c.components.battery_voltage;
  if (carry != nullptr && carry->valid) {
    predict_from_carry<L, V>(c.columns, carry->p, s.u[0], s.u[1], s.i[3], w.p);
    return;
  }
  switch (c.columns.layout) {
    case StepLayout::pedal_blocks:
      linear_predict<L, V, pedal_states, true>(c.columns, s.x, s.u[0], s.u[1], w.p);
      break;
    case StepLayout::pedal_dense:
      linear_predict<L, V, pedal_states, false>(c.columns, s.x, s.u[0], s.u[1], w.p);
      break;
    case StepLayout::padded:
      linear_predict<L, V, dk_max_states, false>(c.columns, s.x, s.u[0], s.u[1], w.p);
      break;
  }
}

// Placed after the op-amp group's solve, so that it runs while the JFET's
// iterations wait on their own results.
template <class L, class V>
inline void step_advance(const Circuit& c, StepWork& w) noexcept {
  const CircuitState& s = c.state;
  switch (c.columns.layout) {
    case StepLayout::pedal_blocks:
      linear_advance<L, V, pedal_states, true>(c.columns, s.x, s.u[0], s.u[1], w.next);
      break;
    case StepLayout::pedal_dense:
      linear_advance<L, V, pedal_states, false>(c.columns, s.x, s.u[0], s.u[1], w.next);
      break;
    case StepLayout::padded:
      linear_advance<L, V, dk_max_states, false>(c.columns, s.x, s.u[0], s.u[1], w.next);
      break;
  }
}

template <class L, class V>
inline void step_carry(const Circuit& c, const StepWork& w, const StepOutcome& o,
                       Carry& carry) noexcept {
  switch (c.columns.layout) {
    case StepLayout::pedal_blocks:
      linear_carry<L, V, pedal_states, true>(c.columns, w.next, o.current, carry.p);
      break;
    case StepLayout::pedal_dense:
      linear_carry<L, V, pedal_states, false>(c.columns, w.next, o.current, carry.p);
      break;
    case StepLayout::padded:
      linear_carry<L, V, dk_max_states, false>(c.columns, w.next, o.current, carry.p);
      break;
  }
}

// Output with the old state, the state update, the history, and the
// recovery from a non-finite output.
template <class L, class V>
inline double step_end(Circuit& c, const StepWork& w, const StepOutcome& o) noexcept {
  const DkMatrices& m = c.step_matrices;
  CircuitState& s = c.state;
  c.counters.group_iterations += static_cast<uint64_t>(o.group_iterations);
  c.counters.jfet_iterations += static_cast<uint64_t>(o.jfet_iterations);
  const double(&current)[pedal_currents] = o.current;
  const double y = w.p[step_output_lane] + m.f_out[0][0] * current[0] +
                   m.f_out[0][1] * current[1] + m.f_out[0][2] * current[2] +
                   m.f_out[0][3] * current[3];
  switch (c.columns.layout) {
    case StepLayout::pedal_blocks:
      linear_end<L, V, pedal_states, true>(c.columns, w.next, current, s.x);
      break;
    case StepLayout::pedal_dense:
      linear_end<L, V, pedal_states, false>(c.columns, w.next, current, s.x);
      break;
    case StepLayout::padded:
      linear_end<L, V, dk_max_states, false>(c.columns, w.next, current, s.x);
      break;
  }
  for (int k = 0; k < 3; ++k) {
    s.v_prev[k] = s.v_last[k];
    s.v_last[k] = o.v[k];
  }
  s.v_last[3] = o.v[3];
  s.v_last[4] = o.v[4];
  for (int k = 0; k < pedal_currents; ++k) s.i[k] = current[k];
  ++c.counters.steps;

  if (!std::isfinite(y)) {
    // Freeze the glide where it stands and restart from the operating point.
    for (int k = 0; k < 3; ++k) c.target[k] = c.smoothed[k];
    ++c.counters.recoveries;
    c.solve_dc_operating_point();
    return 0.0;
  }
  return y;
}

// One circuit, Newton in scalar form.
template <class V>
inline double step_one(Circuit& c, double input_voltage) noexcept {
  StepWork w;
  step_begin<double, V>(c, input_voltage, w, nullptr);
  // After the glide: a rebuild there renews the stamp.
  if (c.own_lanes.stamp[0] != c.matrix_stamp) fill_own_lanes(c);
  const CircuitState* const states[1] = {&c.state};
  const double* const predictions[1] = {w.p};
  StepOutcome out[1] = {};
  if (c.columns.group_blocks) {
    solve_group<double, true>(c.own_lanes, states, predictions, out);
  } else {
    solve_group<double, false>(c.own_lanes, states, predictions, out);
  }
  step_advance<double, V>(c, w);
  solve_jfet<double>(c.own_lanes, states, predictions, out);
  return step_end<double, V>(c, w, out[0]);
}

// Two independent circuits, each Newton iteration of both in the lanes of
// one register; each lane follows exactly its own circuit's arithmetic.
// The inexact builds carry each circuit's next prediction in ca and cb.
template <class L, class V>
inline void step_two(Circuit& a, Circuit& b, double& va, double& vb, Carry& ca,
                     Carry& cb) noexcept {
  static_assert(lane_width<L> == 2);
  constexpr bool carried = !LaneTraits<L>::exact;
  StepWork wa;
  StepWork wb;
  step_begin<L, V>(a, va, wa, carried ? &ca : nullptr);
  step_begin<L, V>(b, vb, wb, carried ? &cb : nullptr);
  if (a.pair_lanes.stamp[0] != a.matrix_stamp || a.pair_lanes.stamp[1] != b.matrix_stamp) {
    fill_pair_lanes(a, b);
  }
  const CircuitState* const states[2] = {&a.state, &b.state};
  const double* const predictions[2] = {wa.p, wb.p};
  StepOutcome out[2] = {};
  if (a.columns.group_blocks && b.columns.group_blocks) {
    solve_group<L, true>(a.pair_lanes, states, predictions, out);
  } else {
    solve_group<L, false>(a.pair_lanes, states, predictions, out);
  }
  step_advance<L, V>(a, wa);
  step_advance<L, V>(b, wb);
  if constexpr (carried) {
    step_carry<L, V>(a, wa, out[0], ca);
    step_carry<L, V>(b, wb, out[1], cb);
  }
  solve_jfet<L>(a.pair_lanes, states, predictions, out);
  const uint64_t recoveries_a = a.counters.recoveries;
  const uint64_t recoveries_b = b.counters.recoveries;
  va = step_end<L, V>(a, wa, out[0]);
  vb = step_end<L, V>(b, wb, out[1]);
  // A recovery restarts the state from the operating point.
  ca.valid = carried && a.counters.recoveries == recoveries_a;
  cb.valid = carried && b.counters.recoveries == recoveries_b;
}

// count steps of the pair in a row.
template <class L, class V>
inline void step_pair_run(Circuit& a, Circuit& b, double* va, double* vb, int count) noexcept {
  Carry ca;
  Carry cb;
  for (int k = 0; k < count; ++k) step_two<L, V>(a, b, va[k], vb[k], ca, cb);
}

}  // namespace step_kernel

#endif
