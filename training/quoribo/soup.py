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
import pickle
import sys

import torch

from . import weights
from .reinforce import load_start, save_model


def average(paths):
    """A TrainingNet whose parameters are the means of the checkpoints'."""
    if not paths:
        raise ValueError("no checkpoints to average")
    for path in paths:
        if not path.endswith(".pt"):
            raise ValueError(f"{path} is not a training checkpoint (.pt)")
    models = [load_start(p) for p in paths]
    arch = models[0].net.arch
    for path, model in zip(paths, models):
        if model.net.arch != arch:
            raise ValueError(f"{path} has shape {model.net.arch}, {paths[0]} has {arch}")
    states = [m.state_dict() for m in models]
    mean = {name: torch.stack([s[name] for s in states]).mean(0) for name in states[0]}
    models[0].load_state_dict(mean)
    return models[0]


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m quoribo.soup", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("checkpoints", nargs="+")
    args = p.parse_args(argv)
    try:
        clamped = save_model(average(args.checkpoints), args.out)
    except (OSError, EOFError, KeyError, RuntimeError, ValueError, pickle.UnpicklingError) as err:
        print(f"error: {err}", file=sys.stderr)
        return 1
    if clamped:
        print(f"warning: {clamped} weights clamped to +-{weights.WEIGHT_LIMIT}", file=sys.stderr)
    print(f"averaged {len(args.checkpoints)} checkpoints into {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
