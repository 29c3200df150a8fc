// ONNX Runtime's CPU provider on one intra-op thread over an ONNX export of the orientation network, for
// bench/orientation_side_by_side.sh. Usage: node orientation_side_by_side.js MODEL.onnx RUNS
// Prints "ort median MS best MS" in processor time of the process (inference runs on one thread; the process is
// pinned to one core by the caller), after two warm-up passes.
'use strict';

const ort = require('onnxruntime-node');

async function main() {
  const [model, runsText] = process.argv.slice(2);
  const runs = Number(runsText);
  if (!model || !(runs > 0)) {
    console.error('usage: node orientation_side_by_side.js MODEL.onnx RUNS');
    process.exit(2);
  }
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  let seed = 1;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 1073741824) - 1;
  const input = new ort.Tensor('float32', Float32Array.from({length: 3 * 384 * 384}, random), [1, 3, 384, 384]);
  for (let i = 0; i < 2; ++i) await session.run({input});
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.cpuUsage();
    await session.run({input});
    const used = process.cpuUsage(start);
    times.push((used.user + used.system) / 1e3);
  }
  times.sort((a, b) => a - b);
  console.log(`ort median ${times[Math.floor(times.length / 2)].toFixed(2)} best ${times[0].toFixed(2)}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
