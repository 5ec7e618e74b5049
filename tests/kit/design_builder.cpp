/*
 * Fills a DlxDesign in memory, record by record, until bytes() turns it into a file image. Modules
 * and parameters are appended first, and the index each call returns is what wire, setting,
 * switchValue and target take. Range checks and record lookups come before the first write, so a
 * call that throws leaves the design unchanged.
 */
#include "tests/kit/design_builder.h"

#include <stdexcept>
#include <utility>

namespace morvane::test {

DesignBuilder::DesignBuilder() {
    design_.effectName = "Test";
    design_.productName = "Test";
    design_.vendorName = "Test";
    design_.uniqueId = 0x4D747374;  // 'Mtst'
    design_.programCount = 1;
    design_.inputCount = 1;
    design_.outputCount = 1;
    design_.canMono = 1;
    design_.canReplacing = 1;
    design_.operationCount = 300;
}

std::size_t DesignBuilder::module(ModuleType type, std::optional<std::uint16_t> id) {
    DlxModuleRecord record;
    record.type = static_cast<std::uint8_t>(type);
    // The size before the append is the new index, so default ids run 0, 1, 2. A given id changes
    // only the id; wires still go by index.
    record.id = id.value_or(static_cast<std::uint16_t>(design_.modules.size()));
    design_.modules.push_back(std::move(record));
    return design_.modules.size() - 1;
}

DesignBuilder& DesignBuilder::wire(std::size_t a, std::uint8_t pinA, std::size_t b, std::uint8_t pinB) {
    if (pinA > 7 || pinB > 7) throw std::out_of_range("pin slot above 7");
    DlxModuleRecord& first = record(a);
    DlxModuleRecord& second = record(b);
    // Wiring pin 1 of module 2 to pin 0 of module 5 stores pin 0, module 5 in the first record's
    // slot 1 and pin 1, module 2 in the second's slot 0.
    first.linkPin[pinA] = pinB;
    first.linkModule[pinA] = static_cast<std::uint8_t>(b);
    second.linkPin[pinB] = pinA;
    second.linkModule[pinB] = static_cast<std::uint8_t>(a);
    return *this;
}

DesignBuilder& DesignBuilder::setting(std::size_t module, int index, float value) {
    if (index < 0 || index > 7) throw std::out_of_range("setting index outside 0..7");
    record(module).settings[index] = value;
    return *this;
}

DesignBuilder& DesignBuilder::switchValue(std::size_t module, int index, std::uint8_t value) {
    if (index < 0 || index > 7) throw std::out_of_range("switch index outside 0..7");
    record(module).switches[index] = value;
    return *this;
}

std::size_t DesignBuilder::parameter(std::string name, float value) {
    DlxParameterRecord record;
    record.name = std::move(name);
    record.value = value;
    design_.parameters.push_back(std::move(record));
    return design_.parameters.size() - 1;
}

DesignBuilder& DesignBuilder::target(std::size_t parameter, std::size_t module, std::uint8_t index) {
    DlxParameterRecord& p = param(parameter);
    if (p.targetCount >= 4) throw std::out_of_range("a parameter has at most four targets");
    const DlxModuleRecord& m = record(module);
    // Type and id are copied now, so changing the module record later does not update the target.
    p.targetType[p.targetCount] = m.type;
    p.targetId[p.targetCount] = static_cast<std::uint8_t>(m.id);
    p.targetIndex[p.targetCount] = index;
    ++p.targetCount;
    return *this;
}

}  // namespace morvane::test
