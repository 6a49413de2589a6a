// The connector krixmebconnector: one SBT channel context of the MySQL build
// of the SBT library, served over the request and reply pipes that
// libkrixmeb gave it, with a watchdog on the parent process.
//
// State (one per process, owned by meb_connector_run): the channel context,
// zero at start; the open piece's block size and buffer, present exactly
// between a successful sbtbackup or sbtrestore and sbtclose2.
#pragma once

// argv as given to the program (argc 4 or 5 checked by the caller): request
// read end, reply write end, mode, optional trace file. Returns the exit
// status: 0 after sbtend's reply, 1 when the loop ends otherwise, 255 for a
// mode other than 8, and when the input ends because the parent is gone.
// The watchdog ends the process with 255 once the parent is gone.
int meb_connector_run(int argc, char **argv);
