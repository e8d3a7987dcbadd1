/*
 * Turns a netlist into the state-space matrices of one time step. A rebuild stamps resistors,
 * capacitor companion conductances and sources into one nodal matrix, inverts it in the scratch
 * storage, and reads the matrices off as differences of rows and columns of the inverse. The
 * target is marked invalid on entry and valid only as the last step, so a build that stops early
 * cannot pass for a finished one.
 */
#include "dk_build.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

// Reduces work to the identity and applies the same row operations to result, which therefore ends
// as the inverse. Bit c of mask[r] is set when result.m[r][c] may be non-zero; one 64-bit word per
// row is what ties the size to 64.
bool dk_invert(SquareMatrix& work, SquareMatrix& result) noexcept {
  const int n = work.n;
  if (n < 0 || n > dk_max_mna) return false;
  uint64_t mask[dk_max_mna];
  result.n = n;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) result.m[r][c] = r == c ? 1.0 : 0.0;
    mask[r] = uint64_t{1} << r;
  }

  for (int m = 0; m < n; ++m) {
    int best = m;
    double best_abs = std::fabs(work.m[m][m]);
    for (int r = m + 1; r < n; ++r) {
      const double v = std::fabs(work.m[r][m]);
      if (v > best_abs) {
        best_abs = v;
        best = r;
      }
    }
    if (best_abs == 0.0) return false;
    if (best != m) {
      for (int c = 0; c < n; ++c) {
        std::swap(work.m[m][c], work.m[best][c]);
        std::swap(result.m[m][c], result.m[best][c]);
      }
      // The mask describes the contents of a result row, so it has to move with them.
      std::swap(mask[m], mask[best]);
    }

    const double scale = 1.0 / work.m[m][m];
    for (int c = 0; c < n; ++c) work.m[m][c] *= scale;
    for (uint64_t bits = mask[m]; bits != 0; bits &= bits - 1) {
      result.m[m][std::countr_zero(bits)] *= scale;
    }

    for (int o = 0; o < n; ++o) {
      if (o == m) continue;
      // Copied first, because the loop below overwrites this entry when c reaches m.
      const double t = work.m[o][m];
      if (t == 0.0) continue;
      for (int c = 0; c < n; ++c) work.m[o][c] -= t * work.m[m][c];
      for (uint64_t bits = mask[m]; bits != 0; bits &= bits - 1) {
        const int c = std::countr_zero(bits);
        result.m[o][c] -= t * result.m[m][c];
      }
      // Row o has just taken in a multiple of row m, so it can be non-zero wherever row m was.
      mask[o] |= mask[m];
    }
  }

  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) work.m[r][c] = result.m[r][c];
  }
  return true;
}

namespace {

// Resistors are not checked because no matrix dimension depends on them. 60 nodes with 4 sources
// give 64 unknowns and just fit.
bool within_limits(const Netlist& n) noexcept {
  return n.capacitor_count <= dk_max_states && n.source_count <= dk_max_sources &&
         n.voltage_port_count <= dk_max_voltage_ports &&
         n.current_port_count <= dk_max_current_ports && n.output_count <= dk_max_outputs &&
         n.node_count + n.source_count <= dk_max_mna;
}

// Ground has no row or column, so an element to ground adds only to the other node's diagonal.
void stamp(SquareMatrix& m, int32_t a, int32_t b, double g) noexcept {
  if (a >= 0) m.m[a][a] += g;
  if (b >= 0) m.m[b][b] += g;
  if (a >= 0 && b >= 0) {
    m.m[a][b] -= g;
    m.m[b][a] -= g;
  }
}

// Row a minus row b of a matrix with `cols` columns; ground rows are zero.
template <int Cols>
void project(const double (*rows)[Cols], int cols, int32_t a, int32_t b, double* out) noexcept {
  for (int c = 0; c < cols; ++c) {
    const double va = a >= 0 ? rows[a][c] : 0.0;
    const double vb = b >= 0 ? rows[b][c] : 0.0;
    out[c] = va - vb;
  }
}

}  // namespace

void dk_check_limits(const Netlist& netlist) {
  if (!within_limits(netlist)) throw std::runtime_error(dk_size_limit_message);
}

bool dk_build(const Netlist& netlist, double t, DkMatrices& target, DkScratch& scratch) {
  target.valid = false;
  dk_check_limits(netlist);
  return dk_rebuild(netlist, t, target, scratch);
}

