#include "engine/block_engine.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>

#include "engine/executor.h"
#include "modules/routine_table.h"
#include "network/module.h"

namespace morvane {
namespace {

// OUT reads only the input its triple serves; every other routine may read
// any pin of its module.
bool reads(const RoutineRow& row, const Operation& op, const Pin* pin) {
    return row.role != RoutineRole::Output || pin == op.target;
}

// Strongly connected components of the triples' dependency graph (Tarjan's,
// without recursion): each triple's component number, and their count.
std::vector<std::int32_t> components(const std::vector<std::vector<std::int32_t>>& edges, std::int32_t& count) {
    const auto n = static_cast<std::int32_t>(edges.size());
    std::vector<std::int32_t> component(static_cast<std::size_t>(n), -1), index(static_cast<std::size_t>(n), -1),
        low(static_cast<std::size_t>(n), 0), stack;
    std::vector<bool> onStack(static_cast<std::size_t>(n), false);
    std::int32_t counter = 0;
    count = 0;
    struct Frame {
        std::int32_t node;
        std::size_t edge;
    };
    std::vector<Frame> calls;
    for (std::int32_t root = 0; root < n; ++root) {
        if (index[static_cast<std::size_t>(root)] >= 0) continue;
        calls.push_back({root, 0});
        while (!calls.empty()) {
            Frame& f = calls.back();
            const auto v = static_cast<std::size_t>(f.node);
            if (f.edge == 0 && index[v] < 0) {
                index[v] = low[v] = counter++;
                stack.push_back(f.node);
                onStack[v] = true;
            }
            if (f.edge < edges[v].size()) {
                const auto w = static_cast<std::size_t>(edges[v][f.edge++]);
                if (index[w] < 0) {
                    calls.push_back({static_cast<std::int32_t>(w), 0});
                } else if (onStack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            if (low[v] == index[v]) {
                std::int32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    onStack[static_cast<std::size_t>(w)] = false;
                    component[static_cast<std::size_t>(w)] = count;
                } while (w != f.node);
                ++count;
            }
            const std::int32_t done = f.node;
            calls.pop_back();
            if (!calls.empty()) {
                const auto u = static_cast<std::size_t>(calls.back().node);
                low[u] = std::min(low[u], low[static_cast<std::size_t>(done)]);
            }
        }
    }
    return component;
}

// The order in which a cycle runs a stretch at a time (Send, the loop, the
// delay's main triple), or nothing where it cannot: the cycle holds one
// delay, its Return alone comes from within the cycle, nothing in the
// cycle reads the main triple's output, and once the ways into the Send are
// cut the rest is a chain of triples that have block forms.
std::vector<std::int32_t> stretchable(const OperationList& list, const std::vector<const RoutineRow*>& rows,
                                      const std::vector<std::int32_t>& members,
                                      const std::vector<std::vector<std::int32_t>>& edges,
                                      const std::vector<std::int32_t>& component) {
    const auto at = [](std::int32_t t) { return static_cast<std::size_t>(t); };
    std::int32_t main = -1, send = -1;
    for (const std::int32_t t : members) {
        const RoutineRow& row = *rows[at(t)];
        if (row.loop && row.loopMain && main < 0) {
            main = t;
        } else if (row.loop && !row.loopMain && send < 0) {
            send = t;
        } else if (!runsInBlocks(row)) {
            return {};
        }
    }
    if (main < 0 || send < 0 || list.triples[at(main)].module != list.triples[at(send)].module) return {};
    const Pin* loopReturn = list.triples[at(main)].module->pin(rows[at(main)]->loop->returnSlot);
    const std::int32_t c = component[at(main)];
    std::vector<std::int32_t> waiting(members.size(), 0);
    const auto slot = [&](std::int32_t t) {
        return static_cast<std::size_t>(std::find(members.begin(), members.end(), t) - members.begin());
    };
    for (const std::int32_t t : members) {
        for (const std::int32_t r : edges[at(t)]) {
            if (component[at(r)] != c || r == send) continue;
            if (t == main) return {};
            if (r == main && t != send && list.triples[at(t)].target != loopReturn) return {};
            ++waiting[slot(r)];
        }
    }
    // Kahn's order, the earliest in the list first among the ready ones.
    std::vector<std::int32_t> order;
    std::vector<bool> done(members.size(), false);
    while (order.size() < members.size()) {
        std::int32_t next = -1;
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (!done[m] && waiting[m] == 0 && (next < 0 || members[m] < next)) next = members[m];
        }
        if (next < 0) return {};  // a cycle without the Send
        done[slot(next)] = true;
        order.push_back(next);
        for (const std::int32_t r : edges[at(next)]) {
            if (component[at(r)] == c && r != send) --waiting[slot(r)];
        }
    }
    if (order.front() != send || order.back() != main) return {};
    return order;
}

constexpr std::size_t at(std::int32_t t) { return static_cast<std::size_t>(t); }

}  // namespace

// What prepare() works out on its way, step by step.
struct BlockEngine::Graph {
    explicit Graph(const OperationList& operations) : list(operations) {}
    const OperationList& list;
    std::int32_t count = 0;
    std::vector<const RoutineRow*> rows;  // per triple
    std::unordered_map<const Pin*, std::vector<std::int32_t>> writers, readers;
    std::vector<std::vector<std::int32_t>> edges;  // per triple: the triples that depend on it
    std::int32_t componentCount = 0;
    std::vector<std::int32_t> component;                  // per triple
    std::vector<std::vector<std::int32_t>> members;       // per component, in list order
    std::vector<bool> cycle;                              // per component
    std::vector<std::int32_t> waiting;                    // per component: dependencies not yet placed
    std::vector<std::vector<std::int32_t>> after;         // per component: the components depending on it
    std::vector<std::vector<std::int32_t>> stretchOrder;  // per component: its order in stretches, or empty
    std::vector<std::int32_t> reader;                     // per triple: triples alike read one another's pins
    std::unordered_map<const Pin*, std::int32_t> buffer;
    std::int32_t buffers = 0;
};

void BlockEngine::prepare(EngineRegisters& registers, const OperationList& list, std::int32_t capacity) {
    registers_ = &registers;
    list_ = &list;
    capacity_ = capacity < 1 ? 1 : capacity;
    steps_.clear();
    loads_.clear();
    constantFills_.clear();
    segments_.clear();
    Graph g(list);
    g.count = registers.operationCount > 0 ? registers.operationCount / 3 : 0;
    planPins(g);
    planDependencies(g);
    planComponents(g);
    planStretches(g);
    planOrder(g);
    planBuffers(g);
    planReads(g);
    planIslands();
    planDecisionWords(g);
    planArena(g);
    planForms();
}

// A step per triple, and who writes and reads each pin.
void BlockEngine::planPins(Graph& g) {
    auto& count = g.count;
    auto& rows = g.rows;
    auto& writers = g.writers;
    auto& readers = g.readers;
    for (std::int32_t t = 0; t < count; ++t) {
        const Operation& op = g.list.triples[at(t)];
        Step step;
        step.op = &op;
        step.row = &routineRow(op.routine);
        steps_.push_back(step);
        rows.push_back(step.row);
        if (step.row->role == RoutineRole::Output) continue;  // reads its own pin, writes the accumulators
        writers[op.target].push_back(t);
    }
    for (std::int32_t t = 0; t < count; ++t) {
        const Operation& op = g.list.triples[at(t)];
        for (int slot = 0; slot < 8; ++slot) {
            const Pin* pin = op.module->pin(slot);
            if (pin && reads(*rows[at(t)], op, pin) && writers.count(pin)) readers[pin].push_back(t);
        }
    }
}

void BlockEngine::planDependencies(Graph& g) {
    auto& count = g.count;
    auto& rows = g.rows;
    auto& writers = g.writers;
    auto& readers = g.readers;
    auto& edges = g.edges;
    // Dependencies: writer -> reader, whether the reader wants this frame's
    // value or the last one's, since a block runs its writer first either
    // way. Triples that must share their frames are tied into one cycle.
    edges.assign(at(count), {});
    const auto tie = [&](std::vector<std::int32_t> members) {
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        if (members.size() < 2) return;
        for (std::size_t k = 0; k < members.size(); ++k)
            edges[at(members[k])].push_back(members[(k + 1) % members.size()]);
    };
    for (const auto& [pin, written] : writers) {
        const auto found = readers.find(pin);
        if (written.size() == 1) {
            if (found != readers.end())
                for (const std::int32_t r : found->second) edges[at(written[0])].push_back(r);
            continue;
        }
        // Two writers: the pin itself carries whichever wrote last.
        std::vector<std::int32_t> members = written;
        if (found != readers.end()) members.insert(members.end(), found->second.begin(), found->second.end());
        tie(members);
    }
    std::unordered_map<const Module*, std::vector<std::int32_t>> ofModule;
    for (std::int32_t t = 0; t < count; ++t) ofModule[g.list.triples[at(t)].module].push_back(t);
    for (const auto& [module, triples] : ofModule) {
        bool stateful = false;
        for (const std::int32_t t : triples) stateful = stateful || rows[at(t)]->keepsState;
        if (stateful) tie(triples);
    }
    std::int32_t previousOut = -1;
    for (std::int32_t t = 0; t < count; ++t) {
        if (rows[at(t)]->role != RoutineRole::Output) continue;
        if (previousOut >= 0) edges[at(previousOut)].push_back(t);
        previousOut = t;
    }
}

void BlockEngine::planComponents(Graph& g) {
    auto& count = g.count;
    auto& edges = g.edges;
    auto& componentCount = g.componentCount;
    auto& component = g.component;
    auto& members = g.members;
    auto& cycle = g.cycle;
    auto& waiting = g.waiting;
    auto& after = g.after;
    // Components in an order that keeps every dependency, ties in list order.
    component = components(edges, componentCount);
    members.assign(at(componentCount), {});
    cycle.assign(at(componentCount), false);
    for (std::int32_t t = 0; t < count; ++t) members[at(component[at(t)])].push_back(t);
    waiting.assign(at(componentCount), 0);
    after.assign(at(componentCount), {});
    for (std::int32_t t = 0; t < count; ++t) {
        const std::int32_t c = component[at(t)];
        for (const std::int32_t r : edges[at(t)]) {
            const std::int32_t d = component[at(r)];
            if (d == c) {
                cycle[at(c)] = true;
                continue;
            }
            after[at(c)].push_back(d);
            ++waiting[at(d)];
        }
    }
}

void BlockEngine::planStretches(Graph& g) {
    auto& rows = g.rows;
    auto& edges = g.edges;
    auto& componentCount = g.componentCount;
    auto& component = g.component;
    auto& members = g.members;
    auto& cycle = g.cycle;
    auto& stretchOrder = g.stretchOrder;
    auto& reader = g.reader;
    // A cycle that closes only through a delay's Return: the Send needs
    // nothing of the frame but the line, which a stretch of frames shorter
    // than the delay does not change under it. Without the ways into the
    // Send, the cycle must be a chain from the Send to the main triple, which
    // nothing else in it reads, through triples that run a block at a time.
    // Its order, Send first; empty where it is not such a cycle.
    stretchOrder.assign(at(componentCount), {});
    for (std::int32_t c = 0; c < componentCount; ++c) {
        if (cycle[at(c)]) stretchOrder[at(c)] = stretchable(g.list, rows, members[at(c)], edges, component);
    }
    // Within such a cycle each triple reads the others' buffers, as triples
    // of different components do.
    reader = component;
    for (std::int32_t c = 0; c < componentCount; ++c) {
        for (const std::int32_t t : stretchOrder[at(c)]) reader[at(t)] = componentCount + t;
    }
}

// A ladder filter is a long chain of dependent operations; several side by
// side take about the time of one. So a VCF outside the islands waits while
// anything else can run; then the waiting ones run together, at most
// MaxVcfGroup: ready at the same time, none of them reaches another. The
// buffers of constant pin values serve one triple at a time: a VCF whose input
// or linked control pin no triple writes runs alone.
bool BlockEngine::joinsAGroup(const Graph& g, std::int32_t c) {
    if (g.cycle[at(c)]) return false;
    const std::int32_t t = g.members[at(c)][0];
    const Operation& op = g.list.triples[at(t)];
    const RoutineRow& row = *g.rows[at(t)];
    if (row.group == nullptr) return false;
    for (int slot = 0; slot < 8; ++slot) {
        const bool needed =
            ((row.grouped >> slot) & 1u) || (((row.groupedIfLinked >> slot) & 1u) && op.module->linked(slot));
        const Pin* pin = op.module->pin(slot);
        if (needed && !(pin && g.writers.count(pin))) return false;
    }
    return true;
}

// Segments: the components in an order that keeps every dependency.
void BlockEngine::planOrder(Graph& g) {
    auto& count = g.count;
    auto& componentCount = g.componentCount;
    auto& component = g.component;
    auto& members = g.members;
    auto& cycle = g.cycle;
    auto& waiting = g.waiting;
    auto& after = g.after;
    auto& stretchOrder = g.stretchOrder;
    std::vector<std::int32_t> ready;  // a heap of first triples, smallest on top
    const auto byFirst = [&](std::int32_t a, std::int32_t b) { return members[at(a)][0] > members[at(b)][0]; };
    for (std::int32_t c = 0; c < componentCount; ++c) {
        if (waiting[at(c)] == 0) ready.push_back(c);
    }
    std::make_heap(ready.begin(), ready.end(), byFirst);
    inIsland_.assign(at(count), 0);
    const auto place = [&](std::int32_t c) {
        const bool stretched = !stretchOrder[at(c)].empty();
        const bool perFrame = cycle[at(c)] && !stretched;
        if (perFrame || stretched || segments_.empty() || segments_.back().perFrame || segments_.back().stretched)
            segments_.push_back(Segment{{}, perFrame, stretched});
        for (const std::int32_t t : stretched ? stretchOrder[at(c)] : members[at(c)]) {
            segments_.back().triples.push_back(t);
            inIsland_[at(t)] = perFrame ? 1 : 0;
        }
        for (const std::int32_t d : after[at(c)]) {
            if (--waiting[at(d)] == 0) {
                ready.push_back(d);
                std::push_heap(ready.begin(), ready.end(), byFirst);
            }
        }
    };
    groups_.clear();
    Group waitingFilters{};
    const auto release = [&] {
        if (waitingFilters.count > 1) {
            steps_[at(waitingFilters.members[0])].group = static_cast<std::int32_t>(groups_.size());
            groups_.push_back(waitingFilters);
        }
        for (int m = 0; m < waitingFilters.count; ++m) place(component[at(waitingFilters.members[m])]);
        waitingFilters.count = 0;
    };
    while (!ready.empty() || waitingFilters.count > 0) {
        if (ready.empty()) {
            release();
            continue;
        }
        std::pop_heap(ready.begin(), ready.end(), byFirst);
        const std::int32_t c = ready.back();
        ready.pop_back();
        if (!joinsAGroup(g, c)) {
            place(c);
            continue;
        }
        waitingFilters.members[waitingFilters.count++] = members[at(c)][0];
        if (waitingFilters.count == MaxVcfGroup) release();
    }
}

void BlockEngine::planBuffers(Graph& g) {
    auto& count = g.count;
    auto& rows = g.rows;
    auto& buffer = g.buffer;
    auto& buffers = g.buffers;
    // Buffers: one per written pin, numbered by its first writer.
    buffers = 0;
    for (std::int32_t t = 0; t < count; ++t) {
        const Operation& op = g.list.triples[at(t)];
        if (rows[at(t)]->role == RoutineRole::Output) continue;
        if (buffer.emplace(op.target, buffers).second) ++buffers;
        steps_[at(t)].target = buffer[op.target];
    }
}

// What each triple reads from other segments, and how each runs.
void BlockEngine::planReads(Graph& g) {
    auto& writers = g.writers;
    auto& reader = g.reader;
    auto& buffer = g.buffer;
    auto& buffers = g.buffers;
    auto& count = g.count;
    std::vector<bool> read(at(buffers), false);
    for (std::int32_t t = 0; t < count; ++t) {
        Step& step = steps_[at(t)];
        const Operation& op = *step.op;
        const RoutineRow& row = *step.row;
        step.firstLoad = static_cast<std::int32_t>(loads_.size());
        for (int slot = 0; slot < 8; ++slot) {
            Pin* pin = op.module->pin(slot);
            const auto found = pin && reads(row, op, pin) ? writers.find(pin) : writers.end();
            if (found == writers.end()) continue;
            // Within one component the pin itself carries the value; a pin
            // with two writers never leaves its component.
            const std::int32_t w = found->second[0];
            if (reader[at(w)] == reader[at(t)]) continue;
            const std::int32_t late = w > t ? 1 : 0;
            loads_.push_back(Load{pin, buffer[pin], late});
            read[at(buffer[pin])] = true;
            step.slots[slot] = buffer[pin];
            if (late) {
                step.late = static_cast<std::uint8_t>(step.late | (1u << slot));
                steps_[at(w)].keepsStart = true;
                continue;
            }
            if (slot == 0 && row.role == RoutineRole::LineCopy) step.source = buffer[pin];
            if (row.role == RoutineRole::Output && pin == op.target) step.source = buffer[pin];
        }
        step.loadCount = static_cast<std::int32_t>(loads_.size()) - step.firstLoad;
        if (row.role == RoutineRole::Input) step.kind = Kind::In;
        if (row.role == RoutineRole::Output && step.source >= 0) step.kind = Kind::Out;
        if (row.role == RoutineRole::LineCopy && step.source >= 0) step.kind = Kind::LineCopy;
        if (inIsland_[at(t)] == 0 && row.block != nullptr) step.kind = Kind::Form;
    }
    for (Step& step : steps_) step.store = step.target >= 0 && read[at(step.target)];
}

void BlockEngine::planIslands() {
    islands_.assign(segments_.size(), Island{});
    // A delay's loop whose stretches come out short runs as an island too:
    // there its own pins carry its values, and it loads only the others.
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        if (!segments_[k].stretched) continue;
        std::vector<std::int32_t>& order = islands_[k].inListOrder;
        order = segments_[k].triples;
        std::sort(order.begin(), order.end());
    }
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        if (!segments_[k].perFrame && !segments_[k].stretched) continue;
        Island& island = islands_[k];
        const auto readOutside = [&](std::size_t segment, std::int32_t b) {
            for (std::size_t t = 0; t < steps_.size(); ++t) {
                if (std::find(segments_[segment].triples.begin(), segments_[segment].triples.end(),
                              static_cast<std::int32_t>(t)) != segments_[segment].triples.end())
                    continue;
                for (int slot = 0; slot < 8; ++slot)
                    if (steps_[t].slots[slot] == b) return true;
            }
            return false;
        };
        const auto own = [&](const Pin* pin) {
            return std::any_of(segments_[k].triples.begin(), segments_[k].triples.end(),
                               [&](std::int32_t w) { return steps_[at(w)].op->target == pin; });
        };
        for (const std::int32_t t : segments_[k].stretched ? islands_[k].inListOrder : segments_[k].triples) {
            const Step& step = steps_[at(t)];
            for (std::int32_t l = 0; l < step.loadCount; ++l) {
                const Load& load = loads_[at(step.firstLoad + l)];
                if (segments_[k].stretched && own(load.pin)) continue;
                const auto known = std::find_if(island.loads.begin(), island.loads.end(),
                                                [&](const Load& other) { return other.pin == load.pin; });
                if (known == island.loads.end()) {
                    island.loads.push_back(load);
                } else if (known->late != load.late) {
                    // Members on both sides of the writer: each loads its own frame.
                    island.callEach = true;
                }
            }
            const RoutineRole role = step.row->role;
            island.callEach = island.callEach || role == RoutineRole::Input || role == RoutineRole::Output;
        }
        // A delay's loop as an island keeps only the words read outside it,
        // unless its members load their own pins each.
        for (const std::int32_t t : segments_[k].stretched ? islands_[k].inListOrder : segments_[k].triples) {
            const Step& step = steps_[at(t)];
            if (step.store && (!segments_[k].stretched || island.callEach || readOutside(k, step.target)))
                island.stores.push_back(t);
        }
        island.running.reserve(segments_[k].triples.size());
        island.members.reserve(segments_[k].triples.size());
    }
}

