// The summary line of a finished backup, from the media database's save
// sets of the run.
#pragma once

#include <cstdint>

// Prints the summary of the client's backup between the two save times (in
// seconds): the real line, or the placeholder line after a warning when the
// media database cannot tell; never fails the caller. cover asks for cover
// save sets too (unless QVR_CVRSET_MASK is set); completed adds the
// "completed savetime" line. size_out (kilobytes) and files_out are
// optional. Changes the calling thread's media-database server and control
// flags and resets the server; returns 0.
int process_backup_summary(const char *app_name, int64_t start_time, int64_t end_time,
                           const char *client, const char *server, int32_t level,
                           const char *ssname, int cover, int completed, uint64_t *size_out,
                           uint64_t *files_out);
