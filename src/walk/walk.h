// The directory walk over the entries of the directory list.
#pragma once

#include "run/options.h"

namespace walk {

// Takes every entry off the directory list, in order, and clears the list.
// Returns the exit status of the completed run.
int process_dir_list(run::Program& program);

}  // namespace walk