// What decide() reads and writes, and the room it needs.
void BlockEngine::planDecisionWords(Graph& g) {
    auto& count = g.count;
    calls_.clear();
    // At most a call per triple, per island and per group.
    calls_.reserve(steps_.size() + segments_.size() + groups_.size());
    call_.assign(steps_.size(), -1);
    decided_ = Decided{};
    const auto addSwitch = [&](const std::uint8_t* word) {
        for (const Decided::Switch& known : decided_.switches)
            if (known.word == word) return;
        decided_.switches.push_back({word, 0});
    };
    for (const Step& step : steps_) {
        const Operation& op = *step.op;
        if (mutesBranch(*step.row)) {
            addSwitch(&op.module->switches[op.tag & 7]);
            decided_.settings.push_back({&op.module->settings[op.tag & 7], 0});
        } else if (step.row->stereo == StereoEffect::BySwitch) {
            addSwitch(&op.module->switches[step.row->stereoSwitch]);
        }
    }
    state_.assign(at(count), State::Skipped);
}

// The buffers, carved from one arena, and the words islands move.
void BlockEngine::planArena(Graph& g) {
    auto& count = g.count;
    auto& buffers = g.buffers;
    stereoBefore_.assign(at(count), 0);
    rightIsPins_.assign(at(buffers), Right::Written);
    bufferPin_.assign(at(buffers), nullptr);
    for (const Step& step : steps_) {
        if (step.target >= 0) bufferPin_[at(step.target)] = step.op->target;
    }
    // Pin buffers share room once the last triple touching one has run;
    // the sums and the constant fills, kept from block to block, have their own.
    const std::vector<std::int32_t> room = planRooms(buffers);
    const std::int32_t rooms = room.empty() ? 0 : *std::max_element(room.begin(), room.end()) + 1;
    stride_ = static_cast<std::size_t>((capacity_ + Line - 1) / Line * Line + Line);
    arena_.assign(static_cast<std::size_t>(rooms + 9) * 2 * stride_ + 2 * Line, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t>(arena_.data());
    const std::size_t skip = (Line * sizeof(float) - address % (Line * sizeof(float))) / sizeof(float);
    float* const base = arena_.data() + skip + Line;
    buffer_.assign(at(buffers + 9), nullptr);
    for (std::int32_t b = 0; b < buffers + 9; ++b) {
        const std::int32_t r = b < buffers ? room[at(b)] : rooms + (b - buffers);
        buffer_[at(b)] = base + static_cast<std::size_t>(2 * r) * stride_;
    }
    rooms_ = rooms;
    accumulated_[0] = bufferLeft(buffers);
    accumulated_[1] = bufferRight(buffers);
    constantBuffers_ = buffers + 1;
    rightWritten_ = 0;

    // The words an island's frame loop moves, in place of the lookups each frame would repeat.
    for (Island& island : islands_) {
        for (const Load& load : island.loads)
            island.loaded.push_back(
                {load.pin, bufferLeft(load.buffer) - load.late, bufferRight(load.buffer) - load.late});
        for (const std::int32_t t : island.stores) {
            const Step& step = steps_[at(t)];
            island.stored.push_back({step.op->target, bufferLeft(step.target), bufferRight(step.target)});
        }
    }
}

// Where each pin buffer lives. The calls run in segment order, so a
// buffer is live from the first to the last call that touches it (its
// writer, freezing or keeping its start included, and its readers, filling
// a right channel or settling late loads included); an island or a delay's
// loop is one call, and a group of VCFs spans its members, who run together
// or each in turn. Every writer writes its buffer again each block before
// anyone reads it, so a buffer dead at the end of one call holds nothing a
// later call needs: another may take its room. Returns the room per buffer.
std::vector<std::int32_t> BlockEngine::planRooms(std::int32_t buffers) const {
    std::vector<std::int32_t> first(steps_.size(), 0), last(steps_.size(), 0);
    std::int32_t position = 0;
    for (const Segment& segment : segments_) {
        const bool whole = segment.perFrame || segment.stretched;
        for (const std::int32_t t : segment.triples) {
            first[at(t)] = last[at(t)] = position;
            if (!whole) ++position;
        }
        if (whole) ++position;
    }
    for (const Group& group : groups_) {
        std::int32_t from = first[at(group.members[0])], to = from;
        for (int m = 0; m < group.count; ++m) {
            from = std::min(from, first[at(group.members[m])]);
            to = std::max(to, last[at(group.members[m])]);
        }
        for (int m = 0; m < group.count; ++m) {
            first[at(group.members[m])] = from;
            last[at(group.members[m])] = to;
        }
    }
    std::vector<std::int32_t> from(at(buffers), -1), to(at(buffers), -1);
    const auto touch = [&](std::int32_t b, std::int32_t t) {
        if (b < 0 || b >= buffers) return;
        from[at(b)] = from[at(b)] < 0 ? first[at(t)] : std::min(from[at(b)], first[at(t)]);
        to[at(b)] = std::max(to[at(b)], last[at(t)]);
    };
    for (std::size_t t = 0; t < steps_.size(); ++t) {
        const Step& step = steps_[t];
        touch(step.target, static_cast<std::int32_t>(t));
        touch(step.source, static_cast<std::int32_t>(t));
        for (const std::int32_t b : step.slots) touch(b, static_cast<std::int32_t>(t));
        for (std::int32_t l = 0; l < step.loadCount; ++l)
            touch(loads_[at(step.firstLoad + l)].buffer, static_cast<std::int32_t>(t));
    }
    // Earliest first, each into a room whose last user came before it.
    std::vector<std::int32_t> order(at(buffers));
    for (std::int32_t b = 0; b < buffers; ++b) order[at(b)] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int32_t a, std::int32_t b) { return from[at(a)] < from[at(b)]; });
    std::vector<std::int32_t> room(at(buffers), -1), freeAfter;  // per room: its last user's last call
    for (const std::int32_t b : order) {
        std::size_t r = 0;
        while (r < freeAfter.size() && freeAfter[r] >= from[at(b)]) ++r;
        if (r == freeAfter.size()) freeAfter.push_back(0);
        freeAfter[r] = to[at(b)];
        room[at(b)] = static_cast<std::int32_t>(r);
    }
    return room;
}

