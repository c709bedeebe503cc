/*
 * Builds DOS paths, tests and measures files, and tidies NUL-terminated text in the caller's own
 * buffer, with no state kept between calls.
 */
#include "kit/bbsdata/text_helpers.h"

#include <cstring>

char* TBMakePathName(char* buffer, const char* directory, const char* name) {
    std::size_t length = std::strlen(directory);
    std::memmove(buffer, directory, length);
    // An empty directory gets a backslash too, so "" and "A.DAT" give "\A.DAT".
    if (length == 0 || directory[length - 1] != '\\') buffer[length++] = '\\';
    std::strcpy(buffer + length, name);
    return buffer;
}

std::int16_t TBFileExist(const char* path) {
    return pc::access(path, 0) == 0 ? 1 : 0;
}

std::int32_t TBFileLength(pc::FILE* f) {
    long here = pc::ftell(f);
    pc::fseek(f, 0, SEEK_END);
    long length = pc::ftell(f);
    // Puts the stream back where the caller had it.
    pc::fseek(f, here, SEEK_SET);
    return std::int32_t(length);
}

char* TBStripNewline(char* text) {
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') text[length - 1] = 0;
    return text;
}

char* TBStripSpaces(char* text) {
    std::size_t length = std::strlen(text);
    // Trailing spaces go first, so a text of spaces alone is already empty when the leading ones
    // are counted.
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = 0;
    std::size_t lead = 0;
    while (text[lead] == ' ')
        ++lead;
    // The extra byte is the NUL: "  ab" moves 3 bytes.
    if (lead > 0) std::memmove(text, text + lead, length - lead + 1);
    return text;
}

char* TBInitialCaps(char* text) {
    bool word_start = true;
    for (char* p = text; *p; ++p) {
        if (*p == ' ') {
            word_start = true;
            continue;
        }
        if (word_start && *p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
        if (!word_start && *p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
        word_start = false;
    }
    return text;
}
