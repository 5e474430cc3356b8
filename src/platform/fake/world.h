// The stand-in as tests use it: the model, faults over it, and the turns in
// front for reader threads, composed once. Hand `system()` to the run; set up
// and observe through `model` and `faults`.
#pragma once

#include "platform/fake/faults.h"
#include "platform/fake/model.h"
#include "platform/fake/turns.h"

namespace platform {
namespace fake {

struct World {
  Model model;
  Faults faults{model};
  Turns turns{faults};

  System& system() { return turns; }
};

}  // namespace fake
}  // namespace platform
