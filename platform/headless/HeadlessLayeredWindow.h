#pragma once
// A layered window without a display: it keeps the last frame it was given, so that
// tests of the frame output see exactly what would have reached the screen.
#include <cstdint>
#include <string>

#include "platform/LayeredWindow.h"
#include "platform/headless/HeadlessWindow.h"

namespace platform {

class HeadlessLayeredWindow final : public LayeredWindow {
 public:
  HeadlessLayeredWindow() = default;
  explicit HeadlessLayeredWindow(const ScreenRect& rect) : window_(rect, false) {}

  ScreenRect GetScreenRect() const override { return window_.GetScreenRect(); }
  bool IsVisible() const override { return window_.IsVisible(); }
  void MoveTo(int32_t x, int32_t y) override { window_.MoveTo(x, y); }
  void MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) override {
    window_.MoveResize(x, y, width, height);
  }
  void Show() override { window_.Show(); }
  bool UpdateLayered(const Bitmap& frame, LayeredBlend blend) override;
  void Raise() override { ++raises_; }
  void SetTitle(const std::string& title) override { title_ = title; }

  // The last frame shown (empty before the first) and how it was blended.
  const Bitmap& Frame() const { return frame_; }
  LayeredBlend Blend() const { return blend_; }
  int32_t UpdateCount() const { return updates_; }
  int32_t RaiseCount() const { return raises_; }
  const std::string& Title() const { return title_; }

 private:
  HeadlessWindow window_;
  Bitmap frame_;
  LayeredBlend blend_ = LayeredBlend::kPerPixelAlpha;
  int32_t updates_ = 0;
  int32_t raises_ = 0;
  std::string title_;
};

}  // namespace platform
