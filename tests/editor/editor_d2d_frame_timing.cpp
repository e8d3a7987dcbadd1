// What frames cost on Direct2D through the window, for information (under
// Wine these are Wine's figures, not Windows'): a full frame from scratch,
// a frame after one knob moved, and a tick that finds nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "win32_window_harness.h"

namespace zive::editor::testing {
namespace {

using clock_type = std::chrono::steady_clock;

double median_us(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double time_us(int runs, F&& run) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = clock_type::now();
        run(i);
        samples.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
    return median_us(samples);
}

struct Case {
    const char* name;
    float ui_scale;
    float host_scale;
};

TEST(D2dFrameTiming, FullKnobAndIdleFrames) {
    for (const Case c : {Case{"800 x 560", 1.0f, 1.0f}, Case{"ui 1.3 x host 1.5", 1.3f, 1.5f}}) {
        ParentWindow parent;
        WindowedEditor e;
        e.shell.state.ui_scale = c.ui_scale;
        ASSERT_TRUE(e.open(parent.get(), c.host_scale));
        e.capture();
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateCompatibleBitmap(GetDC(nullptr), 1600, 1100);
        HGDIOBJ old = SelectObject(dc, bitmap);
        win32::Win32Editor& w = e.window();

        // From scratch: caches and render target dropped, as after a lost device.
        const int frames_before = w.frames_rendered();
        const double full = time_us(20, [&](int) {
            w.model().release_device_resources();
            w.backend().release_device_resources();
            w.model().mark_dirty();
            SendMessageW(e.hwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        });
        EXPECT_EQ(w.frames_rendered(), frames_before + 20);

        // One knob moves: the tick sees it, the window paints at once; the
        // other three knobs and the background come from their caches.
        const double knob = time_us(40, [&](int i) {
            e.shell.state.distortion = 0.3f + 0.01f * static_cast<float>(i);
            SendMessageW(e.hwnd(), win32::WM_EDITOR_TICK, 0, 0);
        });
        EXPECT_EQ(w.frames_rendered(), frames_before + 60);

        // Nothing changed: no frame.
        const double idle = time_us(200, [&](int) { SendMessageW(e.hwnd(), win32::WM_EDITOR_TICK, 0, 0); });
        EXPECT_EQ(w.frames_rendered(), frames_before + 60);
        EXPECT_EQ(w.frames_failed(), 0);

        std::printf("direct2d %-18s full frame %8.0f us   knob frame %8.0f us   unchanged tick %6.1f us\n", c.name,
                    full, knob, idle);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
}

}  // namespace
}  // namespace zive::editor::testing
