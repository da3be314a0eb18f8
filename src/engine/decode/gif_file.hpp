#pragma once
// The owner of a giflib decoder, for the decoder and the animation check alike.

#include <gif_lib.h>

#include "platform/handles.hpp"

namespace fennow::engine {

inline void close_gif(GifFileType* gif) noexcept {
  int error = 0;
  (void)DGifCloseFile(gif, &error);
}

using GifHandle = platform::Handle<GifFileType, close_gif>;

}  // namespace fennow::engine
