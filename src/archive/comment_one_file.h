// The per-file procedure: the attribute guard, clearing and restoring
// attributes, keeping the date and time, and the archiver run.
#pragma once

#include "run/job.h"

namespace archive {

// Treats one file, named by its lower-case full path, as the switches say.
// Prints only the guard's report and the /M progress line; an archive whose
// command was not run or returned nonzero goes to job.failures, which says
// so on standard error. Nothing in it stops the walk.
void comment_one_file(run::Job& job, const char* path);

}  // namespace archive
