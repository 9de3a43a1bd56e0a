"""A candidate averaged from several trainings of the same start.

  python3 -m quoribo.soup OUT_DIR checkpoint.pt checkpoint.pt ...

Every checkpoint must have been trained from the same network (the current
best) on different games; their parameters, the helper head's too, are
averaged one by one. Candidates of one start differ from it by small steps in
different directions, so their mean keeps what they share and averages away
what each took from its own games' noise. OUT_DIR gets checkpoint.pt and
network.bin (the engine's format).

With --score GAMES.bin the mean is also scored on that self-play file's
held-out games, split as the trainer splits its newest file (--held-out, the
trainer's default), and the losses go to OUT_DIR/held_out.json: the trainer's
summary scores only its own training, not the candidate the gate plays.
"""

import argparse
import json
import os
import pickle
import sys

import torch

from . import selfplay, weights
from .reinforce import held_out_scores, load_start, save_model, scores_dict, split_games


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


def score(model, games_path, held_out):
    """The model's held-out scores on the trainer's split of `games_path`."""
    _, held, _ = split_games([games_path], held_out)
    positions = selfplay.Positions(held, prune_visits=1)
    out = scores_dict(held_out_scores(model, positions))
    out.update({"games": os.path.basename(games_path), "positions": len(positions)})
    return out


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m quoribo.soup", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("checkpoints", nargs="+")
    p.add_argument("--score", metavar="GAMES.bin",
                   help="score the mean on this self-play file's held-out games")
    p.add_argument("--held-out", type=float, default=0.05,
                   help="share of the file's last games held out (default 0.05, as the trainer)")
    args = p.parse_args(argv)
    if not 0 < args.held_out < 1:
        p.error("--held-out must be in (0, 1)")
    try:
        model = average(args.checkpoints)
        clamped = save_model(model, args.out)
        if args.score:
            scores = score(model, args.score, args.held_out)
            with open(os.path.join(args.out, "held_out.json"), "w") as out:
                json.dump(scores, out, indent=1)
            print(f"held out ({scores['positions']} positions): policy loss "
                  f"{scores['policy_loss']:.4f}, value loss {scores['value_loss']:.4f}, "
                  f"top-1 {scores['top1'] * 100:.1f}%")
    except (OSError, EOFError, KeyError, RuntimeError, ValueError, pickle.UnpicklingError) as err:
        print(f"error: {err}", file=sys.stderr)
        return 1
    if clamped:
        print(f"warning: {clamped} weights clamped to +-{weights.WEIGHT_LIMIT}", file=sys.stderr)
    print(f"averaged {len(args.checkpoints)} checkpoints into {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
