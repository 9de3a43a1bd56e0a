/*
 * Exercises the self-play tools at four levels: the binary game-record codec and file scan, the
 * move-sampling and gating statistics helpers, the worker pool, and the quoribo-selfplay binary
 * end to end. The codec tests start from one hand-made game, sampleGame, whose opening and
 * searched moves satisfy every rule decodeGame checks, and derive broken variants from it. The
 * SelfPlayTool fixture makes a temporary directory and a tiny random network in SetUp and removes
 * the directory in TearDown. Each end-to-end test runs the tool through play with a fixed seed, so
 * files written with different worker counts can be compared byte for byte.
 */
#include "tools/common/gatingStats.h"
#include "tools/common/searchAgent.h"
#include "tools/common/selfPlayRecords.h"
#include "tools/common/workerPool.h"

#include "toolsTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <unistd.h>

using toolstest::binPath;
using toolstest::runCommand;

namespace {

// Five moves with an opening of two, so the last three moves are the searched ones: a full search,
// a fast one and another full one. Each visit list is sorted by cell and names only cells that are
// still empty before its move, as decodeGame requires.
tools::GameRecord sampleGame() {
    tools::GameRecord game;
    game.index   = 7;
    game.opening = 2;
    game.winner  = -1;
    game.moves   = {210, 211, 189, 190, 230};
    tools::SearchedMove full;
    full.full   = true;
    full.value  = 0.25f;
    // Cells 20, 189 and 399 ascend, and all are empty while only the opening stones 210 and 211
    // stand.
    full.visits = {{20, 3}, {189, 390}, {399, 7}};
    tools::SearchedMove fast;
    fast.value                 = 0.875f;
    tools::SearchedMove latest = full;
    // The cells stay strictly ascending as 20, 230, 399. Cell 230 itself may appear because a
    // move's own stone is placed only after its visits are checked.
    latest.visits[1].cell      = 230; // 189 is taken by then
    game.searched              = {full, fast, latest};
    return game;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The sample game with its fast move made by a sparring opponent instead.
tools::GameRecord sparringGame() {
    tools::GameRecord game    = sampleGame();
    // An opponent's move is encoded with flag 2 and no visits, but its value still round-trips:
    // 0.5 is stored as 32768 and read back as about 0.500008.
    game.searched[1].opponent = true;
    game.searched[1].value    = 0.5f;
    return game;
}

TEST(SelfPlayRecords, GameRoundTripsAndEveryCutIsRefused) {
    // Both the self-play and the sparring variant must come back unchanged from an encode followed
    // by a decode.
    for (const tools::GameRecord& game : {sampleGame(), sparringGame()}) {
        std::vector<uint8_t> bytes;
        tools::encodeGame(game, &bytes);

        tools::GameRecord back;
        size_t            used = 0;
        // used must cover exactly the encoded bytes, which are the 4-byte length prefix plus the
        // body.
        ASSERT_TRUE(tools::decodeGame(bytes.data(), bytes.size(), &back, &used));
        EXPECT_EQ(used, bytes.size());
        EXPECT_EQ(back.index, 7u);
        EXPECT_EQ(back.opening, 2);
        EXPECT_EQ(back.winner, -1);
        EXPECT_EQ(back.moves, game.moves);
        ASSERT_EQ(back.searched.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(back.searched[i].full, game.searched[i].full);
            EXPECT_EQ(back.searched[i].opponent, game.searched[i].opponent);
            // Values are stored as 16-bit fractions of 1, so 0.25 comes back as 16384/65535, about
            // 0.250004, inside the tolerance.
            EXPECT_NEAR(back.searched[i].value, game.searched[i].value, 1e-4);
            ASSERT_EQ(back.searched[i].visits.size(), game.searched[i].visits.size());
            for (size_t k = 0; k < back.searched[i].visits.size(); ++k) {
                EXPECT_EQ(back.searched[i].visits[k].cell, game.searched[i].visits[k].cell);
                EXPECT_EQ(back.searched[i].visits[k].visits, game.searched[i].visits[k].visits);
            }
        }
        // Every proper prefix, down to zero bytes, must fail. Below 4 bytes the length cannot be
        // read, and above that the length prefix asks for more bytes than remain.
        for (size_t cut = 0; cut < bytes.size(); ++cut)
            EXPECT_FALSE(tools::decodeGame(bytes.data(), cut, &back, &used)) << cut;
    }
}

TEST(SelfPlayRecords, InconsistentGamesAreRefused) {
    tools::GameRecord repeated = sampleGame();
    // The fourth move repeats the first cell, so replaying the moves onto a board fails.
    repeated.moves[3]          = repeated.moves[0];
    tools::GameRecord taken    = sampleGame();
    // searched[2] belongs to the fifth move, when 210, 211, 189 and 190 stand, so a visit on 211
    // names an occupied cell.
    taken.searched[2].visits   = {{211, 5}}; // the second opening stone stands there
    tools::GameRecord unsorted = sampleGame();
    // Puts 189 before 20, which breaks the strictly ascending order of visit cells.
    std::swap(unsorted.searched[0].visits[0], unsorted.searched[0].visits[1]);
    for (const tools::GameRecord& bad : {repeated, taken, unsorted}) {
        std::vector<uint8_t> bytes;
        tools::encodeGame(bad, &bytes);
        tools::GameRecord back;
        size_t            used = 0;
        EXPECT_FALSE(tools::decodeGame(bytes.data(), bytes.size(), &back, &used));
    }
    // Flags beyond the two known bits, or an opponent's move that claims a
    // search (bits 0 and 1 together), are refused.
    std::vector<uint8_t> bytes;
    tools::encodeGame(sampleGame(), &bytes);
    // The first searched move's flags byte follows the 4-byte length, 8 bytes of index, opening,
    // winner and move count, and 2 bytes per move: 4 + 8 + 10 = 22.
    const size_t firstFlags = 4 + 8 + 2 * sampleGame().moves.size();
    ASSERT_EQ(bytes[firstFlags], 1); // the full search
    // 3 sets both known bits and 4 sets an unknown one; the decoder refuses both because each
    // exceeds 2.
    for (uint8_t flags : {3, 4}) {
        std::vector<uint8_t> bad = bytes;
        bad[firstFlags]          = flags;
        tools::GameRecord back;
        size_t            used = 0;
        EXPECT_FALSE(tools::decodeGame(bad.data(), bad.size(), &back, &used)) << int(flags);
    }
}

TEST(SelfPlayRecords, ScanStopsAfterTheLastCompleteGame) {
    char      path[] = "/tmp/quoribo-selfplay-scan-XXXXXX";
    // mkstemp only reserves a unique name here; the file is closed and then rewritten through
    // ofstream below.
    const int fd     = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<uint8_t> bytes = tools::encodeSelfPlayHeader(42);
    tools::GameRecord    game  = sampleGame();
    // Indexes must count up from 0, because the scan stops at the first game whose index differs
    // from the number of games accepted so far.
    for (uint32_t i = 0; i < 3; ++i) {
        game.index = i;
        tools::encodeGame(game, &bytes);
    }
    const size_t whole = bytes.size();
    // Dropping 5 bytes leaves the third game's length prefix promising more bytes than remain.
    bytes.resize(whole - 5); // the third game cut short
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    uint64_t  seed   = 0;
    bool      header = false;
    long long valid  = 0;
    int       games  = 0;
    ASSERT_TRUE(tools::scanSelfPlayFile(path, &seed, &header, &valid, &games));
    EXPECT_TRUE(header);
    EXPECT_EQ(seed, 42u);
    EXPECT_EQ(games, 2);
    // The games differ only in their fixed-width index, so each takes (whole - 16) / 3 bytes. The
    // valid part ends after the 16-byte header and two of them.
    EXPECT_EQ(valid, static_cast<long long>(16 + 2 * (whole - 16) / 3));
    std::remove(path);
}

// Cells 5 and 9 tie on 100 visits. Cell 50's 4 visits fall under the 5% floor of 5, so it is never
// a candidate.
TEST(SelfPlaySampling, TemperatureDrawsOnlyAmongWellVisitedMoves) {
    tools::SearchResult result;
    result.visits[5]  = 100;
    result.visits[9]  = 100;
    result.visits[50] = 4; // under 5% of the best count
    result.bestCell   = 5;
    std::mt19937_64 rng(3);
    // At temperature 0 the test expects cell 5, the stated bestCell, even though cell 9 ties with
    // it on visits.
    EXPECT_EQ(tools::sampleByVisits(result, 0.0, 0.05, &rng), 5);
    int drawn[2] = {0, 0};
    // At temperature 1 each tied cell should win about 200 of the 400 draws; the floor of 150
    // leaves wide room for chance.
    for (int i = 0; i < 400; ++i) {
        const int cell = tools::sampleByVisits(result, 1.0, 0.05, &rng);
        ASSERT_TRUE(cell == 5 || cell == 9) << cell;
        // Slot 0 counts cell 5 and slot 1 counts cell 9.
        ++drawn[cell == 9];
    }
    EXPECT_GT(drawn[0], 150);
    EXPECT_GT(drawn[1], 150);
}

TEST(Gating, ScoreEloIntervalAndSprtOnKnownCounts) {
    tools::MatchScore m;
    m.wins   = 60;
    m.losses = 40;
    // 60 wins out of 100 decisive games give a score of 0.6.
    EXPECT_DOUBLE_EQ(tools::scoreOf(m), 0.6);
    tools::EloInterval elo = tools::eloInterval(m);
    // The logistic Elo of a 0.6 score: 400 * log10(0.6 / 0.4) = 70.44.
    EXPECT_NEAR(elo.elo, 70.44, 0.01);
    EXPECT_NEAR(elo.low, 1.39, 0.01);
    EXPECT_NEAR(elo.high, 139.48, 0.01);

    // A clean sweep keeps a real interval and a finite Elo, half a game
    // short of 100%.
    elo = tools::eloInterval(tools::MatchScore{10, 0, 0});
    // The sweep is scored as 9.5 of 10, which is 0.95: 400 * log10(0.95 / 0.05) = 400 * log10(19)
    // = 511.5.
    EXPECT_NEAR(elo.elo, 511.5, 0.1);
    EXPECT_NEAR(elo.low, 166.2, 0.1);

    // The bounds are ln(0.95 / 0.05) = ln 19 ≈ 2.944, with the opposite sign for the lower one.
    const tools::Sprt sprt; // H0: 0 Elo, H1: +35, 5% errors: bounds -2.944, +2.944
    const struct {
        int                 wins, losses;
        double              llr;
        tools::SprtDecision decision;
    } cases[] = {{60, 40, 1.5082, tools::SprtDecision::Continue},
                 {120, 80, 3.0164, tools::SprtDecision::AcceptH1},
                 {40, 60, -2.5213, tools::SprtDecision::Continue},
                 {35, 65, -3.5287, tools::SprtDecision::AcceptH0}};
    // 120-80 has the same score as 60-40 and exactly twice its log-likelihood ratio, which carries
    // it past +2.944. 35-65 passes -2.944, while 40-60 does not.
    for (const auto& c : cases) {
        // Fields are given as wins, draws, losses, with no draws.
        const tools::MatchScore s{c.wins, 0, c.losses};
        EXPECT_NEAR(tools::sprtLogLikelihoodRatio(s, sprt), c.llr, 1e-3);
        EXPECT_EQ(tools::sprtDecision(s, sprt), c.decision) << c.wins << "-" << c.losses;
    }
}

// A free worker takes the next job: one long job does not hold back the
// jobs that a fixed share would have given its worker. Results still come
// in job order, each once, and a worker that dies is reported.
TEST(WorkerPool, FreeWorkersTakeTheNextJobAndResultsComeInOrder) {
    // Job 0 sleeps 800 ms, so its worker stays busy while the other worker drains the queue. Each
    // result echoes the job index and the low 24 bits of the id of the process that ran it.
    const tools::PoolJob job = [](int index) {
        if (index == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const int pid = static_cast<int>(getpid());
        return std::vector<uint8_t>{static_cast<uint8_t>(index), static_cast<uint8_t>(pid & 0xff),
                                    static_cast<uint8_t>((pid >> 8) & 0xff),
                                    static_cast<uint8_t>((pid >> 16) & 0xff)};
    };
    std::vector<int> order, worker;
    std::string      error;
    // Ten jobs on two workers; the callback records the order of arrival and which process
    // produced each result.
    ASSERT_TRUE(tools::runJobs(
        2, 0, 10, job,
        [&](int index, const std::vector<uint8_t>& result) {
            order.push_back(index);
            EXPECT_EQ(result.at(0), index);
            worker.push_back(result[1] | (result[2] << 8) | (result[3] << 16));
            return true;
        },
        &error))
        << error;
    // Job 0 is reported first even though it ends long after later jobs start, so the pool holds
    // later results until the earlier ones arrive. Job 0's process running fewer than 5 jobs shows
    // that the other worker took the jobs freed while it slept.
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // By fixed share the long job's worker would play 0, 2, 4, 6 and 8.
    EXPECT_LT(std::count(worker.begin(), worker.end(), worker[0]), 5);

    // Job 3 ends its worker's process at once with _exit, without returning a result.
    const tools::PoolJob dies = [&](int index) {
        if (index == 3)
            _exit(1);
        return job(index + 1);
    };
    // A dead worker makes runJobs fail and fill error.
    EXPECT_FALSE(tools::runJobs(
        2, 0, 6, dies, [](int, const std::vector<uint8_t>&) { return true; }, &error));
    EXPECT_FALSE(error.empty());
}

// The tool end to end on a tiny random network with very short searches.
class SelfPlayTool : public ::testing::Test {
  protected:
    // Each test gets its own temporary directory holding net.bin, a random network with depth 2,
    // 16 filters and 8 hidden units, generated from seed 5.
    void SetUp() override {
        char pattern[] = "/tmp/quoribo-selfplay-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::string out;
        ASSERT_EQ(runCommand(binPath("quoribo-netgen") + " " + dir +
                                 "/net.bin --depth 2 --filters 16 --hidden 8 --seed 5 2>&1",
                             &out),
                  0)
            << out;
    }
    void TearDown() override { runCommand("rm -rf " + dir, &scratch); }

    // Runs quoribo-selfplay in the given mode and writes `file` into the test directory. Seed 9
    // and tiny searches capped at 24 stones are always used, so only the game count, worker count
    // and extra flags vary between calls. Stderr is dropped and the exit code is returned.
    int play(const std::string& file, int games, int workers, const std::string& mode = "play",
             const std::string& extra = "") {
        return runCommand(binPath("quoribo-selfplay") + " " + mode + " " + dir + "/net.bin " + dir +
                              "/" + file + " --games " + std::to_string(games) +
                              " --seed 9 --full-sims 16 --fast-sims 4 --max-stones 24 "
                              "--empty-start 0.5 --workers " +
                              std::to_string(workers) + " " + extra + " 2>/dev/null",
                          &scratch);
    }

    // scratch receives output that the tests do not inspect.
    std::string dir, scratch;
};

TEST_F(SelfPlayTool, OneSeedGivesOneFileWhateverTheWorkersAndResumes) {
    // Three games are played three ways: one worker, two workers, and a single game followed by a
    // run to three games that continues the same file.
    ASSERT_EQ(play("one.bin", 3, 1), 0);
    ASSERT_EQ(play("two.bin", 3, 2), 0);
    ASSERT_EQ(play("resumed.bin", 1, 1), 0);
    ASSERT_EQ(play("resumed.bin", 3, 2), 0);
    const std::vector<uint8_t> one = readFile(dir + "/one.bin");
    // All three files must be byte-identical.
    EXPECT_EQ(one, readFile(dir + "/two.bin"));
    EXPECT_EQ(one, readFile(dir + "/resumed.bin"));

    uint64_t  seed   = 0;
    bool      header = false;
    long long valid  = 0;
    int       games  = 0;
    ASSERT_TRUE(tools::scanSelfPlayFile(dir + "/one.bin", &seed, &header, &valid, &games));
    EXPECT_EQ(games, 3);
    // The scan accepts every byte of a file the tool wrote.
    EXPECT_EQ(valid, static_cast<long long>(one.size()));
    // Another seed on the same file is refused rather than mixed in.
    EXPECT_NE(runCommand(binPath("quoribo-selfplay") + " play " + dir + "/net.bin " + dir +
                             "/one.bin --games 4 --seed 10 2>/dev/null",
                         &scratch),
              0);
}

// Openings kept for balance are searched for, so they must still depend on
// the seed alone; and they are other openings than the plain draw's.
TEST_F(SelfPlayTool, BalancedOpeningsRepeatWhateverTheWorkers) {
    // A margin of 0.001 is tight enough that drawn openings get rejected and redrawn, up to three
    // draws per game.
    const std::string balance = "--balance 0.001 --balance-tries 3";
    ASSERT_EQ(play("plain.bin", 6, 2), 0);
    ASSERT_EQ(play("balanced1.bin", 6, 1, "play", balance), 0);
    ASSERT_EQ(play("balanced2.bin", 6, 2, "play", balance), 0);
    const std::vector<uint8_t> balanced = readFile(dir + "/balanced1.bin");
    EXPECT_EQ(balanced, readFile(dir + "/balanced2.bin"));
    std::vector<tools::GameRecord> plain, kept;
    for (const auto& [file, games] : {std::pair{"plain.bin", &plain}, {"balanced1.bin", &kept}}) {
        const std::vector<uint8_t> bytes = readFile(dir + "/" + file);
        // Each decodeGame sets used, which moves at past that game; the loop must end exactly at
        // the end of the file.
        for (size_t at = tools::kSelfPlayHeaderBytes, used = 0; at < bytes.size(); at += used) {
            games->emplace_back();
            ASSERT_TRUE(
                tools::decodeGame(bytes.data() + at, bytes.size() - at, &games->back(), &used));
        }
    }
    ASSERT_EQ(plain.size(), kept.size());
    int redrawn = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        // The empty board is never redrawn.
        EXPECT_EQ(plain[i].opening == 0, kept[i].opening == 0) << i;
        const auto plainOpening = std::vector<uint16_t>(plain[i].moves.begin(),
                                                        plain[i].moves.begin() + plain[i].opening);
        const auto keptOpening =
            std::vector<uint16_t>(kept[i].moves.begin(), kept[i].moves.begin() + kept[i].opening);
        // Counts the games whose opening stones differ between the two files.
        redrawn += plainOpening != keptOpening;
    }
    // At least one of the six openings must have been redrawn.
    EXPECT_GT(redrawn, 0);
}

// Sparring games: the network's moves alternate with the pattern player's,
// which carry no search; the network moves first in even games.
TEST_F(SelfPlayTool, SparringGamesRecordWhoMovedAndRepeatWhateverTheWorkers) {
    // Four sparring games, with one worker and then with two.
    ASSERT_EQ(play("spar1.bin", 4, 1, "spar"), 0);
    ASSERT_EQ(play("spar2.bin", 4, 2, "spar"), 0);
    const std::vector<uint8_t> bytes = readFile(dir + "/spar1.bin");
    EXPECT_EQ(bytes, readFile(dir + "/spar2.bin"));
    size_t at = tools::kSelfPlayHeaderBytes;
    for (int index = 0; index < 4; ++index) {
        tools::GameRecord game;
        size_t            used = 0;
        ASSERT_TRUE(tools::decodeGame(bytes.data() + at, bytes.size() - at, &game, &used));
        at += used;
        ASSERT_GE(game.searched.size(), 2u);
        for (size_t k = 0; k < game.searched.size(); ++k) {
            // searched[k] is the move numbered opening + k. Even move numbers belong to side 1, as
            // in decodeGame.
            const int  sideToMove = (game.opening + static_cast<int>(k)) % 2 == 0 ? 1 : -1;
            // The network plays side 1 in even games and side -1 in odd ones.
            const bool network    = sideToMove == (index % 2 == 0 ? 1 : -1);
            EXPECT_EQ(game.searched[k].opponent, !network) << index << " " << k;
            // The opponent's moves never claim a full search.
            EXPECT_FALSE(!network && game.searched[k].full) << index << " " << k;
        }
    }
    // Nothing may follow the fourth game.
    EXPECT_EQ(at, bytes.size());
}

// A gate resumed from an earlier run's score ends where one whole run ends.
TEST_F(SelfPlayTool, GateReportsAWholeMatchAndResumesFromAScore) {
    // Gates net.bin against itself at 4 simulations per move, with seed 3 and 2 workers, and
    // captures the report.
    const auto gate = [&](const std::string& extra, std::string* out) {
        return runCommand(binPath("quoribo-selfplay") + " gate " + dir + "/net.bin " + dir +
                              "/net.bin --seed 3 --sims 4 --max-stones 24 --workers 2 " + extra +
                              " 2>/dev/null",
                          out);
    };
    std::string whole, half, resumed;
    ASSERT_EQ(gate("--games 6", &whole), 0);
    EXPECT_NE(whole.find("gate games=6 "), std::string::npos) << whole;
    // Six games are expected to leave the SPRT undecided.
    EXPECT_NE(whole.find("decision=undecided"), std::string::npos) << whole;

    ASSERT_EQ(gate("--games 2", &half), 0);
    int wins = 0, draws = 0, losses = 0;
    // Reads the two-game score from the opening words of the report.
    ASSERT_EQ(std::sscanf(half.c_str(), "gate games=2 wins=%d draws=%d losses=%d", &wins, &draws,
                          &losses),
              3)
        << half;
    const std::string score =
        std::to_string(wins) + "," + std::to_string(draws) + "," + std::to_string(losses);
    // Resuming a six-game match from the two-game score must print exactly what the whole run
    // printed, so the games that follow must be played the same either way.
    ASSERT_EQ(gate("--games 6 --resume " + score, &resumed), 0);
    EXPECT_EQ(resumed, whole);
    // Half a pair, or more games than the match, is refused.
    EXPECT_NE(gate("--games 6 --resume 1,0,0", &scratch), 0);
    // A score of 2,0,2 counts four games, more than a match of two.
    EXPECT_NE(gate("--games 2 --resume 2,0,2", &scratch), 0);
}

} // namespace
