// The program's 16 x 16 default window icon: blue corner brackets around a white letter.
#pragma once

#include "encode/image.h"

namespace glimmora {

const RgbaImage& default_window_icon();

}  // namespace glimmora
