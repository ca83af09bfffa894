// Deciding, during a folder walk, which files are tracks.
//
// Most files are decided by their extension alone: the usual audio extensions
// are tracks, and the companions of a music library (cover images, cue sheets,
// playlists, logs, text) are not. Only a file with any other extension, or with
// none, is opened and probed: its first bytes (as many as FFmpeg needs, mostly
// a few kilobytes) are matched against FFmpeg's formats, and its header is read
// to see whether it declares an audio stream. Only formats without a header
// have a few packets read as well; nothing is decoded for the rest.
//
// Thread-safe: [any thread] of the [main process] (walking folders) or a worker may call
// these at any time.
#pragma once

#include <string>

#include "host/cli/decode/FileExtension.h"

namespace kadrel {

enum class ExtensionKind { Audio, NotAudio, Unknown };

// What the file name's extension (case-insensitive) says; Unknown when the
// name has none or one that is on neither list.
ExtensionKind classifyExtension(const std::string& path);

// True when FFmpeg recognises the file's content and finds an audio stream in
// its header. False for anything that cannot be opened or read.
bool probeForAudio(const std::string& path);

// A folder walk's test: the extension when it decides, else the probe. The
// file is not opened when its extension decides.
bool looksLikeAudio(const std::string& path);

}  // namespace kadrel
