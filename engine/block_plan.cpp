// The plan, step by step: who writes and reads each pin, the dependencies
// between triples, their cycles, the delay loops that run in stretches,
// the order with its filter groups, the buffers, what each triple reads from
// other segments, the islands, the words the decision reads, the rooms, and
// each block form's constant words. docs/engine.md tells why each is so.
#include "engine/block_plan.h"

#include <algorithm>
#include <unordered_map>

#include "network/module.h"

namespace morvane {
namespace {

using Edges = Indexed<std::vector<Index>>;  // per triple: the triples that depend on it

// OUT reads only the input its triple serves; every other routine may read
// any pin of its module.
bool reads(const RoutineRow& row, const Operation& op, const Pin* pin) {
    return row.role != RoutineRole::Output || pin == op.target;
}

// Strongly connected components of the triples' dependency graph (Tarjan's,
// without recursion): each triple's component number, and their count.
Indexed<Index> components(const Edges& edges, Index& count) {
    const Index n = edges.count();
    Indexed<Index> component(n, -1), index(n, -1), low(n, 0);
    std::vector<Index> stack;
    Indexed<bool> onStack(n, false);
    Index counter = 0;
    count = 0;
    struct Frame {
        Index node;
        std::size_t edge;
    };
    std::vector<Frame> calls;
    for (Index root = 0; root < n; ++root) {
        if (index[root] >= 0) continue;
        calls.push_back({root, 0});
        while (!calls.empty()) {
            Frame& f = calls.back();
            const Index v = f.node;
            if (f.edge == 0 && index[v] < 0) {
                index[v] = low[v] = counter++;
                stack.push_back(v);
                onStack[v] = true;
            }
            if (f.edge < edges[v].size()) {
                const Index w = edges[v][f.edge++];
                if (index[w] < 0) {
                    calls.push_back({w, 0});
                } else if (onStack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            if (low[v] == index[v]) {
                Index w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    onStack[w] = false;
                    component[w] = count;
                } while (w != v);
                ++count;
            }
            calls.pop_back();
            if (!calls.empty()) low[calls.back().node] = std::min(low[calls.back().node], low[v]);
        }
    }
    return component;
}

// What the steps work out on their way.
struct Graph {
    explicit Graph(const OperationList& operations) : list(operations) {}
    const OperationList& list;
    Index count = 0;
    Indexed<const RoutineRow*> rows;  // per triple
    std::unordered_map<const Pin*, std::vector<Index>> writers, readers;
    Edges edges;
    Index componentCount = 0;
    Indexed<Index> component;                  // per triple
    Indexed<std::vector<Index>> members;       // per component, in list order
    Indexed<bool> cycle;                       // per component
    Indexed<Index> waiting;                    // per component: dependencies not yet placed
    Indexed<std::vector<Index>> after;         // per component: the components depending on it
    Indexed<std::vector<Index>> stretchOrder;  // per component: its order in stretches, or empty
    Indexed<Index> reader;                     // per triple: triples alike read one another's pins
    std::unordered_map<const Pin*, Index> buffer;
};

const Operation& operation(const Graph& g, Index t) { return g.list.triples[static_cast<std::size_t>(t)]; }

// Within a cycle holding one delay, its main triple and its Send; false
// where a member can run neither in the loop nor a block at a time.
bool findLoop(const Graph& g, const std::vector<Index>& members, Index& main, Index& send) {
    main = send = -1;
    for (const Index t : members) {
        const RoutineRow& row = *g.rows[t];
        if (row.loop && row.loopMain && main < 0) {
            main = t;
        } else if (row.loop && !row.loopMain && send < 0) {
            send = t;
        } else if (!runsInBlocks(row)) {
            return false;
        }
    }
    return main >= 0 && send >= 0 && operation(g, main).module == operation(g, send).module;
}

// The order in which a cycle runs a stretch at a time (Send, the loop, the
// delay's main triple), or nothing where it cannot: the cycle holds one
// delay, its Return alone comes from within the cycle, nothing in the
// cycle reads the main triple's output, and once the ways into the Send are
// cut the rest is a chain of triples that have block forms.
std::vector<Index> stretchable(const Graph& g, const std::vector<Index>& members) {
    Index main, send;
    if (!findLoop(g, members, main, send)) return {};
    const Pin* loopReturn = operation(g, main).module->pin(g.rows[main]->loop->returnSlot);
    const Index c = g.component[main];
    Indexed<Index> waiting(static_cast<Index>(members.size()), 0);
    const auto slot = [&](Index t) {
        return static_cast<Index>(std::find(members.begin(), members.end(), t) - members.begin());
    };
    for (const Index t : members) {
        for (const Index r : g.edges[t]) {
            if (g.component[r] != c || r == send) continue;
            if (t == main) return {};
            if (r == main && t != send && operation(g, t).target != loopReturn) return {};
            ++waiting[slot(r)];
        }
    }
    // Kahn's order, the earliest in the list first among the ready ones.
    std::vector<Index> order;
    Indexed<bool> done(waiting.count(), false);
    while (order.size() < members.size()) {
        Index next = -1;
        for (Index m = 0; m < waiting.count(); ++m) {
            const Index t = members[static_cast<std::size_t>(m)];
            if (!done[m] && waiting[m] == 0 && (next < 0 || t < next)) next = t;
        }
        if (next < 0) return {};  // a cycle without the Send
        done[slot(next)] = true;
        order.push_back(next);
        for (const Index r : g.edges[next]) {
            if (g.component[r] == c && r != send) --waiting[slot(r)];
        }
    }
    if (order.front() != send || order.back() != main) return {};
    return order;
}

// A step per triple, and who writes and reads each pin.
void planPins(Graph& g, BlockPlan& plan) {
    for (Index t = 0; t < g.count; ++t) {
        const Operation& op = operation(g, t);
        BlockPlan::Step step;
        step.op = &op;
        step.row = &routineRow(op.routine);
        plan.steps.push_back(step);
        g.rows.push_back(step.row);
        if (step.row->role == RoutineRole::Output) continue;  // reads its own pin, writes the accumulators
        g.writers[op.target].push_back(t);
    }
    for (Index t = 0; t < g.count; ++t) {
        const Operation& op = operation(g, t);
        for (int slot = 0; slot < 8; ++slot) {
            const Pin* pin = op.module->pin(slot);
            if (pin && reads(*g.rows[t], op, pin) && g.writers.count(pin)) g.readers[pin].push_back(t);
        }
    }
}

// Triples that must share their frames, tied into one cycle.
void tie(Edges& edges, std::vector<Index> members) {
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    if (members.size() < 2) return;
    for (std::size_t k = 0; k < members.size(); ++k) edges[members[k]].push_back(members[(k + 1) % members.size()]);
}

// Writer -> reader, whether the reader wants this frame's value or the
// last one's, since a block runs its writer first either way; a pin with
// two writers, a module keeping state across its triples and OUT's sums
// (added in list order) tie their triples.
void planDependencies(Graph& g) {
    g.edges.assign(g.count, {});
    for (const auto& [pin, written] : g.writers) {
        const auto found = g.readers.find(pin);
        if (written.size() == 1) {
            if (found != g.readers.end())
                for (const Index r : found->second) g.edges[written[0]].push_back(r);
            continue;
        }
        // Two writers: the pin itself carries whichever wrote last.
        std::vector<Index> members = written;
        if (found != g.readers.end()) members.insert(members.end(), found->second.begin(), found->second.end());
        tie(g.edges, members);
    }
    std::unordered_map<const Module*, std::vector<Index>> ofModule;
    for (Index t = 0; t < g.count; ++t) ofModule[operation(g, t).module].push_back(t);
    for (const auto& [module, triples] : ofModule) {
        bool stateful = false;
        for (const Index t : triples) stateful = stateful || g.rows[t]->keepsState;
        if (stateful) tie(g.edges, triples);
    }
    Index previousOut = -1;
    for (Index t = 0; t < g.count; ++t) {
        if (g.rows[t]->role != RoutineRole::Output) continue;
        if (previousOut >= 0) g.edges[previousOut].push_back(t);
        previousOut = t;
    }
}

// Components, which of them are cycles, and what each waits for.
void planComponents(Graph& g) {
    g.component = components(g.edges, g.componentCount);
    g.members.assign(g.componentCount, {});
    g.cycle.assign(g.componentCount, false);
    for (Index t = 0; t < g.count; ++t) g.members[g.component[t]].push_back(t);
    g.waiting.assign(g.componentCount, 0);
    g.after.assign(g.componentCount, {});
    for (Index t = 0; t < g.count; ++t) {
        const Index c = g.component[t];
        for (const Index r : g.edges[t]) {
            const Index d = g.component[r];
            if (d == c) {
                g.cycle[c] = true;
                continue;
            }
            g.after[c].push_back(d);
            ++g.waiting[d];
        }
    }
}

// A cycle that closes only through a delay's Return: the Send needs
// nothing of the frame but the line, which a stretch of frames shorter
// than the delay does not change under it. Within such a cycle each triple
// reads the others' buffers, as triples of different components do.
void planStretches(Graph& g) {
    g.stretchOrder.assign(g.componentCount, {});
    for (Index c = 0; c < g.componentCount; ++c) {
        if (g.cycle[c]) g.stretchOrder[c] = stretchable(g, g.members[c]);
    }
    g.reader = g.component;
    for (Index c = 0; c < g.componentCount; ++c) {
        for (const Index t : g.stretchOrder[c]) g.reader[t] = g.componentCount + t;
    }
}

// A ladder filter is a long chain of dependent operations; several side by
// side take about the time of one. So a VCF outside the islands waits while
// anything else can run; then the waiting ones run together, at most
// MaxVcfGroup: ready at the same time, none of them reaches another. The
// buffers of constant pin values serve one triple at a time: a VCF whose input
// or linked control pin no triple writes runs alone.
bool joinsAGroup(const Graph& g, Index c) {
    if (g.cycle[c]) return false;
    const Index t = g.members[c][0];
    const Operation& op = operation(g, t);
    const RoutineRow& row = *g.rows[t];
    if (row.group == nullptr) return false;
    for (int slot = 0; slot < 8; ++slot) {
        const bool needed =
            ((row.grouped >> slot) & 1u) || (((row.groupedIfLinked >> slot) & 1u) && op.module->linked(slot));
        const Pin* pin = op.module->pin(slot);
        if (needed && !(pin && g.writers.count(pin))) return false;
    }
    return true;
}

// Places the components in an order that keeps every dependency, the
// earliest in the list first among the ready ones.
class Orderer {
    // Components by first triple, for a heap with the smallest on top.
    struct ByFirst {
        const Graph* g;
        bool operator()(Index a, Index b) const { return g->members[a][0] > g->members[b][0]; }
    };
    ByFirst byFirst() const { return ByFirst{&g_}; }

public:
    Orderer(Graph& g, BlockPlan& plan) : g_(g), plan_(plan) {}

    void run() {
        for (Index c = 0; c < g_.componentCount; ++c) {
            if (g_.waiting[c] == 0) ready_.push_back(c);
        }
        std::make_heap(ready_.begin(), ready_.end(), byFirst());
        plan_.inIsland.assign(g_.count, 0);
        while (!ready_.empty() || waitingFilters_.count > 0) {
            if (ready_.empty()) {
                release();
                continue;
            }
            std::pop_heap(ready_.begin(), ready_.end(), byFirst());
            const Index c = ready_.back();
            ready_.pop_back();
            if (!joinsAGroup(g_, c)) {
                place(c);
                continue;
            }
            waitingFilters_.members[waitingFilters_.count++] = g_.members[c][0];
            if (waitingFilters_.count == MaxVcfGroup) release();
        }
    }

private:
    void place(Index c) {
        const bool stretched = !g_.stretchOrder[c].empty();
        const bool perFrame = g_.cycle[c] && !stretched;
        auto& segments = plan_.segments;
        if (perFrame || stretched || segments.empty() || segments.back().perFrame || segments.back().stretched)
            segments.push_back(BlockPlan::Segment{{}, perFrame, stretched});
        for (const Index t : stretched ? g_.stretchOrder[c] : g_.members[c]) {
            segments.back().triples.push_back(t);
            plan_.inIsland[t] = perFrame ? 1 : 0;
        }
        for (const Index d : g_.after[c]) {
            if (--g_.waiting[d] == 0) {
                ready_.push_back(d);
                std::push_heap(ready_.begin(), ready_.end(), byFirst());
            }
        }
    }
    void release() {
        if (waitingFilters_.count > 1) {
            plan_.steps[waitingFilters_.members[0]].group = plan_.groups.count();
            plan_.groups.push_back(waitingFilters_);
        }
        for (int m = 0; m < waitingFilters_.count; ++m) place(g_.component[waitingFilters_.members[m]]);
        waitingFilters_.count = 0;
    }

    Graph& g_;
    BlockPlan& plan_;
    std::vector<Index> ready_;  // a heap of components by first triple, smallest on top
    BlockPlan::Group waitingFilters_{};
};

// Buffers: one per written pin, numbered by its first writer.
void planBuffers(Graph& g, BlockPlan& plan) {
    plan.buffers = 0;
    for (Index t = 0; t < g.count; ++t) {
        const Operation& op = operation(g, t);
        if (g.rows[t]->role == RoutineRole::Output) continue;
        if (g.buffer.emplace(op.target, plan.buffers).second) ++plan.buffers;
        plan.steps[t].target = g.buffer[op.target];
    }
    plan.bufferPin.assign(plan.buffers, nullptr);
    for (const BlockPlan::Step& step : plan.steps) {
        if (step.target >= 0) plan.bufferPin[step.target] = step.op->target;
    }
}

// What triple t reads from other segments; marks the buffers it reads.
void planReadsOf(Graph& g, BlockPlan& plan, Index t, Indexed<bool>& read) {
    BlockPlan::Step& step = plan.steps[t];
    const Operation& op = *step.op;
    const RoutineRow& row = *step.row;
    step.firstLoad = plan.loads.count();
    for (int slot = 0; slot < 8; ++slot) {
        Pin* pin = op.module->pin(slot);
        const auto found = pin && reads(row, op, pin) ? g.writers.find(pin) : g.writers.end();
        if (found == g.writers.end()) continue;
        // Within one component the pin itself carries the value; a pin
        // with two writers never leaves its component.
        const Index w = found->second[0];
        if (g.reader[w] == g.reader[t]) continue;
        const Index b = g.buffer[pin];
        const std::int32_t late = w > t ? 1 : 0;
        plan.loads.push_back(BlockPlan::Load{pin, b, late});
        read[b] = true;
        step.slots[slot] = b;
        if (late) {
            step.late = static_cast<std::uint8_t>(step.late | (1u << slot));
            plan.steps[w].keepsStart = true;
            continue;
        }
        if (slot == 0 && row.role == RoutineRole::LineCopy) step.source = b;
        if (row.role == RoutineRole::Output && pin == op.target) step.source = b;
    }
    step.loadCount = plan.loads.count() - step.firstLoad;
}

// What each triple reads from other segments, and how each runs.
void planReads(Graph& g, BlockPlan& plan) {
    using Kind = BlockPlan::Kind;
    Indexed<bool> read(plan.buffers, false);
    for (Index t = 0; t < g.count; ++t) {
        planReadsOf(g, plan, t, read);
        BlockPlan::Step& step = plan.steps[t];
        const RoutineRole role = step.row->role;
        if (role == RoutineRole::Input) step.kind = Kind::In;
        if (role == RoutineRole::Output && step.source >= 0) step.kind = Kind::Out;
        if (role == RoutineRole::LineCopy && step.source >= 0) step.kind = Kind::LineCopy;
        if (plan.inIsland[t] == 0 && step.row->block != nullptr) step.kind = Kind::Form;
    }
    for (BlockPlan::Step& step : plan.steps) step.store = step.target >= 0 && read[step.target];
}

bool contains(const std::vector<Index>& triples, Index t) {
    return std::find(triples.begin(), triples.end(), t) != triples.end();
}

// Whether a triple outside segment k reads buffer b.
bool readOutside(const BlockPlan& plan, Index k, Index b) {
    for (Index t = 0; t < plan.steps.count(); ++t) {
        if (contains(plan.segments[k].triples, t)) continue;
        for (const Index slot : plan.steps[t].slots)
            if (slot == b) return true;
    }
    return false;
}

// Island k's loads (each pin once), whether its members call each on its
// own, and the triples whose targets it stores.
void planIsland(BlockPlan& plan, Index k) {
    const BlockPlan::Segment& segment = plan.segments[k];
    BlockPlan::Island& island = plan.islands[k];
    // A delay's loop as an island: its own pins carry its values, and it loads only the others.
    const auto own = [&](const Pin* pin) {
        return std::any_of(segment.triples.begin(), segment.triples.end(),
                           [&](Index w) { return plan.steps[w].op->target == pin; });
    };
    for (const Index t : plan.islandOrder(k)) {
        const BlockPlan::Step& step = plan.steps[t];
        for (Index l = step.firstLoad; l < step.firstLoad + step.loadCount; ++l) {
            const BlockPlan::Load& load = plan.loads[l];
            if (segment.stretched && own(load.pin)) continue;
            const auto known = std::find_if(island.loads.begin(), island.loads.end(),
                                            [&](const BlockPlan::Load& other) { return other.pin == load.pin; });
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
    for (const Index t : plan.islandOrder(k)) {
        const BlockPlan::Step& step = plan.steps[t];
        if (step.store && (!segment.stretched || island.callEach || readOutside(plan, k, step.target)))
            island.stores.push_back(t);
    }
}

void planIslands(BlockPlan& plan) {
    plan.islands.assign(plan.segments.count(), BlockPlan::Island{});
    for (Index k = 0; k < plan.segments.count(); ++k) {
        if (!plan.segments[k].stretched) continue;
        std::vector<Index>& order = plan.islands[k].inListOrder;
        order = plan.segments[k].triples;
        std::sort(order.begin(), order.end());
    }
    for (Index k = 0; k < plan.segments.count(); ++k) {
        if (plan.segments[k].perFrame || plan.segments[k].stretched) planIsland(plan, k);
    }
}

// The switches and settings of the triples that can mute a branch or set
// the stereo flag: what the decision reads.
void planDecisionWords(BlockPlan& plan) {
    const auto addSwitch = [&](const std::uint8_t* word) {
        if (std::find(plan.switches.begin(), plan.switches.end(), word) == plan.switches.end())
            plan.switches.push_back(word);
    };
    for (const BlockPlan::Step& step : plan.steps) {
        const Operation& op = *step.op;
        if (mutesBranch(*step.row)) {
            addSwitch(&op.module->switches[op.tag & 7]);
            plan.settings.push_back(&op.module->settings[op.tag & 7]);
        } else if (step.row->stereo == StereoEffect::BySwitch) {
            addSwitch(&op.module->switches[step.row->stereoSwitch]);
        }
    }
}

// When each triple runs, as a position in the calls: an island or a
// delay's loop is one call, and a group of VCFs spans its members, who run
// together or each in turn.
void callSpans(const BlockPlan& plan, Indexed<Index>& first, Indexed<Index>& last) {
    first.assign(plan.steps.count(), 0);
    last.assign(plan.steps.count(), 0);
    Index position = 0;
    for (const BlockPlan::Segment& segment : plan.segments) {
        const bool whole = segment.perFrame || segment.stretched;
        for (const Index t : segment.triples) {
            first[t] = last[t] = position;
            if (!whole) ++position;
        }
        if (whole) ++position;
    }
    for (const BlockPlan::Group& group : plan.groups) {
        Index from = first[group.members[0]], to = from;
        for (int m = 0; m < group.count; ++m) {
            from = std::min(from, first[group.members[m]]);
            to = std::max(to, last[group.members[m]]);
        }
        for (int m = 0; m < group.count; ++m) {
            first[group.members[m]] = from;
            last[group.members[m]] = to;
        }
    }
}

// Where each pin buffer lives. A buffer is live from the first to the last
// call that touches it (its writer, freezing or keeping its start included,
// and its readers, filling a right channel or settling late loads
// included). Every writer writes its buffer again each block before anyone
// reads it, so a buffer dead at the end of one call holds nothing a later
// call needs: another may take its room.
void planRooms(BlockPlan& plan) {
    Indexed<Index> first, last;
    callSpans(plan, first, last);
    const Index buffers = plan.buffers;
    Indexed<Index> from(buffers, -1), to(buffers, -1);
    const auto touch = [&](Index b, Index t) {
        if (b < 0 || b >= buffers) return;
        from[b] = from[b] < 0 ? first[t] : std::min(from[b], first[t]);
        to[b] = std::max(to[b], last[t]);
    };
    for (Index t = 0; t < plan.steps.count(); ++t) {
        const BlockPlan::Step& step = plan.steps[t];
        touch(step.target, t);
        touch(step.source, t);
        for (const Index b : step.slots) touch(b, t);
        for (Index l = step.firstLoad; l < step.firstLoad + step.loadCount; ++l) touch(plan.loads[l].buffer, t);
    }
    // Earliest first, each into a room whose last user came before it.
    Indexed<Index> order(buffers, 0);
    for (Index b = 0; b < buffers; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(), [&](Index a, Index b) { return from[a] < from[b]; });
    plan.room.assign(buffers, -1);
    Indexed<Index> freeAfter;  // per room: its last user's last call
    for (const Index b : order) {
        Index r = 0;
        while (r < freeAfter.count() && freeAfter[r] >= from[b]) ++r;
        if (r == freeAfter.count()) freeAfter.push_back(0);
        freeAfter[r] = to[b];
        plan.room[b] = r;
    }
    plan.rooms = freeAfter.count();
}

// Each block form's constant words: the slots it reads that no writer
// fills, and the slots whose right words come from a writer's buffer.
void planForms(BlockPlan& plan) {
    static constexpr float None = 0.0f;  // a slot without a pin
    for (BlockPlan::Step& step : plan.steps) {
        if (step.kind != BlockPlan::Kind::Form) continue;
        step.firstConstant = plan.constantFills.count();
        for (int slot = 0; slot < 8; ++slot) {
            const bool left = (step.row->readsLeft >> slot) & 1u, right = (step.row->readsRight >> slot) & 1u;
            if (step.slots[slot] >= 0) {
                if (right) step.rightSlots = static_cast<std::uint8_t>(step.rightSlots | (1u << slot));
                continue;
            }
            // Slots that count only where they are linked: their constant words may stay as they are.
            if (((step.row->linkedOnly >> slot) & 1u) && !step.op->module->linked(slot)) continue;
            const Index b = plan.constantBuffer(slot);
            const Pin* pin = step.op->module->pin(slot);
            if (left) plan.constantFills.push_back({b, false, pin ? &pin->value : &None});
            if (right) plan.constantFills.push_back({b, true, pin ? &pin->valueRight : &None});
        }
        step.constantCount = plan.constantFills.count() - step.firstConstant;
    }
}

}  // namespace

Index BlockPlan::lateReaders() const {
    Index n = 0;
    for (Index t = 0; t < steps.count(); ++t) n += steps[t].late != 0 && inIsland[t] == 0 ? 1 : 0;
    return n;
}

BlockPlan makeBlockPlan(const OperationList& list, Index triples, Index capacity) {
    BlockPlan plan;
    plan.list = &list;
    plan.capacity = capacity < 1 ? 1 : capacity;
    Graph g(list);
    g.count = triples > 0 ? triples : 0;
    planPins(g, plan);
    planDependencies(g);
    planComponents(g);
    planStretches(g);
    Orderer(g, plan).run();
    planBuffers(g, plan);
    planReads(g, plan);
    planIslands(plan);
    planDecisionWords(plan);
    planRooms(plan);
    planForms(plan);
    return plan;
}

}  // namespace morvane
