// The one audio lock shared by the audio callback and every sound-unit access
// of the emulation thread. It nests per thread and may be taken before any
// audio device exists.
#pragma once

void host_audio_lock();
void host_audio_unlock();
