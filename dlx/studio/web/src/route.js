// Orthogonal wire routing around the module boxes, for the patch view. The modules stay where the
// user put them (a layout library would move them); only the wires are routed. A wire leaves its
// output pin to the right and enters its input pin from the left, and between those two short
// stubs it runs on a sparse grid of lines along the boxes' padded edges, the cheapest path by
// length plus a cost per bend, never through a box. Plain data in and out, so node tests it alone.

const MARGIN = 14; // room kept around a box
const BEND = 60; // a bend costs as much as this much length

// Whether the segment a-b (horizontal or vertical) passes through the inside of the box.
export function segmentCrossesBox(a, b, box) {
  const x0 = Math.min(a.x, b.x);
  const x1 = Math.max(a.x, b.x);
  const y0 = Math.min(a.y, b.y);
  const y1 = Math.max(a.y, b.y);
  return x0 < box.x + box.w && x1 > box.x && y0 < box.y + box.h && y1 > box.y;
}

const padded = (box, m) => ({ x: box.x - m, y: box.y - m, w: box.w + 2 * m, h: box.h + 2 * m });

// A small binary heap of [cost, item].
class Heap {
  constructor() { this.items = []; }
  get size() { return this.items.length; }
  push(cost, item) {
    const a = this.items;
    a.push([cost, item]);
    let i = a.length - 1;
    while (i > 0) {
      const p = (i - 1) >> 1;
      if (a[p][0] <= a[i][0]) break;
      [a[p], a[i]] = [a[i], a[p]];
      i = p;
    }
  }
  pop() {
    const a = this.items;
    const top = a[0];
    const last = a.pop();
    if (a.length) {
      a[0] = last;
      let i = 0;
      for (;;) {
        const l = 2 * i + 1;
        const r = l + 1;
        let m = i;
        if (l < a.length && a[l][0] < a[m][0]) m = l;
        if (r < a.length && a[r][0] < a[m][0]) m = r;
        if (m === i) break;
        [a[m], a[i]] = [a[i], a[m]];
        i = m;
      }
    }
    return top;
  }
}

// The values in order, each once: exact, so that a pin's own line is on the grid.
function sortedUnique(values) {
  const sorted = values.slice().sort((p, q) => p - q);
  return sorted.filter((v, k) => k === 0 || v !== sorted[k - 1]);
}

// Drops the middle of three points on one line.
function simplify(points) {
  const out = [];
  for (const p of points) {
    if (out.length && out[out.length - 1].x === p.x && out[out.length - 1].y === p.y) continue;
    if (out.length >= 2) {
      const a = out[out.length - 2];
      const b = out[out.length - 1];
      if ((a.x === b.x && b.x === p.x) || (a.y === b.y && b.y === p.y)) out.pop();
    }
    out.push(p);
  }
  return out;
}

