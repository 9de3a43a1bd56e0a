#include "tools/common/selfPlayGames.h"

#include "tools/common/openings.h"

#include <cmath>
#include <cstdlib>
#include <random>

namespace tools {

namespace {

void seedRuntime(uint64_t seed) {
    std::srand(static_cast<unsigned>(seed ^ (seed >> 32)));
}

// 1 .. maxOpeningStones random central stones.
std::vector<Stone> randomStones(const SelfPlaySettings& settings, std::mt19937_64* rng) {
    const int count = std::uniform_int_distribution<int>(1, settings.maxOpeningStones)(*rng);
    return randomOpening(count, rng);
}

// The opening of a self-play game: nothing, or a few random central stones.
std::vector<Stone> selfPlayOpening(const SelfPlaySettings& settings, std::mt19937_64* rng) {
    if (settings.maxOpeningStones < 1 ||
        std::uniform_real_distribution<double>(0, 1)(*rng) < settings.emptyStart)
        return {};
    return randomStones(settings, rng);
}

// Puts the opening on a fresh board of the agent; returns the side to move.
int playOpening(const std::vector<Stone>& opening, SearchAgent* agent) {
    agent->newGame();
    int sign = 1;
    for (const Stone& stone : opening) {
        agent->play(stone.row, stone.col, stone.sign);
        sign = -stone.sign;
    }
    return sign;
}

std::vector<VisitCount> visitList(const SearchResult& result) {
    std::vector<VisitCount> list;
    for (int cell = 0; cell < kCellCount; ++cell) {
        if (result.visits[cell] <= 0)
            continue;
        VisitCount v;
        v.cell   = static_cast<uint16_t>(cell);
        v.visits = static_cast<uint16_t>(result.visits[cell] > 65535 ? 65535 : result.visits[cell]);
        list.push_back(v);
    }
    return list;
}

// Any empty cell, for the case where a search visited nothing.
int randomEmptyCell(const GameBoard& board, std::mt19937_64* rng) {
    std::vector<int> empty;
    for (int cell = 0; cell < kCellCount; ++cell)
        if (board.at(cell / kBoardSize, cell % kBoardSize) == 0)
            empty.push_back(cell);
    if (empty.empty())
        return -1;
    return empty[std::uniform_int_distribution<size_t>(0, empty.size() - 1)(*rng)];
}

} // namespace

uint64_t mixSeed(uint64_t seed, uint64_t index) {
    uint64_t z = seed + 0x9e3779b97f4a7c15ULL * (index + 1);
    z          = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z          = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

namespace {

// Distance from even of the side to move's winning rate after `opening`,
// by a fast search without noise; the agent is left on that position.
double openingImbalance(const std::vector<Stone>& opening, const SelfPlaySettings& settings,
                        std::mt19937_64* rng, SearchAgent* agent) {
    const int    sign = playOpening(opening, agent);
    SearchResult result;
    agent->think(sign, settings.fastSimulations, nullptr, rng, &result);
    return std::fabs(result.rootValue - 0.5);
}

// The opening of a training game: a random one or, with a balance margin,
// the first of up to `balanceTries` draws that a fast search scores near even
// (else the closest of them).
std::vector<Stone> chooseOpening(const SelfPlaySettings& settings, std::mt19937_64* rng,
                                 SearchAgent* agent) {
    std::vector<Stone> opening = selfPlayOpening(settings, rng);
    if (settings.balanceMargin <= 0 || opening.empty())
        return opening;
    std::vector<Stone> closest;
    double             closestImbalance = 2.0;
    for (int attempt = 0; attempt < settings.balanceTries; ++attempt) {
        if (attempt > 0)
            opening = randomStones(settings, rng);
        const double imbalance = openingImbalance(opening, settings, rng, agent);
        if (imbalance <= settings.balanceMargin)
            return opening;
        if (imbalance < closestImbalance) {
            closestImbalance = imbalance;
            closest          = opening;
        }
    }
    return closest;
}

// The opening of a training game, placed on the agent's board and the record.
// The game starts on a fresh tree, whatever searches chose the opening.
int placeOpening(const SelfPlaySettings& settings, std::mt19937_64* rng, SearchAgent* agent,
                 GameRecord* game) {
    const std::vector<Stone> opening = chooseOpening(settings, rng, agent);
    for (const Stone& stone : opening)
        game->moves.push_back(static_cast<uint16_t>(stone.row * kBoardSize + stone.col));
    game->opening = static_cast<int>(game->moves.size());
    return playOpening(opening, agent);
}

// The network's move in a training game: a full or a fast search as the
// playout cap draws it, then the move, drawn by temperature early on.
int searchMove(const SelfPlaySettings& settings, int sign, bool full, SearchAgent* agent,
               std::mt19937_64* rng, SearchResult* result, SearchedMove* move) {
    move->full = full;
    agent->think(sign, full ? settings.fullSimulations : settings.fastSimulations,
                 full ? &settings.noise : nullptr, rng, result);
    move->value = result->rootValue;
    if (full)
        move->visits = visitList(*result);
    const bool early = agent->position().stoneCount() < settings.temperatureStones;
    const int  cell =
        sampleByVisits(*result, early ? settings.temperature : 0.0, settings.minVisitShare, rng);
    return cell >= 0 ? cell : randomEmptyCell(agent->position(), rng);
}

// Puts the move on the board and the record; true when it ends the game.
bool recordMove(int cell, int sign, const SearchedMove& move, SearchAgent* agent,
                GameRecord* game) {
    game->searched.push_back(move);
    game->moves.push_back(static_cast<uint16_t>(cell));
    agent->play(cell / kBoardSize, cell % kBoardSize, sign);
    if (!agent->position().makesFive(cell / kBoardSize, cell % kBoardSize))
        return false;
    game->winner = sign;
    return true;
}

bool gameOpen(const SearchAgent& agent, const SelfPlaySettings& settings) {
    return !agent.position().isFull() && agent.position().stoneCount() < settings.maxStones;
}

} // namespace

GameRecord playSelfPlayGame(uint64_t seed, uint32_t index, const SelfPlaySettings& settings,
                            SearchAgent* agent) {
    std::mt19937_64 rng(seed);
    seedRuntime(seed);
    std::bernoulli_distribution fullSearch(settings.fullShare);

    GameRecord game;
    game.index        = index;
    int          sign = placeOpening(settings, &rng, agent, &game);
    SearchResult result;
    while (gameOpen(*agent, settings)) {
        SearchedMove move;
        const bool   full = fullSearch(rng);
        const int    cell = searchMove(settings, sign, full, agent, &rng, &result, &move);
        if (recordMove(cell, sign, move, agent, &game))
            break;
        sign = -sign;
    }
    return game;
}

GameRecord playSparringGame(uint64_t seed, uint32_t index, const SelfPlaySettings& settings,
                            int networkSign, SearchAgent* agent, PatternPlayer* opponent) {
    std::mt19937_64 rng(seed);
    seedRuntime(seed);
    std::bernoulli_distribution fullSearch(settings.fullShare);
    opponent->seed(mixSeed(seed, 1));

    GameRecord game;
    game.index        = index;
    int          sign = placeOpening(settings, &rng, agent, &game);
    SearchResult result;
    while (gameOpen(*agent, settings)) {
        SearchedMove move;
        int          cell = -1;
        if (sign == networkSign) {
            const bool full = fullSearch(rng);
            cell            = searchMove(settings, sign, full, agent, &rng, &result, &move);
        } else {
            int row = -1, col = -1;
            move.opponent = true;
            cell          = opponent->chooseMove(agent->position(), sign, &row, &col)
                                ? row * kBoardSize + col
                                : randomEmptyCell(agent->position(), &rng);
        }
        if (recordMove(cell, sign, move, agent, &game))
            break;
        sign = -sign;
    }
    return game;
}

int playArenaGame(uint64_t seed, const std::vector<Stone>& opening, int simulations, int maxStones,
                  SearchAgent* first, SearchAgent* second, int* moves) {
    std::mt19937_64 rng(seed);
    seedRuntime(seed);
    first->newGame();
    second->newGame();
    int sign = 1;
    for (const Stone& stone : opening) {
        first->play(stone.row, stone.col, stone.sign);
        second->play(stone.row, stone.col, stone.sign);
        sign = -stone.sign;
    }
    *moves = 0;
    SearchResult result;
    while (!first->position().isFull() && first->position().stoneCount() < maxStones) {
        SearchAgent* mover = sign == 1 ? first : second;
        mover->think(sign, simulations, nullptr, &rng, &result);
        int cell = result.bestCell;
        if (cell < 0)
            cell = randomEmptyCell(mover->position(), &rng);
        first->play(cell / kBoardSize, cell % kBoardSize, sign);
        second->play(cell / kBoardSize, cell % kBoardSize, sign);
        ++*moves;
        if (first->position().makesFive(cell / kBoardSize, cell % kBoardSize))
            return sign;
        sign = -sign;
    }
    return 0;
}

} // namespace tools
