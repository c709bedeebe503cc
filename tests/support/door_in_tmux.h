// A door run as a separate process, seen from both ends: the caller at the master side of a
// pseudo-terminal wired as COM1, whose screen is played through pyte (a headless VT,
// tests/e2e/vt_screen.py), and the sysop's local console inside tmux, typed at with
// send-keys and read back with capture-pane. TmuxWindow alone serves any program the sysop
// runs at a terminal.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel::test {

// Drive C: of the door: a configuration file and node 1's drop file, spelt out here.
class DoorDrive {
  public:
    DoorDrive();
    ~DoorDrive();
    DoorDrive(const DoorDrive&) = delete;
    DoorDrive& operator=(const DoorDrive&) = delete;
    void write(const std::string& rel, const std::string& bytes) const;
    // TRIBBS.SYS: the caller Jane Q Caller on port 1 at 38400 bit/s with 45 minutes left,
    // with ANSI colour or without.
    void write_drop_file(bool ansi) const;
    const std::filesystem::path& root() const { return root_; }
    // The environment that wires the PC: drive C: here, COM1 as given, the rest unwired.
    std::string environment(const std::string& com1, bool fossil = true) const;

  private:
    std::filesystem::path root_;
};

// The caller at the master side of a pseudo-terminal: collects what the door sends.
class RemoteCaller {
  public:
    RemoteCaller();
    ~RemoteCaller();
    RemoteCaller(const RemoteCaller&) = delete;
    RemoteCaller& operator=(const RemoteCaller&) = delete;
    // The line's device, for the wiring; empty when no pseudo-terminal could be had.
    const std::string& path() const { return path_; }
    std::string received();
    // Waits (generously) until `text` has arrived at or after byte `from` of what came.
    bool saw(const std::string& text, std::size_t from = 0, int seconds = 20);
    void type(const std::string& keys);
    // Closes the caller's side: the door finds its carrier gone.
    void hang_up();

  private:
    void run();
    int master_ = -1;
    int slave_ = -1; // kept open so that the master reads nothing but the door's bytes
    std::string path_;
    std::mutex m_;
    std::string got_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A screen as pyte shows it: 25 rows of text (UTF-8) and of PC attributes.
struct VtScreen {
    std::vector<std::string> text, colours;
    // Attribute of the cell at row and column, from 1.
    int attribute(int row, int column) const;
    std::string row(int r) const { return text.at(std::size_t(r - 1)); }
    // Every row as vt_screen.py prints it: the text, a tab, the attributes, a newline.
    std::string whole() const;
};

// Plays `bytes` through the headless VT; `kind` is "cp437" (what a door sent its caller) or
// "capture" (what capture-pane -e printed). `dir` takes the scratch file.
VtScreen vt_screen(const std::string& kind, const std::string& bytes,
                   const std::filesystem::path& dir);

// The characters of a UTF-8 text, one string per screen column.
std::vector<std::string> columns_of(const std::string& text);

// The text that tests/e2e/test_door.cpp writes before it waits, on rows 1 to 5 with its
// colours, as `side` ("caller" or "local") shows it.
void expect_test_door_text(const VtScreen& s, const char* side);

// A tmux server of its own (UTF-8, no configuration) with one window, "door", in which a
// shell script runs. The waits are generous bounds that keep a broken run from hanging,
// never assertions on speed.
class TmuxWindow {
  public:
    // `name` starts the server's socket name; the process id and the run's number end it.
    explicit TmuxWindow(std::string name);
    ~TmuxWindow();
    TmuxWindow(const TmuxWindow&) = delete;
    TmuxWindow& operator=(const TmuxWindow&) = delete;
    static bool installed();
    // The tmux command line for `args`, on this server.
    std::string tmux(const std::string& args) const;
    // Writes `script` to `dir`/run.sh and runs it with sh in a window of the given size, on a
    // new server; false when tmux could not start it.
    bool start(const std::filesystem::path& dir, const std::string& script, int width = 80,
               int height = 25);
    void stop() const;
    // From now on every byte the window is sent is appended to `file`.
    void keep_raw(const std::filesystem::path& file) const;
    // What capture-pane -p prints with the further `flags` ("-e": with colours).
    std::string capture(const std::string& flags = "") const;
    std::string screen() const { return capture(); }
    std::string line(int row) const; // from 1
    bool wait_for(const std::function<bool()>& ok, int seconds = 20) const;
    bool shows(const std::string& text, int seconds = 20) const;
    // Keys by their tmux names ("F9 Enter"), or text typed as it stands.
    void keys(const std::string& names) const;
    void type(const std::string& text) const;
    void resize(int width, int height) const;
    // The window with its colours as pyte shows it; `dir` takes the scratch file.
    VtScreen coloured(const std::filesystem::path& dir, const std::string& flags = "-e -N") const;

  private:
    std::string name_, socket_;
    int runs_ = 0;
};

// A fixture with the door's drive and a tmux server of its own for the sysop's console.
class DoorInTmux : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string tmux(const std::string& args) const { return window_.tmux(args); }
    // Runs `program` with `arguments` in a window of the given size that stays open after
    // it ends. The window then shows "DOOR-EXIT <code>", and "TTY-RESTORED" when the
    // terminal's settings are as they were before the door.
    void start_door(const std::string& program, const std::string& environment,
                    const std::string& arguments, int width = 80, int height = 25);
    void stop_console() const { window_.stop(); }
    // Every byte the window has been sent since start_door, escape sequences and all.
    std::string raw() const;
    std::string screen() const { return window_.screen(); }
    std::string line(int row) const { return window_.line(row); }
    bool wait_for(const std::function<bool()>& ok, int seconds = 20) const {
        return window_.wait_for(ok, seconds);
    }
    bool shows(const std::string& text, int seconds = 20) const {
        return window_.shows(text, seconds);
    }
    void keys(const std::string& names) const { window_.keys(names); }
    void resize(int width, int height) const { window_.resize(width, height); }
    VtScreen local_screen() const { return window_.coloured(drive_.root()); }

    DoorDrive drive_;
    TmuxWindow window_{"kel-door"};
};

} // namespace kel::test
