// The strings a song file holds about itself, as the sound file's tags
// (SoundTags, host/audio/sink.h): a CMF file's title, composer (the artist)
// and remarks (the comment), strings ending in a NUL that its header points
// at; a Standard MIDI File's title and copyright notice, the first sequence
// or track name (meta event 03h) and copyright notice (02h) of its first
// track.
//
// Only text becomes a tag. A string is dropped whole where it holds a
// control code (a byte below 20h but tab, CR and LF, or 7Fh), no letter or
// digit, or a byte its character set has no character for; a CMF string is
// dropped too where it does not lie in the free space of the file (its
// offset in the header's own fields, in the instrument block, in the music
// track from its start to its end-of-track event, or past the end; no NUL
// before the end), for some real files point their title at the music. A CMF file's bytes are code page 437, as
// DOS wrote them; a MIDI file's text is UTF-8 where it reads as UTF-8,
// Windows-1252 otherwise. Line ends become LF and blanks at either end go;
// a string longer than 512 bytes of UTF-8 is cut there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/audio/sink.h"

namespace host {

// The tags of a song file's bytes; none if it is neither a CMF nor a MIDI file.
SoundTags song_tags(const std::vector<uint8_t>& bytes);

// The tags of the first of `files` (host paths, the player's words in
// order) that is a CMF or MIDI file.
SoundTags song_tags(const std::vector<std::string>& files);

}  // namespace host