// Each block form's words as a block from frame 0 reads them.
void BlockEngine::planForms() {
    for (Step& step : steps_) {
        if (step.kind != Kind::Form) continue;
        // The slots the form reads (bit n: slot n), left and right; a slot
        // left out gets no buffer.
        const unsigned readsLeft = step.row->readsLeft, readsRight = step.row->readsRight;
        // Slots that count only where they are linked: their constant words may stay as they are.
        unsigned ignored = 0;
        for (int slot = 0; slot < 8; ++slot) {
            if (((step.row->linkedOnly >> slot) & 1u) && !step.op->module->linked(slot)) ignored |= 1u << slot;
        }
        BlockIo& io = step.io;
        io.tag = step.op->tag;
        step.firstConstant = static_cast<std::int32_t>(constantFills_.size());
        for (int slot = 0; slot < 8; ++slot) {
            std::int32_t b = step.slots[slot];
            const bool left = (readsLeft >> slot) & 1u, right = (readsRight >> slot) & 1u;
            if (b < 0) {
                b = constantBuffers_ + slot;
                static constexpr float None = 0.0f;  // a slot without a pin
                const Pin* pin = step.op->module->pin(slot);
                const bool fill = ((ignored >> slot) & 1u) == 0;
                if (left && fill) constantFills_.push_back({bufferLeft(b), pin ? &pin->value : &None});
                if (right && fill) constantFills_.push_back({bufferRight(b), pin ? &pin->valueRight : &None});
            } else if (right) {
                step.rightSlots = static_cast<std::uint8_t>(step.rightSlots | (1u << slot));
            }
            const std::int32_t late = (step.late >> slot) & 1;
            io.left[slot] = left ? bufferLeft(b) - late : nullptr;
            io.right[slot] = right ? bufferRight(b) - late : nullptr;
        }
        io.outLeft = bufferLeft(step.target);
        io.outRight = bufferRight(step.target);
        step.constantCount = static_cast<std::int32_t>(constantFills_.size()) - step.firstConstant;
    }
}

