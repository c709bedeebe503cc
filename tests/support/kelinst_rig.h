// Kelinst run in a forked child on a scratch board: keys handed over one at a time as the
// program waits for them, and a picture of video memory kept as each key is pressed.
#pragma once

#include "installer/kelinst.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/local_console.h"
#include "platform/local_screen.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace kel::test::kelinst_rig {

constexpr std::uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kDown = 0x5000, kEnd = 0x4F00, kF1 = 0x3B00;
constexpr std::size_t kShot = 4000;

// Typed text and keys, in order: each character of a text is one key, "\r" is Enter.
struct Keys {
    std::vector<std::uint16_t> words;
    Keys& operator()(const std::string& text) {
        for (char c : text)
            words.push_back(c == '\r' ? kEnter : std::uint8_t(c));
        return *this;
    }
    Keys& operator()(std::initializer_list<std::uint16_t> keys) {
        words.insert(words.end(), keys);
        return *this;
    }
    Keys& operator()(const Keys& more) {
        words.insert(words.end(), more.words.begin(), more.words.end());
        return *this;
    }
};

inline std::string video_memory() {
    std::string s;
    for (std::size_t i = 0; i < kShot; ++i)
        s += char(pc::peekb(0xB800, std::uint16_t(i)));
    return s;
}

// Hands the script over one key at a time, each only once the program waits for it, and
// keeps a picture of the screen as it was when the key was pressed. Once the script is done
// the keyboard is gone.
struct ScriptedKeys : pc::KeySource {
    ScriptedKeys(std::vector<std::uint16_t> keys, std::string shots_file)
        : script(keys.begin(), keys.end()), shots(shots_file, std::ios::binary) {}
    int wait_fd() const override { return -1; }
    bool take(std::vector<std::uint16_t>& keys, std::int64_t now_us) override {
        if (last_us < 0) last_us = now_us; // the clock moves on only while the program waits
        bool buffer_empty = pc::peek(0x40, 0x1A) == pc::peek(0x40, 0x1C);
        if (!buffer_empty || now_us == last_us) return true;
        if (script.empty()) return false;
        last_us = now_us;
        shots << video_memory() << std::flush;
        keys.push_back(script.front());
        script.pop_front();
        return true;
    }
    std::int64_t deadline_us() const override { return -1; }
    std::deque<std::uint16_t> script;
    std::ofstream shots;
    std::int64_t last_us = -1;
};

// Keeps every picture the console shows that differs from the one before, so that a message
// shown and cleared between two keys can still be found.
struct FrameLog : pc::Display {
    explicit FrameLog(std::string frames_file) : frames(frames_file, std::ios::binary) {}
    void show(const pc::TextScreen& screen) override {
        std::string cells(screen.cells.begin(), screen.cells.end());
        if (cells == last) return;
        last = cells;
        frames << cells << std::flush;
    }
    void bell() override {}
    void restore() override {}
    std::ofstream frames;
    std::string last;
};

// One screen picture: cells by row and column from 0, as the installer's windows count.
struct Shot {
    std::string cells;
    std::uint8_t ch(int row, int col) const { return std::uint8_t(cells[(row * 80 + col) * 2]); }
    std::uint8_t attr(int row, int col) const {
        return std::uint8_t(cells[(row * 80 + col) * 2 + 1]);
    }
    std::string text(int row, int col, int n) const {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += char(ch(row, col + i));
        return t;
    }
    bool shows(const std::string& s) const {
        for (int row = 0; row < 25; ++row)
            if (text(row, 0, 80).find(s) != std::string::npos) return true;
        return false;
    }
};

struct Outcome {
    int exit_code = -1;
    int signal = 0; // the signal that ended the run, if one did
    std::vector<Shot> shots;
    std::vector<Shot> frames; // every picture the console showed
    std::string cwd;          // where the program left the process, when it returned
    const Shot* first_showing(const std::string& text) const {
        for (const Shot& shot : shots)
            if (shot.shows(text)) return &shot;
        return nullptr;
    }
    // Whether `text` was on the screen at any moment the console showed it.
    bool ever_showed(const std::string& text) const {
        for (const Shot& frame : frames)
            if (frame.shows(text)) return true;
        return false;
    }
    // The last picture that shows `text`.
    const Shot* last_showing(const std::string& text) const {
        for (auto it = shots.rbegin(); it != shots.rend(); ++it)
            if (it->shows(text)) return &*it;
        return nullptr;
    }
};

// Runs the installer from `start` (C:\KELVANE) on `dir` with `keys`; a run still going after
// `limit_s` seconds is ended by SIGALRM, which the outcome's signal shows.
// `in_child`, when given, runs in the child just before the installer (a fault to inject);
// without `record` no pictures are kept, so that the rig writes no file of its own.
inline Outcome run_kelinst(const ScratchDir& dir, const Keys& keys, unsigned limit_s = 120,
                           const std::string& start = "C:\\KELVANE",
                           const std::function<void()>& in_child = nullptr, bool record = true) {
    Outcome r;
    std::string shots_file = record ? dir.host("shots").string() : "/dev/null";
    std::string cwd_file = record ? dir.host("cwd").string() : "/dev/null";
    std::string frames_file = record ? dir.host("frames").string() : "/dev/null";
    std::vector<std::uint16_t> words = keys.words;
    ChildResult child = run_with_input("", [&] {
        ::alarm(limit_s);
        dir.boot();
        pc::setdisk(2);
        pc::chdir(start.c_str());
        pc::local_console().connect(std::make_unique<FrameLog>(frames_file),
                                    std::make_unique<ScriptedKeys>(words, shots_file));
        if (in_child) in_child();
        int code = kelinst_main(0, nullptr);
        char here[80] = "";
        pc::getcwd(here, sizeof here);
        std::ofstream(cwd_file) << here;
        return code;
    });
    r.exit_code = child.exit_code;
    r.signal = child.signal;
    if (!record) return r;
    std::string all = dir.read("shots");
    for (std::size_t at = 0; at + kShot <= all.size(); at += kShot)
        r.shots.push_back({all.substr(at, kShot)});
    all = dir.read("frames");
    for (std::size_t at = 0; at + kShot <= all.size(); at += kShot)
        r.frames.push_back({all.substr(at, kShot)});
    r.cwd = dir.read("cwd");
    return r;
}

} // namespace kel::test::kelinst_rig