// The points of a wire from `from` (an output pin, on the right of its box) to `to` (an input pin,
// on the left of its box) that avoids every box in `boxes` ({x, y, w, h}), bends included.
export function routeWire(from, to, boxes) {
  const start = { x: from.x + MARGIN, y: from.y };
  const end = { x: to.x - MARGIN, y: to.y };
  const walls = boxes.map((b) => padded(b, MARGIN - 2));
  const blocked = (a, b) => walls.some((w) => segmentCrossesBox(a, b, w));
  // The ends, a line just before the end stub (to arrive going right) and just after the start
  // stub, and a frame round everything to go round by.
  const all = [...boxes, { x: from.x, y: from.y, w: 0, h: 0 }, { x: to.x, y: to.y, w: 0, h: 0 }];
  const minX = Math.min(...all.map((b) => b.x)) - 3 * MARGIN;
  const maxX = Math.max(...all.map((b) => b.x + b.w)) + 3 * MARGIN;
  const minY = Math.min(...all.map((b) => b.y)) - 3 * MARGIN;
  const maxY = Math.max(...all.map((b) => b.y + b.h)) + 3 * MARGIN;
  const xs = [start.x, end.x, start.x + MARGIN, end.x - MARGIN, minX, maxX];
  const ys = [start.y, end.y, minY, maxY];
  for (const b of boxes) {
    xs.push(b.x - MARGIN, b.x + b.w + MARGIN);
    ys.push(b.y - MARGIN, b.y + b.h + MARGIN);
  }
  const gx = sortedUnique(xs);
  const gy = sortedUnique(ys);
  // Half-way lines between neighbours give room to pass between two boxes.
  const mx = sortedUnique([...gx, ...gx.slice(1).map((x, i) => (x + gx[i]) / 2)]);
  const my = sortedUnique([...gy, ...gy.slice(1).map((y, i) => (y + gy[i]) / 2)]);
  const W = mx.length;
  const H = my.length;
  const si = mx.indexOf(start.x);
  const sj = my.indexOf(start.y);
  const ti = mx.indexOf(end.x);
  const tj = my.indexOf(end.y);
  const straight = [from, start, { x: start.x, y: (start.y + end.y) / 2 }, { x: end.x, y: (start.y + end.y) / 2 }, end, to];
  if (si < 0 || sj < 0 || ti < 0 || tj < 0) return simplify(straight);

  // Which grid steps are open, worked out once: the step right from (i, j) and the one down.
  const right = new Uint8Array(W * H);
  const down = new Uint8Array(W * H);
  for (let j = 0; j < H; j++) {
    for (let i = 0; i < W; i++) {
      const a = { x: mx[i], y: my[j] };
      if (i + 1 < W) right[j * W + i] = blocked(a, { x: mx[i + 1], y: my[j] }) ? 0 : 1;
      if (j + 1 < H) down[j * W + i] = blocked(a, { x: mx[i], y: my[j + 1] }) ? 0 : 1;
    }
  }
  const open = (i, j, n) => {
    if (n === 0) return i + 1 < W && right[j * W + i] === 1;
    if (n === 1) return i > 0 && right[j * W + i - 1] === 1;
    if (n === 2) return j + 1 < H && down[j * W + i] === 1;
    return j > 0 && down[(j - 1) * W + i] === 1;
  };

  // Dijkstra over (grid point, direction of arrival): 0 right, 1 left, 2 down, 3 up.
  const steps = [[1, 0], [-1, 0], [0, 1], [0, -1]];
  const key = (i, j, d) => (j * W + i) * 4 + d;
  const cost = new Float64Array(W * H * 4).fill(Infinity);
  const back = new Int32Array(W * H * 4).fill(-1);
  const heap = new Heap();
  const first = key(si, sj, 0); // the stub arrives going right
  cost[first] = 0;
  heap.push(0, first);
  let found = -1;
  while (heap.size) {
    const [c, k] = heap.pop();
    if (c > cost[k]) continue;
    const d = k % 4;
    const cell = (k - d) / 4;
    const i = cell % W;
    const j = (cell - i) / W;
    // Arriving at the end stub going right, so it runs on into the pin.
    if (i === ti && j === tj && d === 0) {
      found = k;
      break;
    }
    for (let n = 0; n < 4; n++) {
      if (!open(i, j, n)) continue;
      const ni = i + steps[n][0];
      const nj = j + steps[n][1];
      const next = key(ni, nj, n);
      const total = c + Math.abs(mx[ni] - mx[i]) + Math.abs(my[nj] - my[j]) + (n === d ? 0 : BEND);
      if (total < cost[next]) {
        cost[next] = total;
        back[next] = k;
        heap.push(total, next);
      }
    }
  }
  if (found < 0) return simplify(straight);
  const path = [];
  for (let k = found; k >= 0; k = back[k]) {
    const cell = (k - (k % 4)) / 4;
    path.push({ x: mx[cell % W], y: my[(cell - (cell % W)) / W] });
  }
  path.reverse();
  return simplify([from, ...path, to]);
}

// An SVG path through the points, its corners slightly rounded.
export function pathOf(points, radius = 6) {
  if (points.length < 2) return '';
  let d = `M ${points[0].x} ${points[0].y}`;
  for (let k = 1; k < points.length - 1; k++) {
    const p = points[k - 1];
    const q = points[k];
    const r = points[k + 1];
    const inLength = Math.abs(q.x - p.x) + Math.abs(q.y - p.y);
    const outLength = Math.abs(r.x - q.x) + Math.abs(r.y - q.y);
    const t = Math.min(radius, inLength / 2, outLength / 2);
    const a = { x: q.x - Math.sign(q.x - p.x) * t, y: q.y - Math.sign(q.y - p.y) * t };
    const b = { x: q.x + Math.sign(r.x - q.x) * t, y: q.y + Math.sign(r.y - q.y) * t };
    d += ` L ${a.x} ${a.y} Q ${q.x} ${q.y} ${b.x} ${b.y}`;
  }
  const last = points[points.length - 1];
  return `${d} L ${last.x} ${last.y}`;
}