std::int32_t BlockEngine::lateReaders() const {
    std::int32_t n = 0;
    for (std::size_t t = 0; t < steps_.size(); ++t) n += steps_[t].late != 0 && inIsland_[t] == 0 ? 1 : 0;
    return n;
}

bool BlockEngine::decide(bool stereo, std::int32_t first) {
    const EngineRegisters& r = *registers_;
    blockRuns_ = 0;
    stereoOut_ = false;
    firstOut_ = -1;
    const std::int32_t end = static_cast<std::int32_t>(steps_.size()) * 3;
    std::int32_t position = 0;
    while (position < end) {
        const auto t = static_cast<std::size_t>(position / 3);
        const Operation& op = *steps_[t].op;
        const RoutineRow& row = *steps_[t].row;
        const Module& module = *op.module;
        std::int32_t next = position + 3;
        State state = State::Run;
        stereoBefore_[t] = stereo ? 1 : 0;
        if (row.stereo == StereoEffect::FromInput) stereo = r.stereoInput;
        if (mutesBranch(row)) {
            const int n = op.tag & 7;
            if (module.switchValue(n) != 0) {
                state = State::Muted;
                next = jumpForward(r, module.setting(n), next);
                // The muted branch: every triple up to where the frame goes on.
                std::fill(state_.begin() + static_cast<std::ptrdiff_t>(t) + 1,
                          state_.begin() + static_cast<std::ptrdiff_t>(next / 3), State::Skipped);
            }
        } else if (row.stereo == StereoEffect::Clears) {
            stereo = false;
        } else if (row.stereo == StereoEffect::FromTag) {
            stereo = op.tag != 0;
        } else if (row.stereo == StereoEffect::BySwitch) {
            if (module.switchValue(row.stereoSwitch) != 0) stereo = true;
        } else if (row.role == RoutineRole::Output) {
            stereoOut_ = stereoOut_ || stereoBefore_[t] != 0;
            if (firstOut_ < 0) firstOut_ = static_cast<std::int32_t>(t);
        }
        state_[t] = state;
        if (state == State::Run && inIsland_[t] == 0) ++blockRuns_;
        position = next;
    }
    // Only an OUT running a block at a time starts the sums itself.
    if (firstOut_ >= 0 && (steps_[at(firstOut_)].kind != Kind::Out || inIsland_[at(firstOut_)] != 0)) firstOut_ = -1;
    // Each island's running members with the flag each sees, until the next decision.
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        if (!segments_[k].perFrame && !segments_[k].stretched) continue;
        Island& island = islands_[k];
        island.running.clear();  // keeps its room
        island.members.clear();
        for (const std::int32_t t : segments_[k].stretched ? island.inListOrder : segments_[k].triples) {
            const auto at = static_cast<std::size_t>(t);
            if (state_[at] != State::Run) continue;
            island.running.push_back(t);
            island.members.push_back({steps_[at].op, stereoBefore_[at] != 0});
        }
    }
    layOutCalls(first);
    return stereo;
}

