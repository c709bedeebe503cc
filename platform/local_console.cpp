#include "platform/local_console.h"

#include "platform/keyboard.h"
#include "platform/video.h"

#include <cstring>
#include <vector>

namespace pc {
namespace {

// How long the rest of a key sequence may take after its ESC before the ESC counts alone.
constexpr std::int64_t kEscapeWaitUs = 30000;
constexpr std::size_t kMostQueued = 4096;

} // namespace

LocalConsole::LocalConsole(Machine& m, VideoDevice& video) : m_(m), video_(video) {
    m_.attach(this);
}

LocalConsole::~LocalConsole() {
    m_.detach(this);
}

void LocalConsole::start() {
    if (started_) return;
    started_ = true;
    term_ = host::Terminal::open(m_.wiring().console, m_.wiring().com);
    if (term_ && !term_->start()) term_.reset();
    if (term_) renderer_ = host::ScreenRenderer(term_->utf8());
    flush();
}

int LocalConsole::wait_fd() const {
    return term_ ? term_->input_fd() : -1;
}

void LocalConsole::gather() {
    if (!term_) {
        top_up();
        return;
    }
    std::string bytes;
    if (!term_->read_available(bytes)) {
        term_.reset(); // hung up: from now on the PC runs headless
        return;
    }
    std::vector<std::uint16_t> keys;
    if (!bytes.empty()) decoder_.feed(bytes.data(), bytes.size(), keys);
    if (decoder_.pending()) {
        std::int64_t now = m_.clock().now_us();
        if (held_since_us_ < 0 || !bytes.empty())
            held_since_us_ = now;
        else if (now - held_since_us_ >= kEscapeWaitUs)
            decoder_.timeout(keys);
    }
    if (!decoder_.pending()) held_since_us_ = -1;
    for (std::uint16_t k : keys)
        if (queued_.size() < kMostQueued) queued_.push_back(k);
    top_up();
}

void LocalConsole::top_up() {
    while (keyboard_ && !queued_.empty() && keyboard_->push(queued_.front()))
        queued_.pop_front();
}

void LocalConsole::flush() {
    if (!term_ || !term_->started()) return;
    if (term_->take_resized()) renderer_.invalidate();
    std::string out;
    if (video_.display_enabled()) { // a blanked display shows its new contents when back on
        host::TextScreen s;
        std::memcpy(s.cells.data(), video_.page_cells(), s.cells.size());
        std::uint8_t page = *m_.at(0x40, 0x62) & 7;
        s.cursor_column = *m_.at(0x40, std::uint16_t(0x50 + page * 2));
        s.cursor_row = *m_.at(0x40, std::uint16_t(0x51 + page * 2));
        if (s.cursor_row >= host::TextScreen::kRows) s.cursor_row = host::TextScreen::kRows - 1;
        if (s.cursor_column >= host::TextScreen::kColumns)
            s.cursor_column = host::TextScreen::kColumns - 1;
        s.cursor_visible = (*m_.at(0x40, 0x61) & 0x20) == 0;
        s.blink_enabled = video_.blink_enabled();
        s.monochrome = video_.adapter() == Adapter::mono;
        out = renderer_.render(s);
    }
    for (; bells_ > 0; --bells_)
        out += '\a';
    if (!out.empty()) term_->write(out);
}

void LocalConsole::at_exit() {
    flush();
    if (term_) term_->restore();
}

} // namespace pc
