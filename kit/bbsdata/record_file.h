// DATAFILE<T>: a board file of fixed-size records of type T, records numbered from 1, with
// one current record in Data. Every node holds the file open deny-none; a failed transfer is
// answered by re-opening the file and trying again, within the kit's retry budget.
#pragma once

#include "kit/bbsdata/share_io.h"

#include <cctype>
#include <cstdint>
#include <cstring>

template <class T> class DATAFILE {
  public:
    std::int16_t OpenCloseFlag = 0;
    pc::FILE* File = nullptr;
    char FileName[81] = {};
    T Data{};

    DATAFILE() = default;
    DATAFILE(const DATAFILE&) = delete;
    DATAFILE& operator=(const DATAFILE&) = delete;
    ~DATAFILE() { Close(); }

    void Open(const char* name) {
        if (OpenCloseFlag) Close();
        std::strncpy(FileName, name, sizeof FileName - 1);
        FileName[sizeof FileName - 1] = 0;
        for (char* p = FileName; *p; ++p)
            *p = char(std::toupper(static_cast<unsigned char>(*p)));
        File = fsopen(FileName, "r+b", pc::SH_DENYNO);
        if (!File && pc::_doserrno == 2) File = fsopen(FileName, "w+b", pc::SH_DENYNO);
        if (File) {
            OpenCloseFlag = 1;
            return;
        }
        TBErrorRoutine("Unable to open: %s", FileName);
    }

    // Nonzero when record n is in Data. A record the file does not hold is reported through
    // TBErrorRoutine at once; a transfer that keeps failing, after the retry budget.
    int Read(std::int32_t n) {
        for (int attempt = 0; attempt < TB_RETRY_ATTEMPTS; ++attempt) {
            if (!OpenCloseFlag) return 0;
            if (n < 1 || n > Length()) {
                TBErrorRoutine("Record %ld not found in: %s", long(n), FileName);
                return 0;
            }
            if (Seek(n) && fsread(&Data, sizeof(T), 1, File) == 1) return 1;
            Open(FileName);
        }
        TBErrorRoutine("Unable to read record %ld of: %s", long(n), FileName);
        return 0;
    }

    // Nonzero when Data has been written as record n; writing just past the last record adds
    // one.
    int Write(std::int32_t n) {
        for (int attempt = 0; attempt < TB_RETRY_ATTEMPTS; ++attempt) {
            if (!OpenCloseFlag) return 0;
            if (n < 1) {
                TBErrorRoutine("Record %ld not found in: %s", long(n), FileName);
                return 0;
            }
            if (Seek(n) && fswrite(&Data, sizeof(T), 1, File) == 1) {
                pc::fflush(File);
                return 1;
            }
            Open(FileName);
        }
        TBErrorRoutine("Unable to write record %ld of: %s", long(n), FileName);
        return 0;
    }

    std::int32_t Length() {
        if (!OpenCloseFlag) return 0;
        long here = pc::ftell(File);
        pc::fseek(File, 0, SEEK_END);
        long size = pc::ftell(File);
        pc::fseek(File, here, SEEK_SET);
        return std::int32_t(size) / std::int32_t(sizeof(T));
    }

    void Close() {
        if (!OpenCloseFlag) return;
        pc::fclose(File);
        File = nullptr;
        OpenCloseFlag = 0;
    }

  private:
    bool Seek(std::int32_t n) {
        std::int32_t offset = std::int32_t(std::uint32_t(n - 1) * std::uint32_t(sizeof(T)));
        return pc::fseek(File, offset, SEEK_SET) == 0;
    }
};
