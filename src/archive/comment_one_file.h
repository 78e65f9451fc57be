// The per-file procedure: the attribute guard, clearing and restoring
// attributes, keeping the date and time, and the archiver run.
#pragma once

#include "run/job.h"

namespace archive {

// Treats one file, named by its lower-case full path, as the switches say.
// Prints only the guard's report and the /M progress line; an archive whose
// command was not run or returned nonzero goes to job.failures, which says
// so on standard error. Nothing in it stops the walk.
// A file that another process holds for now (its lock, a lease, an upload)
// is passed over and tried again later, without waiting while others are
// still to be treated: its place on the screen is kept, so that what it
// shows then comes where it would have come.
void comment_one_file(run::Job& job, const char* path);

// Tries the files passed over again, waiting for them no longer than the
// run's deadline in all, and names those still held as not done. Called once
// the walk is over.
void finish_passed_over(run::Job& job);

}  // namespace archive
