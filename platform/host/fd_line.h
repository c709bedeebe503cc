// A caller's line on host descriptors that carry no modem-status lines: a pseudo-terminal,
// a socket, standard input and output, an inherited descriptor. The carrier is present
// until the peer hangs up; lowering DTR hangs up from our side. All of the line's state lives
// in the FdLine: the output buffer, how much of it is on its way (our count, the host's queue
// or the pace), the caller's XOFF and the bytes held while waiting it out, telnet's state and
// the saved terminal mode. Writes happen on the program's thread, at each flush: a descriptor
// that may block is asked with poll() whether it has room, one whose writes never block (a
// socket, a device we opened) is simply written to. While the wire takes nothing (full, or a
// terminal stopped by XOFF) wait_writable() sleeps in poll() on the descriptor, or on the
// input while we obey XOFF ourselves. No thread writes for it, as no line measured needs one:
// with comm_bench (1 MiB to a pseudo-terminal we opened) the FOSSIL driver's block writes reach
// 0.82 to 1.15 of the host's best writes on this thread and 0.91 to 1.32 with a writer thread,
// where 0.4 is enough; the UART path (about 50 MB/s), output_bench's processor time and
// idle_bench's door paused by XOFF (18 wake-ups a second) are the same either way.
#pragma once

#include "platform/host/telnet.h"
#include "platform/line.h"

#include <memory>
#include <termios.h>
#include <vector>

namespace pc::host {

class FdLine : public Line {
  public:
    struct Options {
        bool owns = false;   // we opened the descriptors: close them on hang-up
        bool telnet = false; // speak telnet to the peer (a socket)
        bool raw_tty = true; // a terminal is put into raw mode, and restored at exit
        // Enter as a plain telnet client sends it (CR LF or CR NUL) arrives as a lone CR.
        bool fold_enter = false;
        // On a pseudo-terminal, keep to the rate the program sets for the port.
        bool paced = true;
    };
    static constexpr std::size_t kTransmitBuffer = 65536;
    // Output goes to the host in writes of up to this size, the rest of the buffer taking more
    // meanwhile.
    static constexpr std::size_t kFlushPiece = 16384;
    // Where the host counts what it holds, at most this much output is on its way to the
    // caller at a time, queued here or held unread in the host's buffers, so a key the caller
    // presses stops a long display within about a screenful.
    static constexpr std::size_t kInFlight = 4096;

    FdLine(int in_fd, int out_fd, Options options);
    ~FdLine() override;

    void configure(const LineFormat& format) override;
    void set_flow_control(bool rts_cts, bool xon_xoff) override;
    void set_dtr(bool on) override;
    void set_rts(bool) override {}
    ModemStatus modem_status() override;

    bool can_transmit() override;
    void transmit(std::uint8_t byte) override;
    std::size_t receive(std::uint8_t* buf, std::size_t max) override;

    int wait_fd() const override { return hung_ ? -1 : in_; }
    void flush() override;
    // While the caller holds our output back with XOFF, only input can free it: the wait is
    // then for the caller's next bytes (kept for receive()), so an XON or a hang-up is seen.
    void wait_writable(int ms) override;
    void at_exit() override;

    bool hung_up() const { return hung_; }

  protected:
    // The peer has gone (end of file, an I/O error, a broken connection).
    virtual void lost();
    // Drop the connection from our side.
    void hang_up();
    void restore_tty();
    void drain(int ms); // flush, waiting up to `ms` for the peer to take everything
    bool is_tty() const { return tty_saved_; }
    int in_, out_;
    Options options_;
    bool hung_ = false;

  private:
    // Room past the transmit buffer for a doubled 0xFF and for telnet's answers.
    static constexpr std::size_t kSlack = 4096;
    // The buffer's used part: tx_[0] up to window_.put, of which the first `sent_` bytes have gone.
    std::size_t queued() const { return std::size_t(window_.put - tx_.get()); }
    std::size_t pending() const { return queued() - sent_; }
    std::size_t sent_ = 0;
    void empty_buffer() {
        window_.put = tx_.get();
        sent_ = 0;
    }
    void move_unsent_to_front();
    // Where the queued output reaches the next piece to hand to the host.
    std::size_t flush_at_ = kFlushPiece;
    // Where the queued output reaches the most that may be on its way to the caller.
    std::size_t limit_ = kInFlight;
    // Our output the host holds, not yet read by the caller, as last looked at; only where
    // the host counts it (a socket, a serial terminal). A pseudo-terminal counts nothing.
    bool host_counts_ = false;
    std::size_t in_host_ = 0;
    void look_at_host_queue();
    // A pseudo-terminal's reader (a terminal program, sshd, telnetd) takes everything at once
    // and passes it on out of our sight, so there the caller is taken to read at the rate the
    // program set for the port, as a modem would carry it: what the host took is counted as on
    // its way until that rate has carried it. 0: not paced (not a pseudo-terminal, the rate
    // not set yet, or paced off in the wiring).
    bool pty_ = false;
    double pace_bytes_per_us_ = 0;
    double paced_on_way_ = 0;
    long long paced_at_us_ = 0;
    void took(std::size_t n); // the host took `n` more bytes of ours
    bool bounded() const { return host_counts_ || pace_bytes_per_us_ > 0; }
    // While the host holds a bound's worth, room is looked for again after this long,
    // growing while the caller takes nothing: the host gives no word when the caller reads.
    int room_wait_ms_ = 0;
    // Appends `n` bytes of our own (telnet's), flushing first when they do not fit; dropped
    // when the peer takes nothing.
    void queue(const std::uint8_t* bytes, std::size_t n);
    // Opens send()'s window onto the free buffer, or closes it when bytes need more care.
    void reopen_window();
    // Reads and filters what the caller sent (telnet commands, XON/XOFF) into `buf`.
    std::size_t take(std::uint8_t* buf, std::size_t max);
    void wait_for_resume(int ms);
    bool closed_ = false;
    std::unique_ptr<std::uint8_t[]> tx_; // queued output
    bool socket_ = false;
    bool writes_never_block_ = false; // a write returns at once when the host has no room
    bool soft_xon_ = false;           // obey XON/XOFF ourselves (not a terminal)
    bool paused_ = false;             // an XOFF came
    bool tty_saved_ = false;
    termios saved_{};
    Telnet telnet_;
    std::vector<std::uint8_t> reply_;
    // Bytes read while waiting out an XOFF, not yet handed on.
    static constexpr std::size_t kHeldMax = 65536;
    std::vector<std::uint8_t> held_;
    std::size_t held_from_ = 0;
    bool after_cr_ = false; // the last byte handed on was a CR (for fold_enter)
    // Takes in what the host already has for us, without XON and XOFF: they came before flow
    // control was on, and are never data.
    void hold_without_flow_bytes();
};

// An inherited descriptor `fd`; with `telnet` the peer is a telnet client, else Enter sent as
// CR LF or CR NUL arrives as a lone CR. `paced`: as Options::paced.
std::unique_ptr<Line> open_fd_line(int fd, bool telnet, bool paced = true);

} // namespace pc::host
