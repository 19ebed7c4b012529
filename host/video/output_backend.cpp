/*
 * Arithmetic that both output backends share, so a frame lands in the same place whichever one
 * draws it. The letterbox takes its pixel shape from the aspect factor, and no state is kept
 * between calls.
 */
#include "host/video/output_backend.h"

#include <algorithm>
#include <cmath>

#include "game/game_descriptor.h"
#include "host/config/host_config.h"

int output_vsync_interval(const HostConfig* config, const GameDescriptor* descriptor) {
  const bool paced_presents =
      descriptor != nullptr && descriptor->present_rate != nullptr && descriptor->present_rate(0) > 0;
  if (paced_presents || config->disable_frame_delay) return 0;
  return config->vsync == 0 ? 0 : config->vsync == 2 ? -1 : 1;
}

void output_aspect_factor(int aspect, int* numerator, int* denominator) {
  switch (aspect) {
    case 1: *numerator = 1, *denominator = 1; return;
    case 2: *numerator = 7, *denominator = 8; return;
    default: *numerator = 7, *denominator = 6; return;
  }
}

OutputRect output_letterbox(int frame_width, int frame_height, int output_width, int output_height, int aspect,
                            bool ignore_aspect, bool integer_scale) {
  OutputRect rect = {0, 0, std::max(output_width, 1), std::max(output_height, 1)};
  // Leaving here for sizes below 1 keeps zero out of the divisions further down.
  if (ignore_aspect || frame_width < 1 || frame_height < 1 || output_width < 1 || output_height < 1) return rect;
  int numerator, denominator;
  output_aspect_factor(aspect, &numerator, &denominator);
  // A 256 x 224 frame at 7/6 is 298.67 wide; in 1920 x 1080 the height limits the scale to 4.82,
  // giving 1440 x 1080 at x 240.
  const double display_width = static_cast<double>(numerator) * frame_width / denominator;
  double scale = std::min(output_width / display_width, static_cast<double>(output_height) / frame_height);
  // A scale below 1 stays fractional, because floor would make it 0 and the picture empty.
  if (integer_scale && scale >= 1.0) scale = std::floor(scale);
  rect.h = static_cast<int>(frame_height * scale + 0.5);
  rect.w = static_cast<int>(display_width * scale + 0.5);
  if (!integer_scale) {
    const int gap_w = output_width - rect.w, gap_h = output_height - rect.h;
    // The limit is output pixels per frame pixel, rounded up: 1920 over 256 gives 8.
    if (gap_w > 0 && gap_w <= (output_width + frame_width - 1) / frame_width) rect.w = output_width;
    if (gap_h > 0 && gap_h <= (output_height + frame_height - 1) / frame_height) rect.h = output_height;
  }
  rect.x = (output_width - rect.w) / 2;
  rect.y = (output_height - rect.h) / 2;
  return rect;
}
