#include "modules/output_stage.h"

namespace morvane {

float OutputStage(OutModule* out, float x) {
    OutputStageRun run(out);
    x = run(x);
    run.store(out);
    return x;
}

}  // namespace morvane
