// One line of the points ledger callers.pts, as every program that reads or writes the ledger
// lays it out: the name in columns 1-40 (left-aligned, padded with blanks), then
// LastPostNumber (6), PtsAvailable (6), LastUploadNumber (8), LastDownloadNumber (8), CR LF.
// Here too the one reader of the file's lines and the one test of a whole line, which the
// doors and KELMOD share, so that they take the same lines for callers' lines.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct points {
    char Name[41];
    std::int32_t LastUploadNumber;
    std::int32_t LastDownloadNumber;
    std::int32_t LastPostNumber;
    std::int32_t PtsAvailable;
};

inline constexpr int LEDGER_LINE_BYTES = 70;   // on disk, CR LF included
inline constexpr int LEDGER_LINE_CHARS = 69;   // through a text stream: the CR LF is one "\n"
inline constexpr int LEDGER_NUMBER_BYTES = 30; // columns 41 to 70
inline constexpr int LEDGER_NAME_WIDTH = 40;

// Column ranges: each value leaves a blank before it, so the four numbers read back apart.
inline constexpr std::int32_t LEDGER_POST_MIN = -99999, LEDGER_POST_MAX = 999999;
inline constexpr std::int32_t LEDGER_POINTS_MIN = -9999, LEDGER_POINTS_MAX = 99999;
inline constexpr std::int32_t LEDGER_KBYTES_MIN = -999999, LEDGER_KBYTES_MAX = 9999999;

// A board counter wider than its column (a caller past 10 GB uploaded) is kept as its
// remainder after whole spans of the column; the settlement then counts what happened since
// modulo that span. So a wide counter settles once and then stays put.
inline constexpr std::int32_t LEDGER_POST_SPAN = 1000000;    // 0 to 999999 fit
inline constexpr std::int32_t LEDGER_KBYTES_SPAN = 10000000; // 0 to 9999999 fit
std::int32_t LedgerPostColumn(std::int32_t posts);
std::int32_t LedgerKbytesColumn(std::int32_t kbytes);
// What a counter grew by since `last` (as the ledger holds it). A counter that fits its
// column gives the plain difference (negative after a reset); a wider one, its growth within
// one span.
std::int32_t LedgerPostsSince(std::int32_t now, std::int32_t last);
std::int32_t LedgerKbytesSince(std::int32_t now, std::int32_t last);

// The bytes of one line as the file holds them, `n` of them up to and including its LF.
// True when it is a whole ledger line: 70 bytes ending in CR LF, no NUL, CR, LF or Ctrl-Z
// before them, and four numbers as LedgerLineParse reads them. The record then holds the
// name field with its blanks and the numbers.
bool LedgerLineWhole(const char* bytes, std::size_t n, points* rec);

// The text of one line as a text stream gives it: the name field and the numbers, 68
// characters, and "\n". True when it is a whole ledger line: the four numbers, each read as
// "%ld" reads one (blanks, an optional sign, digits, within 32 bits), and nothing but blanks
// after them. The record then holds the name field as it stands, blanks kept, and the numbers.
// Whether the line took its 70 bytes on disk (a CR LF, not a lone LF) is the reader's to check.
bool LedgerLineParse(const char* text, points* rec);

// The whole line ("%-40s%6ld%6ld%8ld%8ld\n") and the number part alone ("%6ld%6ld%8ld%8ld\n"),
// each with "\n" for its line end, to be written through a text stream. False, and nothing
// formatted, when the name is longer than its field or a number does not fit its column.
bool LedgerLineFormat(char (&text)[LEDGER_LINE_CHARS + 1], const points& rec);
bool LedgerNumbersFormat(char (&text)[LEDGER_NUMBER_BYTES], const points& rec);

// True when the first line of the file ends in a line feed alone: the whole ledger was saved
// by an editor that writes LF line ends, and no line in it can be read or rewritten in place.
// The stream's position is kept. The stream must be open in binary mode.
bool LedgerEndsLinesInLfAlone(pc::FILE* f);

// The one message for such a ledger, with the file's name: nothing is written to it until the
// sysop saves it again with CR LF line ends.
inline constexpr const char* LEDGER_LF_ALONE_MESSAGE =
    "%s has line ends of LF alone instead of CR LF; it is not changed until it is saved with "
    "CR LF line ends\n";

// ---- reading the file's lines -------------------------------------------------------------

// Reads a ledger's lines from a binary stream, from a given offset, in blocks of
// LEDGER_READ_BLOCK bytes. The text ends at the first Ctrl-Z (the DOS end-of-file mark), as it
// does for every text reader: lines after it are never given.
inline constexpr std::size_t LEDGER_READ_BLOCK = 32768;

struct LedgerLineReader {
    pc::FILE* f = nullptr;
    long base = 0; // the file offset of buf[0]
    std::vector<char> buf;
    std::size_t pos = 0, have = 0;
    bool eof = false;
    bool skipping = false; // passing over the rest of a line longer than a block
    int verdict = 1;       // LEDGER_READ_LINE while lines may follow, else the end's result
};

// One line as the reader gives it; `bytes` holds until the next read.
struct LedgerLineRead {
    long at;           // the offset of its first byte
    const char* bytes; // up to and including its LF when `ended`
    std::size_t n;
    bool ended; // false: the file's last bytes, or the first block of a longer line
    bool cut;   // a Ctrl-Z ends the text inside it: `bytes` is what stands before the mark
};

// Results of LedgerReadLine.
inline constexpr int LEDGER_READ_LINE = 1;
inline constexpr int LEDGER_READ_END = 0;    // the end of the file, or Ctrl-Z marks and no more
inline constexpr int LEDGER_READ_HIDDEN = 2; // text stands after a Ctrl-Z that ended the text
inline constexpr int LEDGER_READ_FAILED = -1;

// False when the stream cannot be moved to `from`.
bool LedgerReaderStart(LedgerLineReader* reader, pc::FILE* f, long from);
int LedgerReadLine(LedgerLineReader* reader, LedgerLineRead* line);

// The one test of a line read: a whole ledger line (LedgerLineWhole), its record then in *rec.
bool LedgerLineValid(const LedgerLineRead& line, points* rec);

// The whole line that begins at `start` of a binary stream (at the file's start or just after
// a line feed), its bytes in `bytes` and its record in *rec. False when it is not one.
bool LedgerLineAt(pc::FILE* f, long start, char (&bytes)[LEDGER_LINE_BYTES], points* rec);

// Writes n bytes of a binary stream over as many at `at`, so that the file holds either all of
// them or, put back, the `old` ones: a write cut short (a file size limit inside them, a full
// disk) puts the old bytes back. `check` reads the bytes back (the stream itself, or another
// binary stream on the file). True when the new bytes stand there.
bool LedgerWriteInPlace(pc::FILE* f, pc::FILE* check, long at, const char* now, const char* old,
                        std::size_t n);
