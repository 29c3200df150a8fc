#!/usr/bin/python3
"""Golden of the orientation network, from the public EfficientNetV2-S of Debian's python3-torchvision.

Generates weights with orient-weights, has orient-reference prepare the input (a synthetic image through our
preprocessing), loads every tensor of the weights file into torchvision's efficientnet_v2_s (four classes, each
batch normalisation replaced by the identity and its bias carried by the convolution before it), runs the input
and records the four logits and a checksum of every stage.

  export_golden.py --weights-tool T --reference R --out golden.json     write a new golden
  export_golden.py --weights-tool T --reference R --check golden.json   recompute and compare (exit 77: no torch)

Run with Debian's /usr/bin/python3 (python3-torch, python3-torchvision, python3-numpy). Only the committed golden
is needed by the build; this script is how it was made and how it can be re-checked.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    np = None

SKIP = 77  # ctest's SKIP_RETURN_CODE
WEIGHT_SEED = 20260501
IMAGE = (640, 427, 7)  # width, height, seed of SyntheticImage
CHECK_TOLERANCE = 1e-5  # torch against itself on another machine or thread count


def layout_index(code, cout, cin, o, i, ky, kx):
    """Float index of element (o, i, ky, kx) inside a tensor stored in the given layout (numpy arrays)."""
    oq, ol = o // 4, o % 4
    if code == "V":
        return o
    if code == "A":
        return (oq * cin + i) * 4 + ol
    if code == "P":
        return o * cin + i
    if code == "K":
        return (((oq * (cin // 4) + i // 4) * 3 + ky) * 3 + kx) * 16 + (i % 4) * 4 + ol
    if code == "S":
        return ((oq * 3 + ky) * 3 + kx) * 12 + i * 4 + ol
    if code == "D":
        return ((oq * 3 + ky) * 3 + kx) * 4 + ol
    if code == "C":
        return i * cout + o
    raise ValueError("unknown layout " + code)


def unpack(store, entry):
    """The tensor as torch wants it: [out][in][k][k] for convolutions, [out][in] for dense, [out] for biases."""
    cout, cin, k, code = entry["out"], entry["in"], entry["kernel"], entry["layout"]
    flat = store[entry["offset"]:entry["offset"] + cout * cin * k * k]
    if code == "V":
        return flat.copy()
    o, i, ky, kx = np.meshgrid(np.arange(cout), np.arange(cin), np.arange(k), np.arange(k), indexing="ij")
    values = flat[layout_index(code, cout, cin, o, i, ky, kx)]
    return values[:, :, 0, 0] if code == "C" else values


def torch_layers(model, torch):
    """Our layer names -> (torchvision module, expected kind)."""
    layers = {"stem": model.features[0][0], "head": model.features[7][0], "classifier": model.classifier[1]}
    blocks = {1: 2, 2: 4, 3: 4, 4: 6, 5: 9, 6: 15}
    for stage, count in blocks.items():
        for b in range(1, count + 1):
            name = "stage%d_b%d" % (stage, b)
            block = model.features[stage][b - 1].block
            if stage == 1:
                layers[name + ".conv"] = block[0][0]
            elif stage <= 3:
                layers[name + ".conv"] = block[0][0]
                layers[name + ".project"] = block[1][0]
            else:
                layers[name + ".expand"] = block[0][0]
                layers[name + ".dw"] = block[1][0]
                layers[name + ".se_reduce"] = block[2].fc1
                layers[name + ".se_expand"] = block[2].fc2
                layers[name + ".project"] = block[3][0]
    return layers


def build_model(store, layout, torch, torchvision):
    model = torchvision.models.efficientnet_v2_s(num_classes=4).eval()
    # Batch normalisation folded away: the identity, its bias moved into the convolution before it.
    for parent in list(model.modules()):
        for child_name, child in list(parent.named_children()):
            if isinstance(child, torch.nn.BatchNorm2d):
                setattr(parent, child_name, torch.nn.Identity())
    layers = torch_layers(model, torch)
    by_name = {entry["name"]: entry for entry in layout}
    used = 0
    with torch.no_grad():
        for name, module in layers.items():
            weight = unpack(store, by_name.pop(name + ".w"))
            bias = unpack(store, by_name.pop(name + ".b"))
            if tuple(module.weight.shape) != weight.shape or module.weight.shape[0] != bias.shape[0]:
                raise SystemExit("shape mismatch at %s: torch %s, file %s" % (name, tuple(module.weight.shape),
                                                                              weight.shape))
            module.weight.copy_(torch.from_numpy(np.ascontiguousarray(weight)))
            module.bias = torch.nn.Parameter(torch.from_numpy(bias))
            used += weight.size + bias.size
    if by_name or used != len(store):
        raise SystemExit("tensors not used: %s (%d of %d values)" % (sorted(by_name), used, len(store)))
    return model


def stats(array):
    values = np.asarray(array, dtype=np.float64).ravel()
    return {"count": int(values.size), "sum": float(values.sum()), "sum_abs": float(np.abs(values).sum()),
            "sum_squares": float((values * values).sum()), "min": float(values.min()), "max": float(values.max())}


def run_torch(model, tensor, torch):
    recorded = {}

    def keep(name):
        return lambda module, args, output: recorded.__setitem__(name, output.detach().numpy().copy())

    hooks = [model.features[0].register_forward_hook(keep("stem"))]
    for stage in range(1, 7):
        hooks.append(model.features[stage].register_forward_hook(keep("stage%d" % stage)))
    hooks.append(model.features[7].register_forward_hook(keep("head")))
    hooks.append(model.avgpool.register_forward_hook(keep("pool")))
    with torch.no_grad():
        logits = model(tensor).numpy()[0]
    for hook in hooks:
        hook.remove()
    recorded["logits"] = logits
    return logits, recorded


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--weights-tool", required=True)
    parser.add_argument("--reference", required=True)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--out")
    group.add_argument("--check")
    args = parser.parse_args()
    try:
        import torch
        import torchvision
    except ImportError:
        torch = None
    if np is None or torch is None:
        print("SKIP: python3-torchvision (or numpy) is not installed; the committed golden is not recomputed")
        return SKIP
    torch.set_num_threads(1)  # one summation order from run to run

    seed, (width, height, image_seed) = WEIGHT_SEED, IMAGE
    if args.check:
        with open(args.check) as f:
            committed = json.load(f)
        seed = committed["weights"]["seed"]
        width, height, image_seed = (committed["input"][k] for k in ("width", "height", "seed"))

    with tempfile.TemporaryDirectory() as work:
        weights_file = os.path.join(work, "weights_fp16.bin")
        input_file = os.path.join(work, "input.f32")
        subprocess.run([args.weights_tool, "live", str(seed), weights_file], check=True)
        layout = json.loads(subprocess.run([args.weights_tool, "layout"], check=True, capture_output=True,
                                           text=True).stdout)
        subprocess.run([args.reference, "--live", str(seed), "--image", str(width), str(height), str(image_seed),
                        "--mode", "none", "--write-input", input_file], check=True, capture_output=True)
        # numpy widens half to single bit for bit, the same rule as the weight store.
        store = np.fromfile(weights_file, dtype="<f2").astype(np.float32)
        tensor = np.fromfile(input_file, dtype="<f4")
    if tensor.size != 3 * 384 * 384:
        raise SystemExit("input tensor has %d values" % tensor.size)

    model = build_model(store, layout, torch, torchvision)
    logits, recorded = run_torch(model, torch.from_numpy(tensor.reshape(1, 3, 384, 384)), torch)
    golden = {
        "weights": {"generator": "orient-weights live", "seed": seed},
        "input": {"image": "SyntheticImage", "width": width, "height": height, "seed": image_seed,
                  "tensor": stats(tensor)},
        "logits": [float(v) for v in logits],
        "stages": {name: stats(recorded[name]) for name in
                   ["stem", "stage1", "stage2", "stage3", "stage4", "stage5", "stage6", "head", "pool", "logits"]},
        "made_by": {"script": "tests/orientation/export_golden.py", "torch": torch.__version__,
                    "torchvision": torchvision.__version__},
    }
    print("torchvision logits " + " ".join("%+.9e" % v for v in logits))
    if args.out:
        with open(args.out, "w") as f:
            json.dump(golden, f, indent=1)
            f.write("\n")
        return 0
    expected = np.array(committed["logits"])
    error = float(np.max(np.abs(logits - expected)) / np.max(np.abs(expected)))
    input_error = abs(golden["input"]["tensor"]["sum_squares"] - committed["input"]["tensor"]["sum_squares"])
    print("live re-check: logit error %.3e (tolerance %.1e), input sum_squares difference %.3e" %
          (error, CHECK_TOLERANCE, input_error))
    return 0 if error < CHECK_TOLERANCE and input_error == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
