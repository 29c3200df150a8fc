#!/usr/bin/python3
"""The orientation network's graph outside this program, for bench/orientation_side_by_side.sh.

  export PATH.onnx   writes torchvision's EfficientNetV2-S with four classes (the network the program runs, with
                     the same 8.36 billion multiply-adds) as ONNX, opset 17, batch normalisation folded
  torch RUNS         times that network in PyTorch on one thread, traced, frozen and optimised for inference,
                     and prints "torch median MS best MS" (processor time of the process)

Needs Debian's python3-torch and python3-torchvision.
"""
import statistics
import sys
import time

import torch
import torchvision


def network():
    torch.manual_seed(0)
    return torchvision.models.efficientnet_v2_s(num_classes=4).eval()


def export(path):
    x = torch.randn(1, 3, 384, 384)
    torch.onnx.export(network(), x, path, opset_version=17, input_names=["input"], output_names=["logits"],
                      do_constant_folding=True)


def time_torch(runs):
    torch.set_num_threads(1)
    x = torch.randn(1, 3, 384, 384)
    with torch.no_grad():
        model = torch.jit.optimize_for_inference(torch.jit.freeze(torch.jit.trace(network(), x)))
        for _ in range(2):
            model(x)
        times = []
        for _ in range(runs):
            start = time.process_time()
            model(x)
            times.append(time.process_time() - start)
    print("torch median %.2f best %.2f" % (statistics.median(times) * 1e3, min(times) * 1e3))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "export":
        export(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "torch":
        time_torch(int(sys.argv[2]))
    else:
        sys.exit(__doc__)
