// SIGINT, SIGTERM and SIGHUP (a terminal that hung up, or none at all) during
// a run are taken as the user's Ctrl-C: the run is told, presses Esc, and the
// program ends through its own shut-down, so the sound file and the screen
// file are finished as after any run. A second such signal ends the run at
// once, still finishing the files; a third (korvun no longer getting on)
// gives the terminal back and takes the signal's default action. When the
// run is over, korvun ends by the first signal's default action, so that
// whoever sent it sees it did its work (status 128 + the signal's number).
#pragma once

namespace host::stop_signals {

// Takes the three signals over for the rest of the process (those not
// ignored from the start, as under nohup).
void install();
// How many have come since install(), and the first one's number (0: none).
int received();
int first();
// Called, from the signal handler, before the third signal's default
// action: must be async-signal-safe.
void set_last_resort(void (*give_back)());
// If a signal came: its default action now (does not return); else nothing.
void end_as_received();

}  // namespace host::stop_signals
