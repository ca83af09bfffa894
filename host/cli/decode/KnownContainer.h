// Opening the common lossless containers without a content probe.
//
// A file whose extension and first bytes name the same container, one whose
// header describes its stream in full (WAV and RF64, AIFF, FLAC: rate,
// channels, sample width and length), can go straight to that container's
// demuxer: no probe runs every format's test over its first bytes (the MPEG
// audio one among them, which searches a WAV's samples for frame headers), and
// no packets are read ahead to learn what the header already said.
//
// Only a file both its name and its bytes agree on is taken this way; every
// other file, and any file the quick way fails on, is opened as before.
//
// [any thread]; nothing keeps state.
#pragma once

#include <string>

extern "C" {
struct AVFormatContext;
struct AVInputFormat;
}

namespace kadrel {

class FileSource;

// The demuxer for the file when its extension and its signature name the
// same one of these containers; null otherwise.
const AVInputFormat* knownContainer(const std::string& path, const FileSource& source);

// Whether the opened container's header describes its stream well enough to
// decode without reading ahead: a single audio stream of integer or float PCM
// or of FLAC, with channels, a rate and a length.
bool headerDescribesStreams(const AVFormatContext& container);

}  // namespace kadrel