namespace {

// A block form's words moved to start at frame `by`.
void shift(BlockIo& io, std::int32_t by) {
    for (int slot = 0; slot < 8; ++slot) {
        if (io.left[slot]) io.left[slot] += by;
        if (io.right[slot]) io.right[slot] += by;
    }
    io.outLeft += by;
    io.outRight += by;
}

}  // namespace

void BlockEngine::layOutCalls(std::int32_t first) {
    laidOutFrom_ = first;
    calls_.clear();  // keeps its room
    std::fill(call_.begin(), call_.end(), -1);
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        if (segments_[k].perFrame || segments_[k].stretched) {
            calls_.push_back(Call{segments_[k].perFrame ? Call::Does::Island : Call::Does::Stretches, false, false, 0,
                                  0, static_cast<std::int32_t>(k), nullptr, BlockIo{}});
            continue;
        }
        std::int32_t grouped = 0;  // members of the group before still to come
        for (const std::int32_t t : segments_[k].triples) {
            const auto at = static_cast<std::size_t>(t);
            const Step& step = steps_[at];
            if (step.group >= 0) {
                const Group& group = groups_[static_cast<std::size_t>(step.group)];
                bool running = true;
                for (int m = 0; m < group.count; ++m)
                    running = running && state_[static_cast<std::size_t>(group.members[m])] == State::Run;
                if (running) {
                    calls_.push_back(Call{Call::Does::Group, false, false, 0, 0, step.group, nullptr, BlockIo{}});
                    grouped = group.count;
                }
            }
            Call call{Call::Does::Block, step.keepsStart, grouped > 0, 0, 0, t, nullptr, BlockIo{}};
            grouped = grouped > 0 ? grouped - 1 : 0;
            if (state_[at] != State::Run) {
                if (!step.store && !step.keepsStart) continue;
                call.does = Call::Does::Freeze;
            } else if (step.kind == Kind::In || step.kind == Kind::Out) {
                call.does = step.kind == Kind::In ? Call::Does::In : Call::Does::Out;
            } else if (step.kind == Kind::Form) {
                call.does = Call::Does::Form;
                call.form = step.row->block;
                call.io = step.io;
                if (first != 0) shift(call.io, first);
                call.io.stereo = stereoBefore_[at] != 0;
                call.io.leaveRight = step.row->monoLeavesRight && !call.io.stereo;
                call.rightSlots = call.io.stereo || !step.row->monoLeavesRight ? step.rightSlots : 0;
            }
            call_[at] = static_cast<std::int32_t>(calls_.size());
            calls_.push_back(call);
        }
    }
    readInputInPlace(first);
}

// A mono IN whose buffer only block forms read, each this frame's words:
// they read the host's input itself, and IN copies nothing.
void BlockEngine::readInputInPlace(std::int32_t first) {
    if (registers_->stereoInput) return;
    for (Call& in : calls_) {
        if (in.does != Call::Does::In || in.keepsStart) continue;
        const std::int32_t b = steps_[static_cast<std::size_t>(in.index)].target;
        const float* const words = bufferLeft(b) + first;
        bool inPlace = true;
        for (std::size_t t = 0; t < steps_.size() && inPlace; ++t) {
            for (int slot = 0; slot < 8; ++slot) {
                // An island loads its words each frame, whichever of its members run.
                if (steps_[t].slots[slot] != b || (state_[t] != State::Run && inIsland_[t] == 0)) continue;
                const std::int32_t c = call_[t];
                inPlace = inPlace && c >= 0 && calls_[static_cast<std::size_t>(c)].does == Call::Does::Form &&
                          !calls_[static_cast<std::size_t>(c)].grouped &&
                          (!calls_[static_cast<std::size_t>(c)].io.left[slot] ||
                           calls_[static_cast<std::size_t>(c)].io.left[slot] == words);
            }
        }
        if (!inPlace) continue;
        in.fromInput = 1;
        for (std::size_t t = 0; t < steps_.size(); ++t) {
            const std::int32_t c = call_[t];
            if (c < 0 || calls_[static_cast<std::size_t>(c)].does != Call::Does::Form) continue;
            Call& reader = calls_[static_cast<std::size_t>(c)];
            for (int slot = 0; slot < 8; ++slot) {
                if (steps_[t].slots[slot] == b && reader.io.left[slot])
                    reader.fromInput = static_cast<std::uint8_t>(reader.fromInput | (1u << slot));
            }
        }
    }
}