bool dk_rebuild(const Netlist& netlist, double t, DkMatrices& target,
                DkScratch& scratch) noexcept {
  target.valid = false;
  if (!within_limits(netlist)) return false;
  const int nn = netlist.node_count;
  const int ncap = netlist.capacitor_count;
  const int nsrc = netlist.source_count;
  const int nv = netlist.voltage_port_count;
  const int ni = netlist.current_port_count;
  const int nout = netlist.output_count;
  const int size = nn + nsrc;

  SquareMatrix& mna = scratch.mna;
  mna.n = size;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) mna.m[r][c] = 0.0;
  }
  // Capacitors are open at DC, so without gmin a node reached only through them would have an
  // all-zero row and make the matrix singular.
  for (int r = 0; r < nn; ++r) mna.m[r][r] += netlist.gmin;
  for (int k = 0; k < netlist.resistor_count; ++k) {
    const NetlistElement& e = netlist.resistors[k];
    stamp(mna, e.a, e.b, 1.0 / e.value);
  }
  double z[dk_max_states] = {};
  for (int k = 0; k < ncap; ++k) {
    const NetlistElement& e = netlist.capacitors[k];
    // 100 nF at a step of 1/48000 s gives 2 * 1e-7 * 48000 = 0.0096 S. At DC z stays 0 and nothing
    // is stamped.
    if (t > 0.0) {
      z[k] = 2.0 * e.value / t;
      stamp(mna, e.a, e.b, z[k]);
    }
  }
  // Row nn + j states that the potential of a minus that of b equals source j; the matching column
  // brings the source's current into the node equations.
  for (int j = 0; j < nsrc; ++j) {
    const NetlistTerminals& s = netlist.sources[j];
    const int r = nn + j;
    if (s.a >= 0) {
      mna.m[s.a][r] += 1.0;
      mna.m[r][s.a] += 1.0;
    }
    if (s.b >= 0) {
      mna.m[s.b][r] -= 1.0;
      mna.m[r][s.b] -= 1.0;
    }
  }

  if (!dk_invert(mna, scratch.inverse)) return false;
  const auto& s = mna.m;  // now the inverse

  // Column a minus column b of the inverse is the response to a unit current into a and out of b.
  // A source value sits directly in the right-hand side at nn + j, so its column is taken as it
  // is.
  for (int r = 0; r < size; ++r) {
    for (int k = 0; k < ncap; ++k) {
      const NetlistElement& e = netlist.capacitors[k];
      scratch.s_nx[r][k] = (e.a >= 0 ? s[r][e.a] : 0.0) - (e.b >= 0 ? s[r][e.b] : 0.0);
    }
    for (int k = 0; k < ni; ++k) {
      const NetlistTerminals& p = netlist.current_ports[k];
      scratch.s_ni[r][k] = (p.a >= 0 ? s[r][p.a] : 0.0) - (p.b >= 0 ? s[r][p.b] : 0.0);
    }
    for (int j = 0; j < nsrc; ++j) scratch.s_nu[r][j] = s[r][nn + j];
  }

  DkMatrices& m = target;
  // Reset only once the inversion has succeeded, so a failure keeps the old matrices. Clearing
  // everything also removes entries that a larger earlier netlist left beyond the new counts.
  m = DkMatrices{};
  for (int p = 0; p < nv; ++p) {
    const NetlistTerminals& port = netlist.voltage_ports[p];
    project(scratch.s_nx, ncap, port.a, port.b, m.d[p]);
    project(scratch.s_nu, nsrc, port.a, port.b, m.e[p]);
    project(scratch.s_ni, ni, port.a, port.b, m.f[p]);
  }
  for (int o = 0; o < nout; ++o) {
    const NetlistTerminals& out = netlist.outputs[o];
    project(scratch.s_nx, ncap, out.a, out.b, m.d_out[o]);
    project(scratch.s_nu, nsrc, out.a, out.b, m.e_out[o]);
    project(scratch.s_ni, ni, out.a, out.b, m.f_out[o]);
  }
  for (int k = 0; k < ncap; ++k) {
    const NetlistElement& cap = netlist.capacitors[k];
    project(scratch.s_nx, ncap, cap.a, cap.b, m.qx[k]);
    project(scratch.s_nu, nsrc, cap.a, cap.b, m.qu[k]);
    project(scratch.s_ni, ni, cap.a, cap.b, m.qi[k]);
  }
  for (int k = 0; k < ncap; ++k) {
    m.z[k] = z[k];
    // With the capacitor current i = z v - x, the trapezoidal rule gives x_next = z v + i = 2 z v
    // - x; the -x is the 1 taken off the diagonal. At DC z is 0, which leaves a as minus the
    // identity and b and ci as zero.
    for (int l = 0; l < ncap; ++l) m.a[k][l] = 2.0 * z[k] * m.qx[k][l] - (k == l ? 1.0 : 0.0);
    for (int j = 0; j < nsrc; ++j) m.b[k][j] = 2.0 * z[k] * m.qu[k][j];
    for (int j = 0; j < ni; ++j) m.ci[k][j] = 2.0 * z[k] * m.qi[k][j];
  }
  m.states = ncap;
  m.sources = nsrc;
  m.voltage_ports = nv;
  m.current_ports = ni;
  m.outputs = nout;
  m.valid = true;
  return true;
}
