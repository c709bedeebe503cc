/*
 * Joins the emulated text screen and keyboard to a display and a key source on the host. Keys go
 * from the key source through gather() into queued_, and top_up() passes them on in order as the
 * keyboard accepts them. The other way, frame() copies video memory and the cursor state, and
 * flush() or its paced form flush_running() shows the copy. Nothing is drawn before start() has
 * run, and a hang-up drops both ends but leaves the queued keys.
 */
#include "platform/local_console.h"

#include "platform/bios_data_area.h"
#include "platform/console_device.h"
#include "platform/host/host_console.h"
#include "platform/host/spawn.h"
#include "platform/host/terminal.h"
#include "platform/keyboard.h"
#include "platform/video.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace pc {
namespace {

constexpr std::size_t kMostQueued = 4096;
constexpr std::size_t kMostKept = 4096; // bytes of standard output written again at exit

} // namespace

LocalConsole::LocalConsole(Machine& m, VideoDevice& video) : m_(m), video_(video) {
    m_.attach(this);
}

LocalConsole::~LocalConsole() {
    m_.detach(this);
}

void LocalConsole::set_keyboard(Keyboard* keyboard) {
    keyboard_ = keyboard;
    if (keyboard_) keyboard_->set_type_ahead(this);
}

void LocalConsole::connect(std::unique_ptr<Display> display, std::unique_ptr<KeySource> keys) {
    display_ = std::move(display);
    keys_ = std::move(keys);
    connected_ = true;
    local_screen_changed(m_);
}

void LocalConsole::start() {
    if (started_) return;
    // Set before the terminal is opened, so a failed attempt is not repeated and the console stays
    // headless.
    started_ = true;
    if (!connected_) {
        auto term = host::Terminal::open(m_.wiring().console, m_.wiring().com);
        if (term && term->start()) {
            std::shared_ptr<host::Terminal> shared = std::move(term);
            display_ = std::make_unique<host::TerminalDisplay>(shared);
            keys_ = std::make_unique<host::TerminalKeys>(shared);
            terminal_ = shared;
        }
    }
    local_screen_changed(m_);
    flush();
}

int LocalConsole::wait_fd() const {
    return keys_ ? keys_->wait_fd() : -1;
}

std::int64_t LocalConsole::wake_at_us() const {
    return keys_ ? keys_->deadline_us() : -1;
}

void LocalConsole::gather() {
    if (keys_) {
        std::vector<std::uint16_t> keys;
        if (!keys_->take(keys, m_.clock().now_us())) {
            // The terminal hung up: from now on the PC runs headless.
            keys_.reset();
            display_.reset();
            terminal_.reset();
            local_screen_changed(m_);
        }
        // Also runs after a hang-up, so keys delivered by that last take() are kept. Once the
        // queue is full, the newest keys are dropped.
        for (std::uint16_t k : keys)
            if (queued_.size() < kMostQueued) queued_.push_back(k);
        if (!keys.empty()) m_.note_input_taken();
    }
    top_up();
}

void LocalConsole::top_up() {
    // A refused key stays at the front, which keeps the typing order.
    while (keyboard_ && !queued_.empty() && keyboard_->push(queued_.front()))
        queued_.pop_front();
}

int LocalConsole::run_shell() {
    if (!terminal_ || !display_) { // headless, or the terminal has hung up
        errno = ENOENT;
        return -1;
    }
    flush(); // the sysop sees the screen the door left for the interpreter
    int result = host::run_on_terminal(*terminal_, host::command_interpreter());
    // The redraw may change errno, and the caller needs the value that belongs to the result.
    int saved_errno = errno;
    flush();
    errno = saved_errno;
    return result;
}

TextScreen LocalConsole::frame() {
    TextScreen s;
    std::memcpy(s.cells.data(), video_.page_cells(), s.cells.size());
    std::uint8_t page = *m_.at(bda::segment, bda::video_page) & 7;
    s.cursor_column = *m_.at(bda::segment, bda::cursor_of(page));
    s.cursor_row = *m_.at(bda::segment, std::uint16_t(bda::cursor_of(page) + 1));
    s.cursor_visible = (*m_.at(bda::segment, bda::cursor_start_line) & 0x20) == 0;
    s.blink_enabled = video_.blink_enabled();
    s.monochrome = video_.adapter() == Adapter::mono;
    return s;
}

void LocalConsole::flush_running() {
    // With an interval of 16000 and a frame shown at 50000, a call at 60000 returns and one at
    // 66000 draws. The initial -1 lets the first frame through at once.
    if (display_ && started_ && shown_at_us_ >= 0 &&
        m_.clock().now_us() - shown_at_us_ < display_->frame_interval_us())
        return; // the next service point or wait draws it
    flush();
}

void LocalConsole::flush() {
    if (!display_ || !started_) {
        // Bells with nowhere to ring are forgotten, so they do not all sound when a display
        // appears.
        bells_ = 0;
        return;
    }
    shown_at_us_ = m_.clock().now_us();
    // A blanked display shows its new contents when it is back on.
    if (video_.display_enabled()) display_->show(frame());
    for (; bells_ > 0; --bells_)
        display_->bell();
}

void LocalConsole::keep_output(const char* buf, std::size_t n) {
    kept_.append(buf, n);
    if (kept_.size() <= kMostKept) return;
    // Whole lines: from the first line end past what must go.
    std::size_t cut = kept_.find('\n', kept_.size() - kMostKept);
    // With 5000 bytes kept, the search starts at 904; a line end at 950 removes 951 bytes and
    // leaves 4049. With no line end there, everything goes.
    kept_.erase(0, cut == std::string::npos ? kept_.size() : cut + 1);
}

void LocalConsole::at_exit() {
    flush();
    // The kept text must follow restore(), or it would land on the screen that is about to go.
    if (display_) display_->restore();
    if (!terminal_ || terminal_->hung_up() || kept_.empty()) return;
    std::string text;
    for (char c : host::terminal_text(kept_.data(), kept_.size(), terminal_->utf8())) {
        if (c == '\n') text += '\r';
        text += c;
    }
    kept_.clear();
    terminal_->write(text);
}

} // namespace pc
