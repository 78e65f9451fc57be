// The directory walk: every entry of the directory list to the files that
// the per-file procedure treats.
#pragma once

#include "run/job.h"

namespace walk {

// Takes every entry off the directory list, in order, forms its lower-case
// full path and walks it if it is a directory; otherwise says so. Returns the
// exit status of the completed run: 0, or 4 when an archiver command failed.
int process_dir_list(run::Job& job);

// True when the first entry that a directory search (mask 0x10) finds for
// path is a directory. Hidden and system directories fail.
bool is_directory(run::Job& job, const char* path);

// Walks one directory, given by its lower-case full path without a trailing
// backslash: with /S its subdirectories first, depth first, then its files.
void walk_directory(run::Job& job, const char* path);

}  // namespace walk
