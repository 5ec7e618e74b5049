// The audio thread's side of Listen: a jitter buffer between the frames the page fetches from the
// server and the frames the device takes. Playback starts once `target` frames are in (and starts
// again after an underrun), so the uneven arrival of HTTP replies is not heard. Every few quanta it
// reports how many frames it has played, the peak since the last report and whether any sample
// reached full scale.
class ListenProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { channels, capacity, target } = options.processorOptions;
    this.channels = channels;
    this.capacity = capacity;
    this.target = target;
    this.ring = new Float32Array(capacity * channels);
    this.read = 0;
    this.fill = 0;
    this.playing = false;
    this.played = 0;
    this.underruns = 0;
    this.peak = 0;
    this.clipped = false;
    this.quanta = 0;
    this.port.onmessage = (e) => this.push(e.data);
  }

  push(frames) {
    const count = frames.length / this.channels;
    // A buffer that is full drops the oldest frames rather than grow.
    for (let i = 0; i < count; ++i) {
      const at = ((this.read + this.fill) % this.capacity) * this.channels;
      for (let c = 0; c < this.channels; ++c) this.ring[at + c] = frames[i * this.channels + c];
      if (this.fill < this.capacity) ++this.fill;
      else this.read = (this.read + 1) % this.capacity;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    if (!this.playing && this.fill >= this.target) this.playing = true;
    if (this.playing && this.fill < frames) {
      this.playing = false;
      ++this.underruns;
    }
    for (let i = 0; i < frames; ++i) {
      for (let c = 0; c < out.length; ++c) {
        let v = 0;
        if (this.playing) v = this.ring[this.read * this.channels + Math.min(c, this.channels - 1)];
        out[c][i] = v;
        const a = Math.abs(v);
        if (a > this.peak) this.peak = a;
        if (a >= 1) this.clipped = true;
      }
      if (this.playing) {
        this.read = (this.read + 1) % this.capacity;
        --this.fill;
        ++this.played;
      }
    }
    if (++this.quanta % 4 === 0) {
      this.port.postMessage({ played: this.played, fill: this.fill, peak: this.peak, clipped: this.clipped, underruns: this.underruns });
      this.peak = 0;
      this.clipped = false;
    }
    return true;
  }
}

registerProcessor('morvane-listen', ListenProcessor);

// The other way, for a live source: the microphone's frames, interleaved into `channels` (a mono
// microphone feeds every channel), posted to the page in stretches of `chunk` frames for it to
// send to the server. Its output is silence: it is connected only so that the graph runs it.
class CaptureProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { channels, chunk } = options.processorOptions;
    this.channels = channels;
    this.chunk = chunk;
    this.buffer = new Float32Array(chunk * channels);
    this.fill = 0;
  }

  process(inputs) {
    const input = inputs[0];
    const frames = input[0]?.length ?? 0;
    for (let i = 0; i < frames; ++i) {
      for (let c = 0; c < this.channels; ++c) {
        const source = input[Math.min(c, input.length - 1)];
        this.buffer[this.fill * this.channels + c] = source ? source[i] : 0;
      }
      if (++this.fill === this.chunk) {
        this.port.postMessage(this.buffer, [this.buffer.buffer]);
        this.buffer = new Float32Array(this.chunk * this.channels);
        this.fill = 0;
      }
    }
    return true;
  }
}

registerProcessor('morvane-capture', CaptureProcessor);
