// The DOS console on the process's standard input and output: a terminal in key mode with
// its cursor, clears and colours as ANSI sequences (all of them from host/ansi.h), or files
// and pipes that get the bytes as they are.
//
// Where the state lives: the terminal's cursor as followed through the text written to it,
// whether colours were sent, and the input taken from standard input but not yet read (with
// the key decoder's part of a sequence) are this object's; the terminal's settings are
// host_console's.
#pragma once

#include "platform/console_back_end.h"
#include "platform/host/key_decoder.h"

#include <string>

namespace pc::host {

class StdioConsole : public ConsoleBackEnd {
  public:
    // `caller_on_stdin`: a COM port is wired to standard input, so its terminal settings
    // belong to that line and the console leaves them alone.
    // `caller_on_stdout`: the caller's line is standard output (its descriptor), so what the
    // program writes there is the sysop's and goes to standard error instead, unless that is
    // the caller's line too; -1 when it is not.
    StdioConsole(bool caller_on_stdin, int caller_on_stdout);

    bool output_is_terminal() const { return out_tty_; }
    bool input_is_terminal() const { return in_tty_; }
    // Standard error, where the sysop reads it (never on the caller's line).
    void write_error(const char* buf, std::size_t n);
    // The process ends: the terminal's own colours and settings again.
    void at_exit();

    void write(const char* buf, std::size_t n) override;
    void put_text(const TextWindow&, int, const char* buf, std::size_t n) override {
        write(buf, n);
    }
    void new_line(const TextWindow&, int) override { write("\n", 1); }
    void clear(const TextWindow& w, int attr) override;
    void clear_to_line_end(const TextWindow& w, int attr) override;
    void move_cursor(int column, int row) override;
    std::pair<int, int> cursor(const TextWindow&) const override { return {col_, row_}; }
    void set_attribute(int attr) override;
    void mode_set() override { col_ = row_ = 1; }

    bool reads_keys() const override { return in_tty_; }
    int next_byte() override;
    bool input_waiting() override;

  private:
    void emit(const std::string& s);
    void track(const char* buf, std::size_t n);
    void fill();
    void take_redirected(unsigned char b);

    const bool caller_on_stdout_, in_tty_, out_tty_, err_tty_, err_to_caller_, utf8_;
    int col_ = 1, row_ = 1; // the terminal's cursor, on the whole screen
    bool colours_sent_ = false;
    std::string pending_; // input taken from the host, not yet read
    std::size_t pos_ = 0;
    bool ended_ = false;
    bool last_cr_ = false;
    KeyDecoder decoder_;
};

} // namespace pc::host
