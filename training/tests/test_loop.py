"""The loop's resuming of a round's self-play games (quoribo-selfplay play on
a tiny network)."""

import argparse
import contextlib
import io
import json
import os
import shutil
import unittest

import numpy as np
import torch

import support
from quoribo import data, labels, loop, reinforce, selfplay, soup, weights
from test_reinforce import synthetic_games, write_selfplay


def games_of(progress_line):
    """N of a gate progress line "games N/M, ..."."""
    return int(progress_line.split()[1].split("/")[0])


def tool_dir():
    eval_tool = support.eval_tool()
    folder = os.path.dirname(eval_tool) if eval_tool else ""
    needed = ("quoribo-selfplay", "quoribo-match", "pbrain-quoribo", "quoribo-teachergen",
              "quoribo-label")
    return folder if folder and all(os.path.isfile(os.path.join(folder, t)) for t in needed) else None


class SoupTest(unittest.TestCase):
    def save(self, path, seed, arch=support.TINY):
        model = reinforce.TrainingNet(support.random_network(seed, arch))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        torch.save({"arch": str(arch), "model": model.state_dict()}, path)
        return model

    def test_the_candidate_is_the_mean_of_its_members_and_exports_it(self):
        dir = support.scratch_dir(self)
        paths = [os.path.join(dir, f"c{k}.pt") for k in range(3)]
        models = [self.save(p, k) for k, p in enumerate(paths)]
        out = os.path.join(dir, "soup")
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(soup.main([out, *paths]), 0)
        saved = torch.load(os.path.join(out, "checkpoint.pt"), weights_only=False)["model"]
        for name, value in saved.items():
            mean = sum(m.state_dict()[name] for m in models) / 3
            torch.testing.assert_close(value, mean)
        exported = weights.load(os.path.join(out, "network.bin")).state_dict()
        for name, value in exported.items():
            torch.testing.assert_close(value, saved["net." + name])
        # Scored, the mean's held-out losses are the trainer's on the same split.
        games = os.path.join(dir, "games.bin")
        write_selfplay(games, synthetic_games(40, 3))
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(soup.main([out, *paths, "--score", games]), 0)
        with open(os.path.join(out, "held_out.json")) as src:
            scored = json.load(src)
        _, held, _ = reinforce.split_games([games], 0.05)
        expected = reinforce.held_out_scores(reinforce.load_start(os.path.join(out, "checkpoint.pt")),
                                             selfplay.Positions(held, prune_visits=1))
        self.assertEqual(scored["positions"], len(selfplay.Positions(held, prune_visits=1)))
        self.assertGreater(scored["positions"], 0)
        for key, value in zip(("policy_loss", "value_loss", "top1"), expected):
            self.assertAlmostEqual(scored[key], value, places=5)
        # Members of different shapes, or a file that is no checkpoint, are refused.
        self.save(paths[2], 2, support.Arch(20, 1, 16, 8))
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(soup.main([out + "2", *paths]), 1)
            self.assertEqual(soup.main([out + "3", os.path.join(out, "network.bin")]), 1)

    def test_members_are_the_kept_trainings_of_the_same_best(self):
        runs = support.scratch_dir(self)
        rows = [{"round": "1", "generation": "1", "promoted": "1"},
                {"round": "2", "generation": "1", "promoted": "0"},
                {"round": "3", "generation": "1", "promoted": "0"},
                {"round": "4", "generation": "1", "promoted": "0"}]
        for k in (1, 2, 4, 5):
            os.makedirs(os.path.join(runs, loop.round_name(k)))
            open(os.path.join(runs, loop.round_name(k), "checkpoint.pt"), "w").close()
        # Round 1 trained from generation 0; round 3's training is gone.
        members = loop.soup_members(runs, rows, 5, 1, 5)
        self.assertEqual([os.path.basename(os.path.dirname(m)) for m in members],
                         ["round-002", "round-004", "round-005"])
        self.assertEqual(len(loop.soup_members(runs, rows, 5, 1, 2)), 2)
        # A skipped round is left out, but the round itself never is.
        members = loop.soup_members(runs, rows, 5, 1, 5, skip={4, 5})
        self.assertEqual([os.path.basename(os.path.dirname(m)) for m in members],
                         ["round-002", "round-005"])
        # On another machine the repository's copies stand in for the runs,
        # and a run that is still here goes first.
        kept = support.scratch_dir(self)
        for k in (1, 3, 4):
            os.makedirs(os.path.join(kept, loop.round_name(k)))
            open(os.path.join(kept, loop.round_name(k), "training.pt"), "w").close()
        members = loop.soup_members(runs, rows, 5, 1, 5, kept)
        self.assertEqual([os.path.relpath(m, os.path.dirname(os.path.dirname(m)))
                          for m in members],
                         ["round-002/checkpoint.pt", "round-003/training.pt",
                          "round-004/checkpoint.pt", "round-005/checkpoint.pt"])


