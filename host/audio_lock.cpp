/*
 * Guards with one recursive mutex; each nested lock needs its unlock.
 */
#include "host/audio_lock.h"

#include <mutex>

namespace {
std::recursive_mutex g_audio_mutex;
}

void host_audio_lock() { g_audio_mutex.lock(); }
void host_audio_unlock() { g_audio_mutex.unlock(); }