bool BlockEngine::decideOnce(bool stereo, std::int32_t first) {
    Decided& d = decided_;
    const bool stereoInput = registers_->stereoInput;
    // Read before the walk: a word changing during it makes the next block
    // walk again rather than keep a decision made from an older value.
    // Without a branch per word: each differs or not.
    std::uint32_t changed = static_cast<std::uint32_t>(!d.valid) | static_cast<std::uint32_t>(d.stereoIn != stereo) |
                            static_cast<std::uint32_t>(d.stereoInput != stereoInput);
    for (Decided::Switch& s : d.switches) {
        const std::uint32_t value = loadRelaxed(*s.word);
        changed |= value ^ s.value;
        s.value = value;
    }
    for (Decided::Setting& s : d.settings) {
        const auto value = std::bit_cast<std::uint32_t>(loadRelaxed(*s.word));
        changed |= value ^ s.value;
        s.value = value;
    }
    if (changed == 0) {
        firstOut_ = d.firstOut;
        if (laidOutFrom_ != first) layOutCalls(first);
        return d.stereoOut;
    }
    d.stereoOut = decide(stereo, first);
    d.firstOut = firstOut_;
    d.stereoIn = stereo;
    d.stereoInput = stereoInput;
    d.valid = true;
    return d.stereoOut;
}

void BlockEngine::freezeTarget(std::int32_t t, std::int32_t begin, std::int32_t frames) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    if (!step.store) return;
    const Pin& pin = *step.op->target;
    std::fill(bufferLeft(step.target) + begin, bufferLeft(step.target) + frames, pin.value);
    leaveRightToPin(step.target);
}

// Between the writer and its readers nothing but these fills touches the
// pin's valueRight (loads that would come after them), so it is still the
// value the writer left.
void BlockEngine::fillRight(std::int32_t b, std::int32_t begin, std::int32_t frames) {
    Right& right = rightIsPins_[static_cast<std::size_t>(b)];
    if (right == Right::Written) return;
    right = Right::Written;
    std::fill(bufferRight(b) + begin, bufferRight(b) + frames, bufferPin_[static_cast<std::size_t>(b)]->valueRight);
}

void BlockEngine::fillLoadsRight(std::int32_t t, std::int32_t begin, std::int32_t frames) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    for (std::int32_t l = 0; l < step.loadCount; ++l)
        fillRight(loads_[static_cast<std::size_t>(step.firstLoad + l)].buffer, begin, frames);
}

// The word before the block's first frame: the target's value before its
// writer runs, for readers that want the frame before.
void BlockEngine::keepStart(std::int32_t t, std::int32_t begin) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    if (!step.keepsStart) return;
    bufferLeft(step.target)[begin - 1] = step.op->target->value;
    bufferRight(step.target)[begin - 1] = step.op->target->valueRight;
}

// Loads one frame late leave a pin one frame behind its writer; the walk
// leaves it at the writer's last value.
void BlockEngine::settleLateLoads(std::int32_t t, std::int32_t frames) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    if (step.late == 0) return;
    for (std::int32_t l = 0; l < step.loadCount; ++l) {
        const Load& load = loads_[static_cast<std::size_t>(step.firstLoad + l)];
        if (load.late == 0) continue;
        load.pin->value = bufferLeft(load.buffer)[frames - 1];
        // A right channel left to its pin is the pin's own valueRight already.
        if (rightIsPins_[static_cast<std::size_t>(load.buffer)] == Right::Written)
            load.pin->valueRight = bufferRight(load.buffer)[frames - 1];
    }
}

void BlockEngine::callOnce(std::int32_t t, std::int32_t frame, const float* inputLeft, const float* inputRight) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    EngineRegisters& r = *registers_;
    for (std::int32_t l = 0; l < step.loadCount; ++l) {
        const Load& load = loads_[static_cast<std::size_t>(step.firstLoad + l)];
        load.pin->value = bufferLeft(load.buffer)[frame - load.late];
        load.pin->valueRight = bufferRight(load.buffer)[frame - load.late];
    }
    r.stereoSignal = stereoBefore_[static_cast<std::size_t>(t)] != 0;
    const Operation& op = *step.op;
    const RoutineRole role = step.row->role;
    if (role == RoutineRole::Input) {
        r.inputLeft = inputLeft[frame];
        if (inputRight) r.inputRight = inputRight[frame];
    }
    if (role == RoutineRole::Output) {
        r.outputLeft = accumulated_[0][frame];
        r.outputRight = accumulated_[1][frame];
    }
    // Which branches run was decided for the block; the position it returns is not needed.
    op.routine(*op.module, *op.target, op.tag, 0);
    if (role == RoutineRole::Output) {
        accumulated_[0][frame] = r.outputLeft;
        accumulated_[1][frame] = r.outputRight;
    }
    if (step.store) {
        bufferLeft(step.target)[frame] = op.target->value;
        bufferRight(step.target)[frame] = op.target->valueRight;
    }
}

// An island runs frame by frame, its triples in list order as the walk runs
// them, each with the stereo flag the block decided for it; the ones the
// block's muting skips freeze their targets.
void BlockEngine::runFrameByFrame(std::size_t index, const float* inputLeft, const float* inputRight,
                                  std::int32_t begin, std::int32_t frames) {
    const Segment& segment = segments_[index];
    Island& island = islands_[index];
    for (const std::int32_t t : segment.triples) {
        keepStart(t, begin);
        if (state_[static_cast<std::size_t>(t)] != State::Run) freezeTarget(t, begin, frames);
    }
    if (island.running.empty()) return;
    for (const std::int32_t t : island.running) fillLoadsRight(t, begin, frames);
    for (const std::int32_t t : island.stores)
        rightIsPins_[static_cast<std::size_t>(steps_[static_cast<std::size_t>(t)].target)] = Right::Written;
    if (island.callEach) {
        for (std::int32_t i = begin; i < frames; ++i) {
            for (const std::int32_t t : island.running) callOnce(t, i, inputLeft, inputRight);
        }
    } else {
        EngineRegisters& r = *registers_;
        for (std::int32_t i = begin; i < frames; ++i) {
            for (const Island::Word& load : island.loaded) {
                load.pin->value = load.left[i];
                load.pin->valueRight = load.right[i];
            }
            for (const Island::Member& member : island.members) {
                const Operation& op = *member.op;
                r.stereoSignal = member.stereo;
                op.routine(*op.module, *op.target, op.tag, 0);
            }
            for (const Island::Word& store : island.stored) {
                store.left[i] = store.pin->value;
                store.right[i] = store.pin->valueRight;
            }
        }
    }
    if (!segment.stretched) {
        for (const std::int32_t t : segment.triples) settleLateLoads(t, frames);
        return;
    }
    // A delay's loop leaves its own pins as they are: they carry its values.
    for (const Load& load : island.loads) {
        if (load.late == 0) continue;
        load.pin->value = bufferLeft(load.buffer)[frames - 1];
        if (rightIsPins_[static_cast<std::size_t>(load.buffer)] == Right::Written)
            load.pin->valueRight = bufferRight(load.buffer)[frames - 1];
    }
}

