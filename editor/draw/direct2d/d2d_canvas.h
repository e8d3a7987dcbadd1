// The editor's canvas on Direct2D, text through DirectWrite.
//
// DcCanvas draws into a GDI device context (a window's back buffer) through
// a DC render target; the cached bitmaps come from compatible render targets
// of it, so they stay valid until the render target goes. Everything runs on
// the thread that made the canvas ([main-thread]).
#pragma once

#include <windows.h>

#include <memory>

#include "canvas.h"

namespace zive::editor::direct2d {

class DcCanvas : public Canvas {
public:
    // The single-threaded Direct2D factory, the shared DirectWrite factory
    // and the round and dashed stroke styles; null when any of them cannot
    // be made.
    static std::unique_ptr<DcCanvas> create();

    // Makes the render target if there is none and binds it to (0, 0, width,
    // height) of dc unless it is bound there already. False on failure (the
    // render target is then dropped).
    virtual bool bind(HDC dc, int width, int height) = 0;
    // Drops the render target and what belongs to it; the next bind makes a
    // new one. A failed end_draw() does this by itself.
    virtual void release_device_resources() = 0;

    // Render targets made so far: a frame after a failure is drawn on a new one.
    virtual int render_targets_made() const = 0;
    // Test seam: the next end_draw() reports `failure` (D2DERR_RECREATE_TARGET,
    // say) as if Direct2D had, after drawing the frame.
    virtual void fail_next_frame(HRESULT failure) = 0;
};

}  // namespace zive::editor::direct2d
