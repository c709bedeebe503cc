// DOS memory blocks: int 21h function 48h allocates paragraphs of conventional memory, 49h
// frees a block. The blocks lie between where DOS and the program would end and the top of
// conventional memory; which are taken is the allocator's own state, kept here.
#include "platform/devices.h"
#include "platform/machine.h"

#include <map>

namespace pc {
namespace {

constexpr std::uint16_t kArenaStart = 0x1000; // below: vectors, BIOS data, DOS, the program
constexpr std::uint16_t kArenaEnd = 0xA000;   // 640 KiB

class DosMemory {
  public:
    // The segment of a new block of `paras` paragraphs (first fit), or 0 with the largest
    // free size in `largest`.
    std::uint16_t allocate(std::uint16_t paras, std::uint16_t& largest) {
        std::uint32_t at = kArenaStart;
        largest = 0;
        for (auto it = blocks_.begin();; ++it) {
            const std::uint32_t next = it == blocks_.end() ? kArenaEnd : it->first;
            const std::uint32_t gap = next - at;
            if (paras > 0 && gap >= paras) {
                blocks_.emplace(std::uint16_t(at), paras);
                return std::uint16_t(at);
            }
            if (gap > largest) largest = std::uint16_t(gap);
            if (it == blocks_.end()) return 0;
            at = std::uint32_t(it->first) + it->second;
        }
    }
    bool release(std::uint16_t seg) { return blocks_.erase(seg) == 1; }

  private:
    std::map<std::uint16_t, std::uint16_t> blocks_; // segment to size in paragraphs
};

} // namespace

void install_dos_memory(Machine& m) {
    DosMemory& memory = m.own<DosMemory>();
    m.hook_interrupt(0x21, [&memory](REGS& r, SREGS& s) {
        switch (r.h.ah) {
        case 0x48: {
            std::uint16_t largest = 0;
            const std::uint16_t seg = memory.allocate(r.x.bx, largest);
            r.x.cflag = seg == 0;
            if (seg) {
                r.x.ax = seg;
            } else {
                r.x.ax = 8; // insufficient memory
                r.x.bx = largest;
            }
            return true;
        }
        case 0x49:
            r.x.cflag = !memory.release(s.es);
            if (r.x.cflag) r.x.ax = 9; // not a block
            return true;
        default:
            return false;
        }
    });
}

} // namespace pc
