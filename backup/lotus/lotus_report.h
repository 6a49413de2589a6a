// The reports at the end of a Lotus backup: the summary (and the catalog file
// of the saved items when QVR_CATALOGFILE names one) and the group-run report
// the server reads. Each is made once per run.
#pragma once

#include <ctime>

#include "backup/lotus/notes_save.h"

// Posts the summary; with a catalog file, into that file (opened as the
// process's message log, mode 0644) with one line per catalogued item. The
// result is the catalog file's failure; the summary is posted regardless.
errinfo *createBackupSummary(notes_save *record, const char *logName, time_t startTime);
errinfo *createCatalogFile(notes_save *record, const char *path, const char *logName);
void printCatalogEntry(const catalogEntry *entry, bool isLogSaveSet);
// For a scheduled run: one line per save set with data, to the logger.
void createGrprunReport(notes_save *record);
