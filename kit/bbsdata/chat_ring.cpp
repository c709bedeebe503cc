#include "kit/bbsdata/chat_ring.h"

#include <cstdint>

namespace {

// The node's record into Data; false when WHOSON.DAT has no record for the node.
bool read_node(WHOSON_DAT& whoson, int node) {
    return node >= 1 && node <= whoson.Length() && whoson.Read(node);
}

// A ring position as stored, taken into the ring, so that a damaged Head or Tail cannot reach
// outside ChatBuffer.
int ring_position(std::int16_t stored) {
    return int(std::uint16_t(stored)) % TB_CHAT_RING_SIZE;
}

void put(WHOSONDATA& r, int c) {
    int head = ring_position(r.Head);
    r.ChatBuffer[head] = char(c);
    r.Head = std::int16_t((head + 1) % TB_CHAT_RING_SIZE);
}

} // namespace

int WHOSON_DAT::kbhit(int node) {
    if (!read_node(*this, node)) return 0;
    return ring_position(Data.Head) != ring_position(Data.Tail);
}

int WHOSON_DAT::getch(int node) {
    if (!kbhit(node)) return -1;
    int tail = ring_position(Data.Tail);
    int c = static_cast<unsigned char>(Data.ChatBuffer[tail]);
    Data.Tail = std::int16_t((tail + 1) % TB_CHAT_RING_SIZE);
    TBApplyWriteRule(Data);
    Write(node);
    return c;
}

void WHOSON_DAT::putch(int node, int c) {
    if (!read_node(*this, node)) return;
    put(Data, c);
    TBApplyWriteRule(Data);
    Write(node);
}

void WHOSON_DAT::puts(int node, const char* text) {
    if (!text || !read_node(*this, node)) return;
    for (const char* p = text; *p; ++p)
        put(Data, static_cast<unsigned char>(*p));
    TBApplyWriteRule(Data);
    Write(node);
}
