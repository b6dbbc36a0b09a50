// The readings' history: every accepted register reply as one fixed-size record in a file per UTC
// day (YYYY-MM-DD.sec), and per-minute minimum, mean and maximum in a file per UTC day
// (YYYY-MM-DD.min), both in the history/ folder of the data folder. Fixed-size records with a
// check each: a record cut short by a killed program or a damaged one is found and skipped.
// No Qt; the one append per write is journal/FileOps.h.
//   journal/HistoryFormat.h  the records, their encoding, the day files' names, minutes
//   journal/HistoryWriter.h  writing the day files (and pruning them)
//   journal/HistoryRead.h    reading them
#pragma once

#include "journal/HistoryFormat.h"
#include "journal/HistoryRead.h"
#include "journal/HistoryWriter.h"