@unittest.skipUnless(tool_dir(), "the tools are not built: " + support.missing_tool_message())
class RoundGamesTest(unittest.TestCase):
    def setUp(self):
        self.root = support.scratch_dir(self)
        paths = loop.Paths(self.root)
        os.makedirs(paths.history)
        os.makedirs(os.path.dirname(paths.settings))
        with open(paths.settings, "w") as out:
            json.dump({"games_per_round": 3, "full_sims": 8, "fast_sims": 2, "full_share": 0.5,
                       "workers": 2}, out)
        self.best = paths.generation(0)
        self.other = os.path.join(self.root, "other.bin")
        weights.export(support.random_network(1, support.Arch(20, 1, 16, 8)), self.best)
        weights.export(support.random_network(2, support.Arch(20, 1, 16, 8)), self.other)
        self.loop = loop.Loop(argparse.Namespace(root=self.root, bin=tool_dir(), commit=False))

    def play(self, network):
        """The round's file and its bytes' digest."""
        with contextlib.redirect_stdout(io.StringIO()):
            path = self.loop.play_round(1, network)
        return path, loop.file_digest(path)

    def test_a_round_goes_on_only_from_its_own_games(self):
        path, whole = self.play(self.best)
        self.assertEqual(len(selfplay.read_games(path)), 3)
        with open(path, "rb") as src:
            raw = src.read()
        last = len(raw) - len(raw) // 4

        # Cut short inside a game, or its bytes zeroed after a crash: the
        # sound games stay and the round ends as if never stopped.
        for damaged in (raw[:last], raw[:last] + bytes(len(raw) - last)):
            with open(path, "wb") as out:
                out.write(damaged)
            self.assertEqual(self.play(self.best)[1], whole)

        # Games of another network, or without a stamp, are set aside.
        _, again = self.play(self.other)
        self.assertNotEqual(again, whole)
        self.assertEqual(loop.file_digest(path + ".stale"), whole)
        os.remove(os.path.join(os.path.dirname(path), "round-001.json"))
        self.assertEqual(self.play(self.other)[1], again)
        self.assertEqual(loop.file_digest(path + ".stale"), again)

        # So are games played under other variety settings.
        self.loop.cfg["temp_stones"] = 2
        changed = self.play(self.other)[1]
        self.assertNotEqual(changed, again)
        self.assertEqual(loop.file_digest(path + ".stale"), again)
        with open(os.path.join(os.path.dirname(path), "round-001.json")) as src:
            self.assertEqual(json.load(src)["temp_stones"], 2)

    def test_sparring_games_are_a_file_of_their_own_with_their_own_seed(self):
        self.loop.cfg["sparring_games"] = 2
        with contextlib.redirect_stdout(io.StringIO()):
            played = self.loop.play_round(1, self.best)
            spar = self.loop.play_round(1, self.best, "spar")
        self.assertEqual(os.path.basename(spar), "round-001-spar.bin")
        games = selfplay.read_games(spar)
        self.assertEqual(len(games), 2)
        # The network moves first in game 0, second in game 1.
        for index, game in enumerate(games):
            network_first = [(game.opening + k) % 2 == index % 2
                             for k in range(len(game.opponent))]
            self.assertEqual(game.opponent, [not n for n in network_first])
        with open(spar[:-4] + ".json") as src:
            self.assertEqual(json.load(src)["seed"], 3001)
        self.assertEqual(len(selfplay.read_games(played)), 3)

    def test_an_undecided_gate_goes_on_to_its_extension_once(self):
        self.loop.cfg.update({"gate_games": 2, "gate_extend_games": 6, "gate_sims": 4,
                              "sprt_elo0": 0, "sprt_elo1": 50, "sprt_alpha": 0.05,
                              "sprt_beta": 0.05})
        os.makedirs(os.path.join(self.loop.paths.runs, "round-001"))
        with contextlib.redirect_stdout(io.StringIO()):
            result = self.loop.gate(1, self.best, self.other)
            self.assertEqual((result["games"], result["decision"]), (6, "undecided"))
            path = os.path.join(self.loop.paths.runs, "round-001", "gate.txt")
            with open(path) as src:
                first = [line for line in src if line.startswith("gate ")]
            self.assertEqual([line.split()[1] for line in first], ["games=2", "games=6"])
            # Called again (a resumed loop), the finished gate is not replayed.
            self.assertEqual(self.loop.gate(1, self.best, self.other), result)
        with open(path) as src:
            lines = src.readlines()
        self.assertEqual([line for line in lines if line.startswith("gate ")], first)

        # Stopped part way (its last line cut short), in either stage, the
        # gate goes on after its last whole pair of games and ends as if
        # never stopped; with no whole pair recorded it starts again.
        progress = [line for line in lines if loop.GATE_PROGRESS.match(line)]
        self.assertEqual([games_of(line) for line in progress], [1, 2, 3, 4, 5, 6])
        for stopped_after, resumes_after in ((1, 0), (2, 2), (5, 4)):
            stop = lines.index(progress[stopped_after - 1])
            with open(path, "w") as out:
                out.writelines(lines[:stop + 1] + [lines[stop + 1][:12]])
            expected = None
            if resumes_after:
                wins, draws, losses = (progress[resumes_after - 1].split("candidate +")[1]
                                       .split(",")[0].replace("=", "").replace("-", "").split())
                expected = f"{wins},{draws},{losses}"
            self.assertEqual(loop.gate_progress(path), expected)
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(self.loop.gate(1, self.best, self.other), result)
            with open(path) as src:
                played = [games_of(line) for line in src if loop.GATE_PROGRESS.match(line)]
            kept = list(range(1, stopped_after + 1)) if resumes_after else []
            self.assertEqual(played, kept + list(range(resumes_after + 1, 7)))

    def test_a_rejected_round_keeps_its_training_for_the_next_machines_mean(self):
        self.loop.cfg.update({"soup_rounds": 3, "teacher_share_first": 0.2, "teacher_share_drop": 0})
        run = os.path.join(self.loop.paths.runs, "round-001")
        os.makedirs(os.path.join(run, "soup"))
        with open(os.path.join(run, "checkpoint.pt"), "wb") as out:
            out.write(b"training")
        summary = {"positions": 1, "full_positions": 1, "steps": 1, "references": {},
                   "final": {"policy_loss": 2.0, "value_loss": 0.5}}
        gate = {"games": 2, "wins": 0, "draws": 0, "losses": 2, "score": 0.0, "elo": -400.0,
                "low": -800.0, "high": 0.0, "decision": "reject"}
        with contextlib.redirect_stdout(io.StringIO()):
            self.loop.record(1, [], 0, False, os.path.join(self.root, "none.bin"), summary,
                             gate, "", os.path.join(run, "soup", "network.bin"))
        shutil.rmtree(self.loop.paths.runs)  # a new machine
        rows = loop.read_table(self.loop.paths)
        self.assertEqual(loop.soup_members(self.loop.paths.runs, rows, 2, 0, 3,
                                           self.loop.paths.rounds),
                         [os.path.join(self.loop.paths.rounds, "round-001", "training.pt")])

    def test_the_confirmation_sums_its_matches_and_plays_again_only_a_stopped_one(self):
        self.loop.cfg.update({"confirm_games": 4, "confirm_runs": 2, "confirm_turn_ms": 20})
        folder = os.path.join(self.loop.paths.runs, "round-001")
        os.makedirs(folder)
        with contextlib.redirect_stdout(io.StringIO()):
            score = self.loop.confirm(1, self.other, self.best)
        outputs = [os.path.join(folder, name) for name in ("confirm.txt", "confirm-2.txt")]
        counts = [loop.match_counts(path) for path in outputs]
        self.assertEqual([sum(c) for c in counts], [2, 2])
        wins, losses, draws = (sum(x) for x in zip(*counts))
        self.assertAlmostEqual(score, (wins + 0.5 * draws) / 4)

        # The second match stopped before its summary: only it is played
        # again, and the first's result is read, not replayed.
        with open(outputs[0], "a") as out:
            out.write("kept\n")  # a replayed match would lose this line
        with open(outputs[0]) as src:
            first = src.read()
        with open(outputs[1]) as src:
            head = src.readline()
        with open(outputs[1], "w") as out:
            out.write(head)
        self.assertIsNone(loop.match_counts(outputs[1]))
        with contextlib.redirect_stdout(io.StringIO()):
            again = self.loop.confirm(1, self.other, self.best)
        with open(outputs[0]) as src:
            self.assertEqual(src.read(), first)
        self.assertEqual(sum(loop.match_counts(outputs[1])), 2)
        counts[1] = loop.match_counts(outputs[1])
        wins, losses, draws = (sum(x) for x in zip(*counts))
        self.assertAlmostEqual(again, (wins + 0.5 * draws) / 4)

    def test_openings_hold_the_teachers_first_moves_from_an_empty_board(self):
        self.loop.cfg.update({"opening_games": 12, "opening_max_stones": 2})
        with contextlib.redirect_stdout(io.StringIO()):
            files = self.loop.openings()
        records = np.fromfile(files[0], dtype=data.RECORD)
        stones = np.count_nonzero(records["cells"], axis=1)
        self.assertEqual(sorted(set(stones.tolist())), [0, 1, 2])
        self.assertEqual(int((stones == 0).sum()), 12)
        rows, cols = np.divmod(records["move"][stones == 0].astype(int), 20)
        self.assertTrue(((rows >= 7) & (rows <= 12) & (cols >= 7) & (cols <= 12)).all())
        self.assertFalse(os.path.exists(files[0] + ".games"))
        self.loop.cfg["opening_games"] = 0
        self.assertEqual(self.loop.openings(), [])

    def test_labels_see_each_position_from_its_side_to_move(self):
        # X builds three in row 9 in the opening; O to move faces a VCF
        # (defend), X makes an open four (win), O cannot hold both ends
        # (lost), X makes five (win).
        cell = lambda row, col: row * 20 + col  # noqa: E731
        moves = [cell(9, 5), cell(0, 0), cell(9, 6), cell(0, 2), cell(9, 7),
                 cell(0, 4), cell(9, 8), cell(9, 9), cell(9, 4)]
        games = os.path.join(self.root, "round-001.bin")
        write_selfplay(games, [(5, 1, moves, [(False, 0.5, [])] * 4)])
        log = games.replace(".bin", ".labels.log")

        def labelling_runs():
            with open(log) as src:
                return src.read().count("positions:")
        with contextlib.redirect_stdout(io.StringIO()):
            path = self.loop.label_games(games)
            self.assertEqual(labelling_runs(), 1)
            self.assertEqual(self.loop.label_games(games), path)  # kept, not made again
        self.assertEqual(labelling_runs(), 1)
        (per_game,) = labels.load_selfplay_labels(path, selfplay.read_games(games))
        self.assertEqual(per_game["kind"].tolist(),
                         [labels.DEFEND, labels.WIN, labels.LOST, labels.WIN])
        targets = np.unpackbits(per_game["targets"], axis=1, bitorder="little")
        self.assertTrue(targets[0, cell(9, 4)] and targets[0, cell(9, 8)])
        self.assertEqual(np.flatnonzero(targets[3]).tolist(), [cell(9, 4)])


if __name__ == "__main__":
    unittest.main()
