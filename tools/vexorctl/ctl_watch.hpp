// vexorctl's watch: what the radio receiver sends and what vexorcd makes of
// it. Reads the receiver's hiddev node beside the daemon (hiddev hands every
// reader every event) with the receiver's own read of reports, and runs each
// report and each idle wait through the daemon's own hold decisions on a hold
// state of its own; it never offers a key to the media center and never
// sends an action.
#pragma once

// `watch [DEVICE] [--raw]`, given the words after "watch": prints the
// receiver's identification, then one line per report (and per idle wait
// that decides something) until SIGINT or SIGTERM (exit 0); exit 1 when the
// device cannot be opened or goes away, 2 on a usage error.
int CtlWatch(int argc, char** argv);
