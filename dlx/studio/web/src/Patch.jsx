// The design drawn as a patch: one node per module with its input pins on the left and its
// output pins on the right, audio wires solid and control wires dashed, each routed round the
// boxes (route.js) so that no wire seems to touch a module it does not. A wire the check faults or
// warns about is drawn in that colour where it is, its message on hover. Dragging moves a module
// (its position is kept in the design), dragging from pin to pin wires them, Delete removes the
// selected modules and wires.
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { ReactFlow, Handle, Position, Background, Controls, MarkerType, BaseEdge } from '@xyflow/react';
import { autoLayout, pinKind, wireEnds } from './design.js';
import { pathOf, routeWire } from './route.js';

const WARNING = '#e08a00';
const FAULT = '#d32f2f';

// A wire along its routed points; its message, if the check has one, is the hover text.
const WireEdge = memo(function WireEdge({ id, sourceX, sourceY, targetX, targetY, markerEnd, style, data }) {
  const points = useMemo(
    () => routeWire({ x: sourceX, y: sourceY }, { x: targetX, y: targetY }, data.boxes),
    [sourceX, sourceY, targetX, targetY, data.boxes],
  );
  return (
    <g data-testid={`wire-${data.index}`} data-source={data.source} data-target={data.target}
      data-state={data.state} data-routed={data.routed ? 'true' : 'false'}>
      {data.message && <title>{data.message}</title>}
      <BaseEdge id={id} path={pathOf(points)} markerEnd={markerEnd} style={style} />
    </g>
  );
});

const edgeTypes = { wire: WireEdge };

