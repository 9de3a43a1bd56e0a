/*
 * Reads and writes the binary self-play file: a 16-byte header holding the magic, format version,
 * board size, a zero byte and the 64-bit run seed, followed by games. Each game is a 4-byte length
 * and a body. All multi-byte numbers are little-endian, written by put16 and put32 and read
 * through Reader. encodeGame writes without checks, while decodeGame replays the moves on a
 * GameBoard and refuses any record whose moves, flags or visit lists do not fit. scanSelfPlayFile
 * uses decodeGame to find how much of a possibly truncated file can be kept and how many games it
 * holds.
 */
#include "tools/common/selfPlayRecords.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace tools {

namespace {

const char kMagic[4] = {'Q', 'S', 'P', '1'};

void put16(std::vector<uint8_t>* out, unsigned v) {
    out->push_back(static_cast<uint8_t>(v & 0xff));
    out->push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Bounds-checked little-endian reader over one byte range.
class Reader {
  public:
    // Every read checks the remaining length first. Once a read fails, all later reads return 0
    // and ok() stays false, so callers can read a run of fields and test ok() once.
    Reader(const uint8_t* data_, size_t size_) : data(data_), size(size_) {}
    bool     ok() const { return good; }
    size_t   position() const { return at; }
    unsigned u8() { return need(1) ? data[at++] : 0; }
    unsigned u16() {
        if (!need(2))
            return 0;
        const unsigned v = data[at] | (data[at + 1] << 8);
        at += 2;
        return v;
    }
    // low is read in its own statement because the order in which two u16() calls within one
    // expression run is unspecified.
    uint32_t u32() {
        const uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }

  private:
    bool need(size_t n) {
        // Compares the remaining byte count rather than at + n, which keeps the check free of
        // overflow because at never exceeds size.
        good = good && size - at >= n;
        return good;
    }
    const uint8_t* data;
    size_t         size;
    size_t         at   = 0;
    bool           good = true;
};

// Maps [0, 1] onto 0..65535, rounding to nearest, after clamping out-of-range values. For example,
// 0.875 gives 57343.125 + 0.5, which is stored as 57343.
uint16_t encodeValue(float value) {
    const float clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
    return static_cast<uint16_t>(clamped * 65535.0f + 0.5f);
}

bool readSearchedMove(Reader* in, const GameBoard& board, SearchedMove* move) {
    // Bit 0 marks a full search and bit 1 marks an opponent's move.
    const unsigned flags = in->u8();
    move->full           = (flags & 1) != 0;
    move->opponent       = (flags & 2) != 0;
    move->value          = in->u16() / 65535.0f;
    move->visits.clear();
    // An opponent's move was never searched, so it cannot carry visits.
    if (flags > 2)
        return false;
    // A fast move or an opponent's move ends after its value.
    if (!move->full)
        return in->ok();
    const unsigned count = in->u16();
    int            last  = -1;
    for (unsigned i = 0; i < count && in->ok(); ++i) {
        VisitCount v;
        v.cell   = static_cast<uint16_t>(in->u16());
        v.visits = static_cast<uint16_t>(in->u16());
        // Cells must be on the board and strictly ascending, which also rules out duplicates. They
        // must also be empty on the board as it stood before this move.
        if (v.cell >= kCellCount || static_cast<int>(v.cell) <= last ||
            board.at(v.cell / kBoardSize, v.cell % kBoardSize) != 0)
            return false;
        last = v.cell;
        move->visits.push_back(v);
    }
    return in->ok();
}

} // namespace

// Magic 4 bytes, version 2, board size 1, a zero byte, then the seed as its low and high 32-bit
// halves: 16 bytes.
std::vector<uint8_t> encodeSelfPlayHeader(uint64_t seed) {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    put16(&out, kSelfPlayVersion);
    out.push_back(kBoardSize);
    out.push_back(0);
    put32(&out, static_cast<uint32_t>(seed));
    put32(&out, static_cast<uint32_t>(seed >> 32));
    return out;
}

bool decodeSelfPlayHeader(const uint8_t* data, size_t size, uint64_t* seed) {
    // Checking the size first keeps memcmp inside the buffer.
    if (size < kSelfPlayHeaderBytes || std::memcmp(data, kMagic, 4) != 0)
        return false;
    Reader in(data + 4, size - 4);
    if (in.u16() != kSelfPlayVersion || in.u8() != kBoardSize)
        return false;
    // The zero byte is skipped without being checked.
    in.u8();
    const uint64_t low = in.u32();
    *seed              = low | (static_cast<uint64_t>(in.u32()) << 32);
    return true;
}

// Appends one game to out, which may already hold a header and earlier games; start lets the
// length prefix be patched in place afterwards.
void encodeGame(const GameRecord& game, std::vector<uint8_t>* out) {
    const size_t start = out->size();
    put32(out, 0); // length, filled in below
    put32(out, game.index);
    out->push_back(static_cast<uint8_t>(game.opening));
    // The winner is stored as a signed byte, so -1 is written as 0xff.
    out->push_back(static_cast<uint8_t>(static_cast<int8_t>(game.winner)));
    put16(out, static_cast<unsigned>(game.moves.size()));
    for (uint16_t cell : game.moves)
        put16(out, cell);
    for (const SearchedMove& move : game.searched) {
        // The opponent flag takes precedence over full, so an opponent's move is always written as
        // 2 with no visits, which is the only form readSearchedMove accepts for it.
        out->push_back(move.opponent ? 2 : (move.full ? 1 : 0));
        put16(out, encodeValue(move.value));
        if (!move.full || move.opponent)
            continue;
        put16(out, static_cast<unsigned>(move.visits.size()));
        for (const VisitCount& v : move.visits) {
            put16(out, v.cell);
            put16(out, v.visits);
        }
    }
    // The length excludes its own four bytes.
    const uint32_t length = static_cast<uint32_t>(out->size() - start - 4);
    for (int i = 0; i < 4; ++i)
        (*out)[start + i] = static_cast<uint8_t>((length >> (8 * i)) & 0xff);
}

bool decodeGame(const uint8_t* data, size_t size, GameRecord* game, size_t* used) {
    Reader         head(data, size);
    const uint32_t length = head.u32();
    // head.ok() guarantees that size is at least 4 before size - 4 is computed.
    if (!head.ok() || size - 4 < length)
        return false;
    // Bounding the body reader by length keeps a corrupt game from reading into the next one.
    Reader in(data + 4, length);
    game->index              = in.u32();
    game->opening            = static_cast<int>(in.u8());
    game->winner             = static_cast<int8_t>(in.u8());
    const unsigned moveCount = in.u16();
    if (!in.ok() || moveCount > kCellCount || static_cast<int>(moveCount) < game->opening ||
        game->winner < -1 || game->winner > 1)
        return false;
    game->moves.clear();
    game->searched.clear();
    GameBoard board;
    for (unsigned i = 0; i < moveCount; ++i)
        game->moves.push_back(static_cast<uint16_t>(in.u16()));
    // Stones alternate from side 1 by move number, opening stones included. Each searched move is
    // read and checked before its own stone is placed.
    for (unsigned i = 0; i < moveCount && in.ok(); ++i) {
        const int cell = game->moves[i];
        const int sign = i % 2 == 0 ? 1 : -1;
        if (cell >= kCellCount)
            return false;
        if (static_cast<int>(i) >= game->opening) {
            SearchedMove move;
            if (!readSearchedMove(&in, board, &move))
                return false;
            game->searched.push_back(move);
        }
        // A stone that cannot be placed, such as a repeated cell, refuses the game.
        if (!board.place(cell / kBoardSize, cell % kBoardSize, sign))
            return false;
    }
    // The body must be consumed exactly; any leftover bytes refuse the game.
    if (!in.ok() || in.position() != length)
        return false;
    *used = 4 + static_cast<size_t>(length);
    return true;
}

// A missing file or one shorter than the header yields true with zero games and no header. Only a
// full-size header that does not match returns false.
bool scanSelfPlayFile(const std::string& path, uint64_t* seed, bool* hasHeader,
                      long long* validBytes, int* games) {
    *hasHeader  = false;
    *validBytes = 0;
    *games      = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return true; // nothing written yet
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    if (bytes.size() < kSelfPlayHeaderBytes)
        return true; // the header itself was cut short: start again
    if (!decodeSelfPlayHeader(bytes.data(), bytes.size(), seed))
        return false;
    *hasHeader    = true;
    size_t     at = kSelfPlayHeaderBytes;
    GameRecord game;
    size_t     used = 0;
    // Stops at the first game that fails to decode or whose index differs from the count so far,
    // so validBytes marks the end of the last good game in sequence.
    while (at < bytes.size() && decodeGame(&bytes[at], bytes.size() - at, &game, &used) &&
           game.index == static_cast<uint32_t>(*games)) {
        at += used;
        ++*games;
    }
    *validBytes = static_cast<long long>(at);
    return true;
}

} // namespace tools
