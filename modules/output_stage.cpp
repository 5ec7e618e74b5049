/*
 * Runs the output stage for one sample per call.
 */
#include "modules/output_stage.h"

namespace morvane {

std::int32_t quantisedAfterAll(std::int32_t exact) { return exact; }

float OutputStage(OutModule* out, float x) {
    OutputStageRun run(out);
    x = run(x);
    // The next call's dither resumes from this state.
    run.store(out);
    return x;
}

}  // namespace morvane