// A delay's loop: stretch by stretch, the Send (and the delay's output)
// over as many frames as the line allows, the loop's triples over the same
// frames, then what the delay's main triple records. Where stretches would
// be or come out short (a short delay), where the Send cannot take a frame
// (no line, a stereo frame reading its own record), or where not all of the
// loop runs, the rest of the block runs frame by frame, as an island.
void BlockEngine::runStretches(std::size_t index, const float* inputLeft, const float* inputRight, std::int32_t begin,
                               std::int32_t frames) {
    static constexpr std::int32_t Shortest = 16;  // frames: below it, an island's frame loop costs less
    const Segment& segment = segments_[index];
    bool stretches = true;
    for (const std::int32_t t : segment.triples)
        stretches = stretches && state_[static_cast<std::size_t>(t)] == State::Run;
    const std::int32_t send = segment.triples.front();
    const std::int32_t main = segment.triples.back();
    const Step& sendStep = steps_[static_cast<std::size_t>(send)];
    const LineLoop& loop = *sendStep.row->loop;
    std::int32_t i = begin;
    if (stretches) {
        const std::int32_t reach =
            loop.heldFrames(*sendStep.op->module, stereoBefore_[static_cast<std::size_t>(main)] != 0);
        stretches = reach < 0 || reach >= Shortest;
    }
    if (stretches) {
        for (const std::int32_t t : segment.triples) {
            keepStart(t, begin);
            // Words from outside the loop, whole; the loop's own come a stretch at a time.
            fillLoadsRight(t, begin, frames);
        }
    }
    while (stretches && i < frames) {
        BlockIo shifted;
        const BlockIo& io = blockIo(main, i, frames, shifted);
        float* const sendLeft = bufferLeft(sendStep.target) + i;
        float* const sendRight = bufferRight(sendStep.target) + i;
        const std::int32_t n = loop.send(*sendStep.op->module, *sendStep.op->target, io, sendLeft, sendRight);
        if (n == 0) break;
        rightIsPins_[static_cast<std::size_t>(sendStep.target)] = Right::Written;
        for (std::size_t m = 1; m + 1 < segment.triples.size(); ++m) {
            const std::int32_t t = segment.triples[m];
            if (steps_[static_cast<std::size_t>(t)].kind != Kind::Form || !runBlockForm(t, i, i + n))
                runBlock(t, inputLeft, inputRight, i, i + n);
        }
        BlockIo record = blockIo(main, i, i + n, shifted);
        record.left[loop.sendSlot] = sendLeft;
        record.right[loop.sendSlot] = sendRight;
        callForm(main, loop.record, record);
        i += n;
        if (n < Shortest) break;
    }
    if (i == frames) return;
    // The frame loop stores both words of each frame: right channels left to their pins so far are filled up to it.
    for (const std::int32_t t : segment.triples) {
        if (steps_[static_cast<std::size_t>(t)].store) fillRight(steps_[static_cast<std::size_t>(t)].target, begin, i);
    }
    runFrameByFrame(index, inputLeft, inputRight, i, frames);
}

// Nothing in this block runs a block at a time: the walk itself, frame by
// frame, is the cheapest way to its samples.
void BlockEngine::walk(const float* inputLeft, const float* inputRight, std::int32_t frames) {
    EngineRegisters& r = *registers_;
    for (std::int32_t i = 0; i < frames; ++i) {
        r.inputLeft = inputLeft[i];
        if (inputRight) r.inputRight = inputRight[i];
        r.outputLeft = 0.0f;
        r.outputRight = 0.0f;
        runOperations(r, *list_);
        accumulated_[0][i] = r.outputLeft;
        accumulated_[1][i] = r.outputRight;
    }
}

namespace {

// The buffers of constant pin values are only ever filled whole (or cleared
// whole when the arena is made), so each holds one value throughout: its
// first word tells whether it must be filled again.
void fillConstant(float* buffer, std::int32_t capacity, float value) {
    if (std::bit_cast<std::uint32_t>(buffer[0]) == std::bit_cast<std::uint32_t>(value)) return;
    std::fill(buffer, buffer + capacity, value);
}

}  // namespace

// The pins no earlier triple writes filled with their value, and the right
// channels of `rightSlots` filled, over begin..frames.
void BlockEngine::fillWords(std::int32_t t, unsigned rightSlots, std::int32_t begin, std::int32_t frames) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    for (std::int32_t k = 0; k < step.constantCount; ++k) {
        const ConstantFill& fill = constantFills_[static_cast<std::size_t>(step.firstConstant + k)];
        fillConstant(fill.buffer, capacity_, *fill.value);
    }
    for (; rightSlots != 0; rightSlots &= rightSlots - 1)
        fillRight(step.slots[std::countr_zero(rightSlots)], begin, frames);
}

// The module's block form over words already filled.
bool BlockEngine::callForm(std::int32_t t, BlockForm form, const BlockIo& io) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    rightIsPins_[static_cast<std::size_t>(step.target)] = Right::Written;
    if (!form(*step.op->module, *step.op->target, io)) return false;
    if (io.leaveRight) leaveRightToPin(step.target);
    return true;
}

// The words of t's block form over begin..frames: those made for a block
// from frame 0, or a copy in `shifted` moved to `begin`, filled.
BlockIo& BlockEngine::blockIo(std::int32_t t, std::int32_t begin, std::int32_t frames, BlockIo& shifted) {
    Step& step = steps_[static_cast<std::size_t>(t)];
    BlockIo* chosen = &step.io;
    if (begin != 0) {
        shifted = step.io;
        shift(shifted, begin);
        chosen = &shifted;
    }
    BlockIo& io = *chosen;
    io.frames = frames - begin;
    io.stereo = stereoBefore_[static_cast<std::size_t>(t)] != 0;
    io.leaveRight = step.row->monoLeavesRight && !io.stereo;
    fillWords(t, io.stereo || !step.row->monoLeavesRight ? step.rightSlots : 0, begin, frames);
    return io;
}

bool BlockEngine::runBlockForm(std::int32_t t, std::int32_t begin, std::int32_t frames) {
    BlockIo shifted;
    const BlockIo& io = blockIo(t, begin, frames, shifted);
    return callForm(t, steps_[static_cast<std::size_t>(t)].row->block, io);
}

// False where a stereo input comes without its right channel: the triple
// runs frame by frame instead.
bool BlockEngine::runIn(std::int32_t t, const float* inputLeft, const float* inputRight, std::int32_t begin,
                        std::int32_t frames, bool copyLeft) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    Pin& target = *step.op->target;
    const bool stereoInput = registers_->stereoInput;
    if (stereoInput && !inputRight) return false;
    float* right = bufferRight(step.target);
    if (copyLeft) std::copy(inputLeft + begin, inputLeft + frames, bufferLeft(step.target) + begin);
    if (stereoInput) {
        std::copy(inputRight + begin, inputRight + frames, right + begin);
        target.valueRight = right[frames - 1];
        rightIsPins_[static_cast<std::size_t>(step.target)] = Right::Written;
    } else {
        leaveRightToPin(step.target);
    }
    target.value = inputLeft[frames - 1];
    return true;
}

void BlockEngine::runOut(std::int32_t t, std::int32_t begin, std::int32_t frames) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    const Module& module = *step.op->module;
    const bool stereo = stereoBefore_[static_cast<std::size_t>(t)] != 0;
    const int i = step.op->tag & 7;
    // Switches 0 and 1 belong to the output stage, not to inputs 0 and 1.
    const bool first = t == firstOut_;
    if (i > 1 && module.switchValue(i) != 0) {
        // Muted since run() looked: this OUT was to start the sums.
        if (first) {
            std::fill(accumulated_[0] + begin, accumulated_[0] + frames, 0.0f);
            if (stereo) std::fill(accumulated_[1] + begin, accumulated_[1] + frames, 0.0f);
        }
        return;
    }
    const float level = module.setting(i);
    outAccumulate(first, accumulated_[0] + begin, bufferLeft(step.source) + begin, level, frames - begin);
    if (stereo) {
        fillRight(step.source, begin, frames);
        outAccumulate(first, accumulated_[1] + begin, bufferRight(step.source) + begin, level, frames - begin);
    }
}

