// DATAFILE<T>: a board file of fixed-size records of type T, records numbered from 1, with
// one current record in Data. Every node holds the file open deny-none; a failed transfer is
// answered by re-opening the file and trying again, within the kit's retry budget.
#pragma once

#include "kit/bbsdata/share_io.h"
#include "platform/dos.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// How many times Read and Write try a transfer, re-opening the file between tries. Each try
// already waits out a record lock within the kit's retry budget, so a transfer that fails this
// often is not a passing condition.
inline constexpr int TB_TRANSFER_ATTEMPTS = 3;

// The record objects that hold a stream now. Shutting the PC down frees every stream, so the
// kit closes these objects first: none is left holding a stream that is gone, whose address a
// later stream may take.
struct TBOpenRecordFile {
    void* object;
    void (*close)(void* object);
};
inline std::vector<TBOpenRecordFile>& TBOpenRecordFiles() {
    static auto* files = new std::vector<TBOpenRecordFile>; // record objects outlive statics
    return *files;
}
// Closes every record object that is open.
inline void TBCloseRecordFiles() {
    auto& files = TBOpenRecordFiles();
    while (!files.empty()) {
        TBOpenRecordFile f = files.back();
        f.close(f.object); // takes it off the list
    }
}
inline void TBRecordFileOpened(void* object, void (*close)(void*)) {
    pc::at_shutdown(TBCloseRecordFiles);
    TBOpenRecordFiles().push_back({object, close});
}
inline void TBRecordFileClosed(void* object) {
    auto& files = TBOpenRecordFiles();
    files.erase(std::remove_if(files.begin(), files.end(),
                               [object](const TBOpenRecordFile& f) { return f.object == object; }),
                files.end());
}

template <class T> class DATAFILE {
  public:
    std::int16_t OpenCloseFlag = 0;
    pc::FILE* File = nullptr;
    char FileName[TB_MAX_PATH + 1] = {};
    T Data{};

    DATAFILE() = default;
    DATAFILE(const DATAFILE&) = delete;
    DATAFILE& operator=(const DATAFILE&) = delete;
    ~DATAFILE() { Close(); }

    // Opens the file for shared update, creating it empty when it does not exist. A file that
    // cannot be opened, or a name too long to keep, is reported through TBErrorRoutine.
    void Open(const char* name) {
        if (OpenCloseFlag) Close();
        std::size_t length = std::strlen(name);
        if (length > std::size_t(TB_MAX_PATH)) {
            TBErrorRoutine("Unable to open: %s", name);
            return;
        }
        std::memmove(FileName, name, length + 1); // a re-open passes FileName itself
        for (char* p = FileName; *p; ++p)
            if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
        File = fsopen(FileName, "r+b", pc::SH_DENYNO);
        if (!File && pc::_doserrno == 2) {
            // Created without truncating, so a node that creates it at the same moment as
            // another loses nothing the other has written meanwhile.
            if (pc::FILE* created = fsopen(FileName, "ab", pc::SH_DENYNO)) {
                pc::fclose(created);
                File = fsopen(FileName, "r+b", pc::SH_DENYNO);
            }
        }
        if (File) {
            OpenCloseFlag = 1;
            TBRecordFileOpened(this, [](void* self) { static_cast<DATAFILE*>(self)->Close(); });
            return;
        }
        TBErrorRoutine("Unable to open: %s (host file: %s)", FileName,
                       pc::host_path(FileName).c_str());
    }

    // Nonzero when record n is in Data; 0 when the object is not open. A record the file does
    // not hold is reported through TBErrorRoutine at once, a transfer that keeps failing after
    // TB_TRANSFER_ATTEMPTS tries.
    int Read(std::int32_t n) {
        for (int attempt = 0; attempt < TB_TRANSFER_ATTEMPTS; ++attempt) {
            if (!OpenCloseFlag) return 0;
            if (n < 1 || n > Length()) {
                TBErrorRoutine("Record %ld not found in: %s\n", long(n), FileName);
                return 0;
            }
            if (Seek(n) && fsread(&Data, sizeof(T), 1, File) == 1) return 1;
            Open(FileName);
        }
        TBErrorRoutine("Unable to read record %ld of: %s\n", long(n), FileName);
        return 0;
    }

    // Nonzero when Data has been written as record n; 0 when the object is not open. Writing
    // just past the last record adds one; a record further on would leave a gap and is
    // reported like a missing record.
    int Write(std::int32_t n) {
        for (int attempt = 0; attempt < TB_TRANSFER_ATTEMPTS; ++attempt) {
            if (!OpenCloseFlag) return 0;
            if (n < 1 || n > Length() + 1) {
                TBErrorRoutine("Record %ld not found in: %s\n", long(n), FileName);
                return 0;
            }
            if (Seek(n) && fswrite(&Data, sizeof(T), 1, File) == 1 && pc::fflush(File) == 0)
                return 1;
            Open(FileName);
        }
        TBErrorRoutine("Unable to write record %ld of: %s\n", long(n), FileName);
        return 0;
    }

    // Whole records only: a short tail is not a record.
    std::int32_t Length() {
        if (!OpenCloseFlag) return 0;
        return TBFileLength(File) / std::int32_t(sizeof(T));
    }

    void Close() {
        if (!OpenCloseFlag) return;
        pc::fclose(File);
        File = nullptr;
        OpenCloseFlag = 0;
        TBRecordFileClosed(this);
    }

  private:
    bool Seek(std::int32_t n) {
        std::int32_t offset = std::int32_t(std::uint32_t(n - 1) * std::uint32_t(sizeof(T)));
        return pc::fseek(File, offset, SEEK_SET) == 0;
    }
};
