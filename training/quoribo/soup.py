"""A candidate averaged from several trainings of the same start.

  python3 -m quoribo.soup OUT_DIR checkpoint.pt checkpoint.pt ...

Every checkpoint must have been trained from the same network (the current
best) on different games; their parameters, the helper head's too, are
averaged one by one. Candidates of one start differ from it by small steps in
different directions, so their mean keeps what they share and averages away
what each took from its own games' noise. OUT_DIR gets checkpoint.pt and
network.bin (the engine's format).
"""

import argparse
import os
import pickle
import sys

import torch

from . import weights
from .model import Arch, QuoriboNet
from .reinforce import TrainingNet


def average(paths):
    """A TrainingNet whose parameters are the means of the checkpoints'."""
    if not paths:
        raise ValueError("no checkpoints to average")
    saved = [torch.load(p, map_location="cpu", weights_only=False) for p in paths]
    arch = saved[0]["arch"]
    for path, s in zip(paths, saved):
        if s["arch"] != arch:
            raise ValueError(f"{path} has shape {s['arch']}, {paths[0]} has {arch}")
    model = TrainingNet(QuoriboNet(Arch.parse(arch)))
    state = {name: torch.stack([s["model"][name] for s in saved]).mean(0)
             for name in saved[0]["model"]}
    model.load_state_dict(state)
    return model


def write(model, out):
    """checkpoint.pt and network.bin of the model in `out`; the number of
    weights the export clamped."""
    os.makedirs(out, exist_ok=True)
    torch.save({"arch": str(model.net.arch), "model": model.state_dict()},
               os.path.join(out, "checkpoint.pt"))
    return weights.export(model.net, os.path.join(out, "network.bin"))


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m quoribo.soup", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("checkpoints", nargs="+")
    args = p.parse_args(argv)
    try:
        clamped = write(average(args.checkpoints), args.out)
    except (OSError, EOFError, KeyError, RuntimeError, ValueError, pickle.UnpicklingError) as err:
        print(f"error: {err}", file=sys.stderr)
        return 1
    if clamped:
        print(f"warning: {clamped} weights clamped to +-{weights.WEIGHT_LIMIT}", file=sys.stderr)
    print(f"averaged {len(args.checkpoints)} checkpoints into {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
