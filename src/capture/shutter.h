// The shutter click played when a capture action starts.
#pragma once

#include <cstdint>
#include <vector>

namespace glimmora {

// The click as a complete WAV file (16-bit PCM, mono, 44.1 kHz), built once on first use.
const std::vector<std::uint8_t>& shutter_wav();

// Starts the click on the default output and returns at once. Without a sound server, or
// when anything fails, nothing is heard and nothing is reported.
void play_shutter_sound();

}  // namespace glimmora
