#include "bench/scaling_designs.h"

#include <string>

namespace morvane::bench {

test::DesignBuilder chainDesign(int modules) {
    using T = ModuleType;
    test::DesignBuilder b;
    DlxDesign& d = b.design();
    d.effectName = "Chain " + std::to_string(modules);
    d.productName = "Morvane Bench";
    d.vendorName = "Morvane";
    d.operationCount = 3 * (modules + 2);

    const auto in = b.module(T::In);
    const auto out = b.module(T::Out);
    b.setting(out, 0, 0.25f);

    std::size_t last = in;
    for (int i = 0; i < modules - 2; ++i) {
        // Each type keeps the signal near unity, so no stage sits clipped
        // or silent however long the chain.
        std::size_t next = 0;
        switch (i % 3) {
        case 0:
            next = b.module(T::Vcf);
            b.setting(next, 0, 0.3f + 0.01f * static_cast<float>(i % 10)).setting(next, 1, 0.2f);
            break;
        case 1:
            next = b.module(T::Vca);
            b.setting(next, 0, 0.25f);
            break;
        default:
            next = b.module(T::Delay);
            b.setting(next, 0, 0.5f).setting(next, 2, 0.3f).setting(next, 4, 0.1f).setting(next, 7, 20.0f);
            b.switchValue(next, 4, 1);  // dry
            break;
        }
        b.wire(last, last == in ? 0 : 1, next, 0);
        last = next;
    }
    b.wire(last, last == in ? 0 : 1, out, 0);
    // A design names at least one parameter.
    const std::size_t level = b.parameter("Level", 0.25f);
    b.target(level, out, 0);
    return b;
}

}  // namespace morvane::bench
