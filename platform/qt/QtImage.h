#pragma once
// Bitmaps as Qt images.
#include <QImage>

#include "platform/Bitmap.h"

namespace platform {

// The bitmap as a Qt image of the same size, upright, every pixel opaque (a 32-bit
// bitmap's fourth byte is not read). Indexed depths go through their colour table; an
// empty bitmap gives a null image.
QImage BitmapToImage(const Bitmap& bitmap);

}  // namespace platform
