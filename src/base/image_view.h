// A 2-D view of samples: the pointer travels with its size. Rows may be padded; the
// stride counts elements of T from one row to the next. Interleaved colour pixels
// have `channels` samples each.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kov {

template <class T>
class ImageView {
 public:
  using Sample = T;

  ImageView() = default;
  ImageView(T* data, int width, int height, int channels = 1, ptrdiff_t stride = 0)
      : data_(data),
        width_(width),
        height_(height),
        channels_(channels),
        stride_(stride ? stride : static_cast<ptrdiff_t>(width) * channels) {
    assert(width >= 0 && height >= 0 && channels > 0);
    assert(stride_ >= static_cast<ptrdiff_t>(width) * channels);
  }

  // A view of mutable samples converts to a view of constant ones.
  template <class U, class = std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>>>
  ImageView(const ImageView<U>& other)  // NOLINT(google-explicit-constructor)
      : ImageView(other.data(), other.width(), other.height(), other.channels(), other.stride()) {}

  T* data() const { return data_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return channels_; }
  ptrdiff_t stride() const { return stride_; }
  bool empty() const { return !data_ || width_ == 0 || height_ == 0; }
  size_t rowSamples() const { return static_cast<size_t>(width_) * static_cast<size_t>(channels_); }

  T* row(int y) const {
    assert(y >= 0 && y < height_);
    return data_ + static_cast<ptrdiff_t>(y) * stride_;
  }
  T& at(int x, int y, int c = 0) const {
    assert(x >= 0 && x < width_ && c >= 0 && c < channels_);
    return row(y)[static_cast<ptrdiff_t>(x) * channels_ + c];
  }

  // The rectangle (x, y, w, h), which must lie inside the view.
  ImageView sub(int x, int y, int w, int h) const {
    assert(x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= width_ && y + h <= height_);
    return ImageView(data_ + static_cast<ptrdiff_t>(y) * stride_ + static_cast<ptrdiff_t>(x) * channels_, w, h,
                     channels_, stride_);
  }
  // Rows [y0, y1): the stripe that one worker processes.
  ImageView rows(int y0, int y1) const { return sub(0, y0, width_, y1 - y0); }

 private:
  T* data_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int channels_ = 1;
  ptrdiff_t stride_ = 0;
};

}  // namespace kov
