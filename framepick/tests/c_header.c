/* The public header as a C translation unit sees it: it compiles, and its records keep their sizes. */
#include "framepick/framepick.h"

size_t FramepickCVideoRecordSize(void) { return sizeof(VideoStreamInfo); }
size_t FramepickCAudioRecordSize(void) { return sizeof(AudioStreamInfo); }
size_t FramepickCFrameRateOffset(void) { return offsetof(VideoStreamInfo, frameRate); }
