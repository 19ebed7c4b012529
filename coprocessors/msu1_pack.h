// An MSU-1 pack as a folder spells it: the audio tracks "PREFIX-N.pcm" and
// the data file "PREFIX.msu".
//
// A pack made on a system that ignores letter case may name its files
// "NAME-1.PCM" or "name-01.pcm" where the player asks for "name-1.pcm"; on
// Linux only the spelling in the folder opens. So a pack is found by listing
// the folder, and each track keeps the file name the folder gave it.
//
// A track file counts when its name has at least 7 characters and ends in
// ".pcm" (any letter case) right after one or more decimal digits (the track
// number, leading zeros allowed) right after a "-", with a prefix of 1 to
// 1023 characters before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kMsu1PrefixMax = 1023;
// Different prefixes one folder is searched for.
inline constexpr int kMsu1PackPrefixes = 16;

struct Msu1PackTrack {
  uint16_t track;
  std::string path;  // folder + "/" + the name as listed
};

struct Msu1Pack {
  std::string folder;  // without trailing separators
  std::string prefix;  // as the folder spells it
  int track_count = 0;  // track files counted for the prefix
  std::vector<Msu1PackTrack> tracks;
  std::string data_path;  // the data file as listed; empty when the folder has none
};

// The pack with the most track files in `folder` (the first listed on a
// tie; prefixes compared exactly, at most 16 of them). False when `folder` is
// no folder or holds no track file.
bool msu1_pack_detect(const char* folder, Msu1Pack* pack);
// The pack whose prefix is `name` without regard to letter case (an exact
// spelling wins). False when `folder` holds no track file of it.
bool msu1_pack_named(const char* folder, const char* name, Msu1Pack* pack);
// The listed file of `track`, or null.
const char* msu1_pack_track_path(const Msu1Pack* pack, uint16_t track);
