/*
 * Turns a folder listing into a pack. A folder is read once into a Listing that holds every name
 * and the track names already parsed; the two searches differ only in how they choose the prefix,
 * by highest count or by a given name. Both then hand the listing to one gathering step, which
 * fills in the track paths and the data file. Later lookups use the finished pack and do not touch
 * the disk.
 */
#include "coprocessors/msu1_pack.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

namespace {

// One track file of the listing.
struct TrackEntry {
  std::string prefix;
  uint32_t track;  // may exceed 65535: counted, never played
  std::string name;
  bool canonical;  // spelled "PREFIX-N.pcm" exactly
};

struct Listing {
  std::string folder;
  std::vector<TrackEntry> tracks;
  std::vector<std::string> names;  // every entry, for the data file
};

bool parse_track_name(const char* name, TrackEntry* entry) {
  const size_t length = strlen(name);
  // The shortest name that passes is "a-1.pcm", 7 characters.
  if (length < 7 || strcasecmp(name + length - 4, ".pcm") != 0) return false;
  // Scanned backwards, so only the last "-" counts: "my-pack-07.pcm" gives prefix "my-pack" and
  // track 7, not canonical because of the leading zero.
  size_t digits_start = length - 4;
  while (digits_start > 0 && name[digits_start - 1] >= '0' && name[digits_start - 1] <= '9') digits_start--;
  const size_t digits = length - 4 - digits_start;
  if (digits == 0 || digits_start < 2 || name[digits_start - 1] != '-') return false;
  const size_t prefix_length = digits_start - 1;
  if (prefix_length > kMsu1PrefixMax) return false;
  uint32_t track = 0;
  // Stops taking digits once past 99999, so the value stays within six digits and cannot overflow,
  // yet remains above 65535.
  for (size_t i = digits_start; i < length - 4; i++) track = track > 99999 ? track : track * 10 + (name[i] - '0');
  entry->prefix.assign(name, prefix_length);
  entry->track = track;
  entry->name = name;
  entry->canonical = strcmp(name + length - 4, ".pcm") == 0 && (name[digits_start] != '0' || digits == 1);
  return true;
}

bool list_folder(const char* folder, Listing* listing) {
  struct stat info;
  if (!folder || !*folder || stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  listing->folder = folder;
  // A lone "/" is kept, as stripping it would leave no folder.
  while (listing->folder.size() > 1 && (listing->folder.back() == '/' || listing->folder.back() == '\\'))
    listing->folder.pop_back();
  DIR* dir = opendir(folder);
  if (!dir) return false;
  while (const dirent* entry = readdir(dir)) {
    // Copied at once, because the next readdir may overwrite the entry.
    listing->names.push_back(entry->d_name);
    TrackEntry track;
    if (parse_track_name(entry->d_name, &track)) listing->tracks.push_back(track);
  }
  closedir(dir);
  return true;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

// The pack of `prefix` (the spelling that counts) gathering every listed
// track whose prefix `matches`.
template <typename Matches>
void gather(const Listing& listing, const std::string& prefix, Matches matches, Msu1Pack* pack) {
  *pack = Msu1Pack{};
  pack->folder = listing.folder;
  pack->prefix = prefix;
  for (const TrackEntry& entry : listing.tracks) {
    if (!matches(entry.prefix)) continue;
    // Counts files, not distinct numbers: duplicates and tracks above 65535 are included, so it
    // can exceed the size of `tracks`.
    pack->track_count++;
    if (entry.track > 0xFFFF) continue;
    const uint16_t track = static_cast<uint16_t>(entry.track);
    Msu1PackTrack* known = nullptr;
    for (Msu1PackTrack& seen : pack->tracks)
      if (seen.track == track) known = &seen;
    // For "game", a listed "GAME-01.PCM" holds track 1 until "game-1.pcm" turns up and replaces
    // it, whatever their order. Among inexact spellings the first listed stays.
    const bool exact = entry.canonical && entry.prefix == prefix;
    if (!known)
      pack->tracks.push_back(Msu1PackTrack{track, join(listing.folder, entry.name)});
    else if (exact)
      known->path = join(listing.folder, entry.name);
  }
  // The data file: "PREFIX.msu" as spelled, else any spelling of it.
  for (const std::string& name : listing.names) {
    // The length test comes first, so that the suffix compare starts inside the name.
    if (name.size() != prefix.size() + 4 || strcasecmp(name.c_str() + prefix.size(), ".msu") != 0) continue;
    if (!matches(name.substr(0, prefix.size()))) continue;
    const bool exact = name.compare(0, prefix.size(), prefix) == 0 && name.compare(prefix.size(), 4, ".msu") == 0;
    if (pack->data_path.empty() || exact) pack->data_path = join(listing.folder, name);
  }
}

}  // namespace

bool msu1_pack_detect(const char* folder, Msu1Pack* pack) {
  Listing listing;
  if (!list_folder(folder, &listing)) return false;
  struct Prefix {
    std::string name;
    int count;
  };
  // Once the table is full new prefixes are passed over, while those already in it go on counting.
  std::vector<Prefix> prefixes;
  for (const TrackEntry& entry : listing.tracks) {
    Prefix* known = nullptr;
    for (Prefix& prefix : prefixes)
      if (prefix.name == entry.prefix) known = &prefix;
    if (known)
      known->count++;
    else if (prefixes.size() < kMsu1PackPrefixes)
      prefixes.push_back(Prefix{entry.prefix, 1});
  }
  if (prefixes.empty()) return false;
  // Only a strictly higher count replaces the best, so a tie goes to the prefix listed first.
  const Prefix* best = &prefixes[0];
  for (const Prefix& prefix : prefixes)
    if (prefix.count > best->count) best = &prefix;
  const std::string winner = best->name;
  gather(listing, winner, [&](const std::string& prefix) { return prefix == winner; }, pack);
  return true;
}

bool msu1_pack_named(const char* folder, const char* name, Msu1Pack* pack) {
  Listing listing;
  if (!name || !list_folder(folder, &listing)) return false;
  const auto matches = [&](const std::string& prefix) { return strcasecmp(prefix.c_str(), name) == 0; };
  // `name` itself becomes the pack's prefix, so the caller's spelling decides what is exact. The
  // pack is overwritten even when the result is false for want of tracks.
  gather(listing, name, matches, pack);
  return pack->track_count > 0;
}

// The pointer belongs to the pack's own string and lasts only until the pack is changed.
const char* msu1_pack_track_path(const Msu1Pack* pack, uint16_t track) {
  if (!pack) return nullptr;
  for (const Msu1PackTrack& entry : pack->tracks)
    if (entry.track == track) return entry.path.c_str();
  return nullptr;
}
