// The files korvun writes (the sound file of --output, the screen file of
// --screen, the MIDI file of --midi-out) against the files the run reads,
// and how they are opened.
//
// Before anything is opened for writing, an output that is an input (the
// song, the bank), or that is another output, is refused. Two names are the
// same file when they lead to the same device and inode, or to the same path
// once links, "." and ".." are resolved (for a file that does not exist yet).
// A new file beside the inputs, in the folder that is drive C:, is as
// welcome as anywhere.
//
// Then every output is opened before any is cut short, so that a run refused
// for one it cannot make leaves all the others as they were. An output is
// written in place, through the name the user gave: a link is written
// through, a hard link stays one, and a file cut off mid-render holds what
// was written up to its last update.
//
// Standard output as an output (the sound's "-") is korvun's own standard
// output, never cut; it is the same file as an input or another output only
// where it is a regular file. A character device (/dev/null, a terminal) is
// no file that two outputs could overwrite in each other: any number may go
// there.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pc {
class Dos;
}

namespace host {

struct OutputFile {
  std::string what;        // "sound file", "screen file", "MIDI file"
  std::string path;        // as the user gave it
  bool read_back = false;  // its writer reads it too (a sound file's header)
  bool standard_output = false;  // korvun's standard output, whatever `path` says
};

// Whether the output is a stream (standard output, a FIFO, a device, a
// socket: anything but a regular file, or a file not made yet).
bool is_stream(const OutputFile& out);

// Throws HostError (status 1) naming the first output that would overwrite
// an input (host paths) or another output.
void refuse_overwrites(const std::vector<OutputFile>& outputs, const std::vector<std::string>& inputs);

// Throws HostError unless standard output is open.
void check_standard_output_takes_sound();

// Whether `fd` leads to the file that standard output leads to.
bool leads_to_standard_output(int fd);

// Every output kept out of the program's reach through DOS (pc/dos/kept_out.h);
// standard output only where it is a regular file, the one kind DOS could find.
void keep_out_of_dos(pc::Dos& dos, const std::vector<OutputFile>& outputs);

// The outputs, each opened for writing as it is (a missing one made empty,
// through a link to nothing yet where it leads). One that cannot be opened
// is a HostError naming it and why; the files made up to then are removed
// again, and every existing output is as it was. The same holds when the run
// is refused later, until commit(): until then the destructor removes the
// files made and leaves the others untouched.
class OpenedOutputs {
 public:
  explicit OpenedOutputs(const std::vector<OutputFile>& outputs);
  ~OpenedOutputs();
  OpenedOutputs(const OpenedOutputs&) = delete;
  OpenedOutputs& operator=(const OpenedOutputs&) = delete;

  // HostError if the output at `index` is a terminal, which a sound file
  // would be written onto (standard output, /dev/tty).
  void refuse_terminal(size_t index) const;
  // Once nothing else can refuse the run: every output emptied, for its
  // writer to write from its start. HostError if one cannot be.
  void commit();
  // The descriptor of the output at `index` (in the order given), after
  // commit(), for its writer to own from then on.
  int take(size_t index);
  // The same as a stream to write; HostError if none can be made of it.
  std::FILE* take_stream(size_t index);

 private:
  struct Opened {
    OutputFile file;
    int fd = -1;
    bool made = false;  // the run made the file: not there before
  };
  void remove_made();

  std::vector<Opened> opened_;
  bool committed_ = false;
};

}  // namespace host
