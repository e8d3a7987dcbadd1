// Interleaved A/B timing of core builds on a shared machine: loads each
// core module given on the command line and lets them take turns on the
// same 0.1 s chunks of a guitar-like signal, driven as the shell drives a
// pair (the signal and settings of core_bench). A load spike then hits
// every build alike, which separate benchmark runs cannot promise. Prints,
// per module, the real-time factor of the median chunk and of all chunks
// together, and the share of one core a stereo instance takes.
//   core_ab [--rounds N] [--rate HZ] module.so [module.so ...]
// Build a baseline module from another checkout (target core_module) and
// pass both.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core_module.h"
#include "rat_core_fixtures.h"

namespace {

struct Contender {
  std::string path;
  const ZiveCoreModule* api = nullptr;
  RatCore* left = nullptr;
  RatCore* right = nullptr;
  std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 60;
  double fs = 48000.0;
  std::vector<const char*> paths;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--rate") == 0 && k + 1 < argc) {
      fs = std::atof(argv[++k]);
      if (!(fs >= 8000.0 && fs <= 768000.0)) {
        std::fprintf(stderr, "core_ab: rate out of range\n");
        return 2;
      }
    } else {
      paths.push_back(argv[k]);
    }
  }
  std::vector<Contender> contenders;
  for (const char* path : paths) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "core_ab: %s\n", dlerror());
      return 2;
    }
    using Entry = const ZiveCoreModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "zive_core_module"));
    if (entry == nullptr) {
      std::fprintf(stderr, "core_ab: %s is not a core module\n", path);
      return 2;
    }
    Contender c;
    c.path = path;
    c.api = entry();
    c.left = c.api->create();
    c.right = c.api->create();
    for (RatCore* core : {c.left, c.right}) {
      c.api->set_distortion(core, 0.78f);
      c.api->set_filter(core, 0.70f);
      c.api->set_volume(core, 0.87f);
      c.api->prepare(core, fs, 64);
    }
    contenders.push_back(std::move(c));
  }
  if (contenders.empty()) {
    std::fprintf(stderr, "usage: core_ab [--rounds N] [--rate HZ] module.so [module.so ...]\n");
    return 2;
  }

  const int chunk = static_cast<int>(fs / 10.0) / 64 * 64;  // 0.1 s in whole calls
  const int total = 2 * static_cast<int>(fs);  // two seconds, cycled, as in core_bench
  const std::vector<float> left_in = core_test::plucked_string(fs, 110.0, total, 1);
  const std::vector<float> right_in = core_test::plucked_string(fs, 164.8, total, 2);
  float l[64], r[64], dl[64], dr[64];
  int position = 0;
  for (int round = 0; round < rounds; ++round) {
    for (Contender& c : contenders) {
      int p = position;
      const auto start = std::chrono::steady_clock::now();
      for (int k = 0; k < chunk; k += 64, p += 64) {
        std::memcpy(l, &left_in[static_cast<size_t>(p)], sizeof l);
        std::memcpy(r, &right_in[static_cast<size_t>(p)], sizeof r);
        c.api->process_dry(c.left, l, dl, 64);
        c.api->process_dry(c.right, r, dr, 64);
        c.api->process_stereo(c.left, c.right, l, r, 64);
      }
      c.seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    position += chunk;
    if (position + chunk > total) position = 0;
  }
  const double audio = chunk / fs;
  for (Contender& c : contenders) {
    std::vector<double> t = c.seconds;
    std::sort(t.begin(), t.end());
    double sum = 0.0;
    for (double x : t) sum += x;
    const double all = audio * static_cast<double>(t.size()) / sum;
    std::printf("%-48s %6.0f Hz rtf median chunk %6.2f  all chunks %6.2f  (%.1f %% of a core)\n",
                c.path.c_str(), fs, audio / t[t.size() / 2], all, 100.0 / all);
    c.api->destroy(c.left);
    c.api->destroy(c.right);
  }
  return 0;
}
