#include "design/parameters.h"

#include "base/relaxed.h"
#include "network/module.h"
#include "values/value_text.h"

namespace morvane {
namespace {

void routeTo(const Parameter& parameter, int t, float value) {
    Module* target = parameter.targets[t];
    // An unbound target or an index past the sixteen settings and switches gets nothing.
    if (!target || parameter.targetIndex[t] > 15) return;
    target->setValue(parameter.targetIndex[t], value);
}

}  // namespace

void applyParameter(const Parameter& p) {
    const int count = p.targetCount < 4 ? p.targetCount : 4;
    const float value = loadRelaxed(p.value);
    if (!p.isList()) {
        const float scaled = value / p.divisor;
        const float g = scaled + p.offset;
        const float complement = 1.0f - value;
        const float complementScaled = complement / p.divisor;
        const float l = complementScaled + p.offset;
        for (int t = 0; t < count; ++t) {
            const float base = (p.invertMask >> t) & 1 ? l : g;
            // Only the second and third targets have an offset of their own.
            if (t == 1) {
                routeTo(p, t, p.offset2 + base);
            } else if (t == 2) {
                routeTo(p, t, p.offset3 + base);
            } else {
                routeTo(p, t, base);
            }
        }
        return;
    }

    const int n = p.entryCount() == 1 ? 2 : p.entryCount();
    if (n == 0) return;  // a list without entries has no column to send
    // The same entry the display shows.
    const int k = listEntryIndex(p);
    const bool bytes = (p.targetIndex[0] & 0x08) != 0;
    for (int t = 0; t < count; ++t) {
        const int position = t * n + k;
        if (bytes) {
            if (position < 24) routeTo(p, t, static_cast<float>(p.listBytes[position]));
        } else {
            if (position < 6) routeTo(p, t, p.listFloats[position]);
        }
    }
}

}  // namespace morvane
