#include "walk/walk.h"

namespace walk {

int process_dir_list(run::Program& program) {
  run::PathQueue& list = *program.options.dir_list;
  while (!run::queue_is_empty(list)) run::queue_pop(list);
  run::queue_clear(list);
  return run::STATUS_DONE;
}

}  // namespace walk
