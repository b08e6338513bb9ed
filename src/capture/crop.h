// Cutting regions out of the frozen monitor pictures.
#pragma once

#include <utility>
#include <vector>

#include "capture/frozen.h"
#include "capture/rect.h"
#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

// The region is cut from the monitor under its centre only (the first screen in the list
// when no monitor holds the centre) and clipped at that monitor's picture. The caller holds
// the frozen list's read lock; only the selected rectangle is copied.
Res<RgbaImage> crop_frozen_region(const std::vector<FrozenScreen>& screens, Rect region);

// One picture of every monitor at its desktop place, over transparent black where no monitor
// lies; later screens overwrite earlier ones. Also answers the union rectangle.
Res<std::pair<RgbaImage, Rect>> compose_all_screens(const std::vector<FrozenScreen>& screens);

}  // namespace glimmora
