#include "kit/bbsdata/file_copy.h"

#include "kit/bbsdata/share_io.h"

#include <cstdint>
#include <memory>
#include <new>

void TBCopyFile(const char* source, const char* destination) {
    // Opening the destination "wb" would empty the source when both names reach one file.
    if (pc::same_file(source, destination)) return;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[TB_COPY_BLOCK]);
    if (!buffer) return;
    pc::FILE* in = fsopen(source, "rb", pc::SH_DENYWR);
    if (!in) return;
    pc::ftime stamp{};
    bool stamped = pc::getftime(pc::fileno(in), &stamp) == 0;
    pc::FILE* out = fsopen(destination, "wb", pc::SH_DENYWR);
    if (!out) {
        pc::fclose(in);
        return;
    }
    std::int32_t remaining = TBFileLength(in);
    bool copied = true;
    while (copied && remaining > 0) {
        std::size_t n =
            std::uint32_t(remaining) >= TB_COPY_BLOCK ? TB_COPY_BLOCK : std::size_t(remaining);
        copied = fsread(buffer.get(), 1, n, in) == n && fswrite(buffer.get(), 1, n, out) == n;
        remaining -= std::int32_t(n);
    }
    if (copied) {
        // The stamp goes on after the last byte is out, or the final flush would renew it.
        pc::fflush(out);
        if (stamped) pc::setftime(pc::fileno(out), &stamp);
    }
    pc::fclose(out);
    pc::fclose(in);
}
