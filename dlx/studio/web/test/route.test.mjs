// Wire routing around the boxes: each case's wire must start and end on its pins, run only
// horizontally or vertically, and cross no box (its own included, past the stubs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { routeWire, segmentCrossesBox } from '../src/route.js';

const box = (x, y, w = 100, h = 60) => ({ x, y, w, h });

function assertRouted(points, from, to, boxes, fromBox, toBox) {
  assert.deepEqual(points[0], from);
  assert.deepEqual(points[points.length - 1], to);
  for (let k = 1; k < points.length; k++) {
    const a = points[k - 1];
    const b = points[k];
    assert.ok(a.x === b.x || a.y === b.y, `segment ${k} is not orthogonal`);
    // The first and last segments are the stubs off the pins' own boxes.
    const others = boxes.filter((_, i) => (k > 1 || i !== fromBox) && (k < points.length - 1 || i !== toBox));
    for (const o of others) assert.ok(!segmentCrossesBox(a, b, o), `segment ${k} crosses ${JSON.stringify(o)}`);
  }
}

const cases = [
  // A box in the way of a straight left-to-right wire.
  { name: 'around a box between', boxes: [box(0, 0), box(200, -10), box(400, 0)], from: { x: 100, y: 30, box: 0 }, to: { x: 400, y: 30, box: 2 } },
  // Feedback from a module's output to its own input.
  { name: 'back into its own box', boxes: [box(0, 0)], from: { x: 100, y: 20, box: 0 }, to: { x: 0, y: 40, box: 0 } },
  // Back to an earlier module, past the one in between.
  { name: 'back past a module', boxes: [box(0, 0), box(200, 0), box(400, 0)], from: { x: 500, y: 30, box: 2 }, to: { x: 0, y: 40, box: 0 } },
  // A control wire up to a box above, with one beside it.
  // Pins a fraction of a pixel apart, as measured boxes put them: one jog, no diagonal.
  { name: 'between pins at fractional heights', boxes: [box(0, 40, 150, 72), box(260, 40, 150, 108)], from: { x: 158.5, y: 80.1875, box: 0 }, to: { x: 251.5, y: 80.1875, box: 1 } },
  { name: 'up and over', boxes: [box(0, 200), box(200, 0), box(200, 200)], from: { x: 100, y: 230, box: 0 }, to: { x: 200, y: 30, box: 1 } },
];

for (const c of cases) {
  test(`a wire routed ${c.name} crosses no box`, () => {
    const from = { x: c.from.x, y: c.from.y };
    const to = { x: c.to.x, y: c.to.y };
    const points = routeWire(from, to, c.boxes);
    assertRouted(points, from, to, c.boxes, c.from.box, c.to.box);
  });
}