const ModuleNode = memo(function ModuleNode({ data }) {
  const { module, entry, reached, fault, index, shown } = data;
  const inputs = (entry?.pins?.inputs ?? []).slice(0, shown?.inputs);
  const outputs = (entry?.pins?.outputs ?? []).slice(0, shown?.outputs);
  const rows = Math.max(inputs.length, outputs.length);
  const classes = ['module'];
  if (reached === false) classes.push('unreached');
  if (fault) classes.push('fault');
  return (
    <div className={classes.join(' ')} data-testid={`module-${module.name}`} data-index={index}
      data-reached={reached === false ? 'false' : 'true'} data-fault={fault ? 'true' : 'false'}>
      <div className="module-title">
        <span className="module-name">{module.name}</span>
        <span className="module-type">{entry?.type ?? module.type}</span>
      </div>
      {reached === false && <div className="module-note">not reached</div>}
      <div className="pins">
        {Array.from({ length: rows }, (_, i) => (
          <div className="pin-row" key={i}>
            <div className="pin pin-in">
              {inputs[i] && (
                <>
                  <Handle type="target" position={Position.Left} id={inputs[i].label}
                    className={`handle ${inputs[i].kind}`} data-testid={`pin-${module.name}-in-${inputs[i].label}`} />
                  <span>{inputs[i].label}</span>
                </>
              )}
            </div>
            <div className="pin pin-out">
              {outputs[i] && (
                <>
                  <span>{outputs[i].label}</span>
                  <Handle type="source" position={Position.Right} id={outputs[i].label}
                    className={`handle ${outputs[i].kind}`} data-testid={`pin-${module.name}-out-${outputs[i].label}`} />
                </>
              )}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
});

const nodeTypes = { module: ModuleNode };

export default function Patch({ design, typeOf, check, selection, onSelect, onMove, onConnect, onRemove, fitRequest = 0 }) {
  // Fit asked for by the page (a module added, the F key): once the new node is measured.
  const flow = useRef(null);
  const positions = useMemo(() => autoLayout(design, typeOf), [design, typeOf]);
  // The nodes are rebuilt from the design on every render, so their measured sizes are kept here.
  const [measured, setMeasured] = useState({});
  // A fit waits until every box is measured: one fitted before a new box has its size leaves
  // that box out of view.
  const fitPending = useRef(0);
  useEffect(() => {
    if (fitRequest) fitPending.current = fitRequest;
  }, [fitRequest]);
  const allMeasured = design.modules.every((m) => measured[m.name]);
  useEffect(() => {
    if (!fitPending.current || !allMeasured) return undefined;
    const timer = setTimeout(() => {
      fitPending.current = 0;
      flow.current?.fitView({ padding: 0.15, duration: 0 });
    }, 60);
    return () => clearTimeout(timer);
  }, [fitRequest, allMeasured, measured]);
  const fault = check && !check.ok ? check : null;
  // The check's warnings about a wire, by wire.
  const wireWarnings = useMemo(() => {
    const by = new Map();
    for (const f of check?.ok ? check.findings ?? [] : []) {
      const m = /^\/wires\/(\d+)/.exec(f.path ?? '');
      if (!m) continue;
      const text = `${f.subject}: ${f.problem}${f.instead ? `; ${f.instead}` : ''}`;
      by.set(Number(m[1]), by.has(Number(m[1])) ? `${by.get(Number(m[1]))}\n${text}` : text);
    }
    return by;
  }, [check]);
  // Each module's box as drawn, once measured; the wires are routed round these.
  const boxes = useMemo(() => design.modules.map((m, i) => {
    const size = measured[m.name];
    return size ? { x: positions[i].x, y: positions[i].y, w: size.width, h: size.height } : null;
  }).filter(Boolean), [design, positions, measured]);

  // IN and OUT show their wired pins and the next free one, not all eight.
  const shownPins = (i, side) => {
    const pins = typeOf(design.modules[i]?.type)?.pins?.[side] ?? [];
    let last = -1;
    for (const w of design.wires)
      for (const end of w)
        if (end[0] === design.modules[i]?.name) {
          const k = pins.findIndex((p) => p.label === String(end[1]));
          if (k > last) last = k;
        }
    return Math.min(pins.length, last + 2);
  };

  const nodes = design.modules.map((m, i) => ({
    id: m.name,
    type: 'module',
    position: positions[i],
    measured: measured[m.name],
    deletable: i > 1,
    selected: selection.modules.includes(m.name),
    data: {
      module: m,
      index: i,
      entry: typeOf(m.type),
      reached: check?.ok ? check.reached?.[i] : undefined,
      fault: fault?.module === i && fault?.wire == null,
      shown: i === 0 ? { outputs: shownPins(0, 'outputs') } : i === 1 ? { inputs: shownPins(1, 'inputs') } : undefined,
    },
  }));

  const edges = design.wires.map((w, i) => {
    const { source, target } = wireEnds(design, w, typeOf);
    const control = pinKind(design, source, typeOf, 'outputs') === 'control';
    const bad = fault?.wire === i;
    const warning = wireWarnings.get(i);
    const colour = bad ? FAULT : warning ? WARNING : control ? '#1e6fd9' : '#222';
    return {
      id: `wire-${i}`,
      type: 'wire',
      source: String(source[0]),
      sourceHandle: String(source[1]),
      target: String(target[0]),
      targetHandle: String(target[1]),
      selected: selection.wires.includes(i),
      className: `${control ? 'control' : 'audio'}${bad ? ' fault' : ''}${warning ? ' warning' : ''}`,
      style: {
        stroke: colour,
        strokeWidth: bad || warning ? 3 : 2,
        strokeDasharray: control ? '6 4' : undefined,
      },
      markerEnd: { type: MarkerType.ArrowClosed, color: colour },
      data: {
        index: i,
        boxes,
        source: String(source[0]),
        target: String(target[0]),
        routed: boxes.length === design.modules.length,
        state: bad ? 'fault' : warning ? 'warning' : 'ok',
        message: bad ? fault.error : warning,
      },
    };
  });

  const onNodesChange = (changes) => {
    const moved = {};
    const select = {};
    const removed = [];
    const sizes = {};
    for (const c of changes) {
      if (c.type === 'dimensions' && c.dimensions) sizes[c.id] = c.dimensions;
      else if (c.type === 'position' && c.position) moved[c.id] = c.position;
      else if (c.type === 'select') select[c.id] = c.selected;
      else if (c.type === 'remove') removed.push(c.id);
    }
    if (Object.keys(sizes).length) setMeasured((m) => ({ ...m, ...sizes }));
    if (Object.keys(moved).length) onMove(moved);
    if (Object.keys(select).length) onSelect({ modules: select });
    if (removed.length) onRemove({ modules: removed, wires: [] });
  };

  const onEdgesChange = (changes) => {
    const select = {};
    const removed = [];
    for (const c of changes) {
      const index = Number(c.id.slice('wire-'.length));
      if (c.type === 'select') select[index] = c.selected;
      else if (c.type === 'remove') removed.push(index);
    }
    if (Object.keys(select).length) onSelect({ wires: select });
    if (removed.length) onRemove({ modules: [], wires: removed });
  };

  return (
    <div className="patch" data-testid="patch">
      <ReactFlow
        nodes={nodes}
        edges={edges}
        nodeTypes={nodeTypes}
        edgeTypes={edgeTypes}
        onNodesChange={onNodesChange}
        onEdgesChange={onEdgesChange}
        onConnect={(c) => onConnect(c.source, c.sourceHandle, c.target, c.targetHandle)}
        deleteKeyCode={['Delete', 'Backspace']}
        onInit={(instance) => { flow.current = instance; }}
        fitView
        fitViewOptions={{ padding: 0.15 }}
        minZoom={0.2}
        proOptions={{ hideAttribution: true }}
      >
        <Background gap={20} />
        <Controls showInteractive={false} />
      </ReactFlow>
    </div>
  );
}