// A group of VCFs whose members all run this block goes through the
// ladders side by side; otherwise (false) each member runs on its own.
bool BlockEngine::runGroup(const Group& group, std::int32_t begin, std::int32_t frames) {
    for (int m = 0; m < group.count; ++m) {
        if (state_[static_cast<std::size_t>(group.members[m])] != State::Run) return false;
    }
    Module* modules[MaxVcfGroup];
    Pin* targets[MaxVcfGroup];
    BlockIo shifted[MaxVcfGroup];
    const BlockIo* ios[MaxVcfGroup];
    for (int m = 0; m < group.count; ++m) {
        const std::int32_t t = group.members[m];
        keepStart(t, begin);
        ios[m] = &blockIo(t, begin, frames, shifted[m]);
        modules[m] = steps_[static_cast<std::size_t>(t)].op->module;
        targets[m] = steps_[static_cast<std::size_t>(t)].op->target;
    }
    if (!steps_[static_cast<std::size_t>(group.members[0])].row->group(modules, targets, ios, group.count))
        return false;
    for (int m = 0; m < group.count; ++m)
        rightIsPins_[static_cast<std::size_t>(steps_[static_cast<std::size_t>(group.members[m])].target)] =
            Right::Written;
    return true;
}

void BlockEngine::runBlock(std::int32_t t, const float* inputLeft, const float* inputRight, std::int32_t begin,
                           std::int32_t frames) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    const Operation& op = *step.op;
    Pin& target = *op.target;
    const bool stereo = stereoBefore_[static_cast<std::size_t>(t)] != 0;

    switch (step.kind) {
    case Kind::In:
        if (runIn(t, inputLeft, inputRight, begin, frames)) return;
        break;
    case Kind::Out:
        runOut(t, begin, frames);
        return;
    case Kind::LineCopy: {
        float* left = bufferLeft(step.target);
        float* right = bufferRight(step.target);
        std::copy(bufferLeft(step.source) + begin, bufferLeft(step.source) + frames, left + begin);
        if (step.row->copiesRight && stereo) {
            fillRight(step.source, begin, frames);
            std::copy(bufferRight(step.source) + begin, bufferRight(step.source) + frames, right + begin);
            target.valueRight = right[frames - 1];
            rightIsPins_[static_cast<std::size_t>(step.target)] = Right::Written;
        } else {
            leaveRightToPin(step.target);
        }
        target.value = left[frames - 1];
        return;
    }
    default:  // walked, or a block form that declined (run() tried it)
        break;
    }
    fillLoadsRight(t, begin, frames);
    if (step.store) rightIsPins_[static_cast<std::size_t>(step.target)] = Right::Written;
    for (std::int32_t k = begin; k < frames; ++k) callOnce(t, k, inputLeft, inputRight);
    settleLateLoads(t, frames);
}

// The sums OUT adds to over begin..frames: zeros, unless the first OUT to
// run starts them itself (one running a block at a time whose input no
// switch mutes).
void BlockEngine::startSums(std::int32_t begin, std::int32_t frames) {
    if (firstOut_ >= 0) {
        const Step& out = steps_[static_cast<std::size_t>(firstOut_)];
        const int i = out.op->tag & 7;
        if (i > 1 && out.op->module->switchValue(i) != 0) firstOut_ = -1;
    }
    if (firstOut_ < 0) std::fill(accumulated_[0] + begin, accumulated_[0] + frames, 0.0f);
    const bool rightStarted = firstOut_ >= 0 && stereoBefore_[static_cast<std::size_t>(firstOut_)] != 0;
    // On a mono block no OUT adds to the right sums: zeros left there stay.
    if (stereoOut_ || rightWritten_ > begin) {
        std::fill(accumulated_[1] + (rightStarted ? frames : begin), accumulated_[1] + std::max(frames, rightWritten_),
                  0.0f);
        rightWritten_ = stereoOut_ ? frames : begin;
    }
}

// The calls laid out for the decision in force, from frame `begin`.
void BlockEngine::runCalls(const float* inputLeft, const float* inputRight, std::int32_t begin, std::int32_t frames) {
    Call* const calls = calls_.data();
    const std::size_t count = calls_.size();
    for (std::size_t c = 0; c < count; ++c) {
        Call& call = calls[c];
        if (call.keepsStart) keepStart(call.index, begin);
        switch (call.does) {
        case Call::Does::Group:
            // The members' own calls follow, for a block the group declines.
            if (runGroup(groups_[static_cast<std::size_t>(call.index)], begin, frames))
                c += static_cast<std::size_t>(groups_[static_cast<std::size_t>(call.index)].count);
            break;
        case Call::Does::Island:
            runFrameByFrame(static_cast<std::size_t>(call.index), inputLeft, inputRight, begin, frames);
            break;
        case Call::Does::Stretches:
            runStretches(static_cast<std::size_t>(call.index), inputLeft, inputRight, begin, frames);
            break;
        case Call::Does::Freeze:
            freezeTarget(call.index, begin, frames);
            break;
        case Call::Does::In:
            if (runIn(call.index, inputLeft, inputRight, begin, frames, call.fromInput == 0)) break;
            runBlock(call.index, inputLeft, inputRight, begin, frames);
            break;
        case Call::Does::Out:
            runOut(call.index, begin, frames);
            break;
        case Call::Does::Form:
            call.io.frames = frames - begin;
            for (unsigned slots = call.fromInput; slots != 0; slots &= slots - 1)
                call.io.left[std::countr_zero(slots)] = inputLeft + begin;
            fillWords(call.index, call.rightSlots, begin, frames);
            if (callForm(call.index, call.form, call.io)) break;
            // Declined: the triple reads IN's buffer after all.
            for (unsigned slots = call.fromInput; slots != 0; slots &= slots - 1) {
                const std::int32_t b = steps_[static_cast<std::size_t>(call.index)].slots[std::countr_zero(slots)];
                std::copy(inputLeft + begin, inputLeft + frames, bufferLeft(b) + begin);
            }
            [[fallthrough]];
        case Call::Does::Block:
            runBlock(call.index, inputLeft, inputRight, begin, frames);
            break;
        }
    }
}

void BlockEngine::run(const float* inputLeft, const float* inputRight, std::int32_t frames) {
    EngineRegisters& r = *registers_;
    if (frames <= 0) return;
    if (frames > capacity_) frames = capacity_;

    std::int32_t begin = 0;
    bool stereo = decideOnce(r.stereoSignal, 0);
    if (blockRuns_ == 0) {
        walk(inputLeft, inputRight, frames);
        rightWritten_ = std::max(rightWritten_, frames);
        return;
    }
    if (stereo != r.stereoSignal) {
        // Triples before the first one that sets the flag see last frame's
        // flag: this frame as the walk runs it, the rest alike.
        walk(inputLeft, inputRight, 1);
        rightWritten_ = std::max(rightWritten_, 1);
        begin = 1;
        stereo = decideOnce(r.stereoSignal, begin);
    }
    startSums(begin, frames);
    if (begin < frames) runCalls(inputLeft, inputRight, begin, frames);
    r.stereoSignal = stereo;
    r.inputLeft = inputLeft[frames - 1];
    if (inputRight) r.inputRight = inputRight[frames - 1];
    r.outputLeft = accumulated_[0][frames - 1];
    r.outputRight = accumulated_[1][frames - 1];
}

}  // namespace morvane
