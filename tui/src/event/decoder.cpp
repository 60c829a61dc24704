#include "tui/src/event/decoder.hpp"

#include <algorithm>
#include <charconv>

#include "core/json/utf8.hpp"
#include "tui/src/text.hpp"

namespace tui::event::decoder {

namespace {

constexpr std::string_view paste_start = "\033[200~";
constexpr std::string_view paste_end = "\033[201~";

unsigned char byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

Scan key(Key key, std::size_t length) {
    return Decoded{key, length};
}

std::optional<std::uint32_t> number(std::string_view text) {
    std::uint32_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint16_t cap16(std::uint32_t n) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(n, 65535));
}

// One UTF-8 character at the start of `bytes` (its first byte is 0x20 or above).
Scan character(std::string_view bytes) {
    unsigned char lead = byte_at(bytes, 0);
    if (lead < 0x80) return key(Key::of(lead), 1);
    std::size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
    if (need == 0) return Skip{1};
    // The allowed range of the second byte excludes overlong forms, surrogates and values
    // above U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::size_t have = std::min(need, bytes.size());
    for (std::size_t i = 1; i < have; ++i) {
        unsigned char b = byte_at(bytes, i);
        bool ok = i == 1 ? b >= low && b <= high : (b & 0xC0) == 0x80;
        if (!ok) return Skip{1};
    }
    if (have < need) return Incomplete{};
    char32_t c = lead & (0xFF >> (need + 1));
    for (std::size_t i = 1; i < need; ++i)
        c = c << 6 | (byte_at(bytes, i) & 0x3F);
    return key(Key::of(c), need);
}

// `count` ESC bytes before a scan of the bytes after them, as if each were read before the next:
// keys gain alt; other events leave the first ESC alone as Esc (alt when more ESCs came between).
Scan after_escapes(Scan inner, std::size_t count) {
    if (count == 0) return inner;
    if (auto* decoded = std::get_if<Decoded>(&inner)) {
        if (auto* k = std::get_if<Key>(&decoded->event))
            return key(k->with_alt(), decoded->length + count);
    } else if (auto* skip = std::get_if<Skip>(&inner)) {
        return Skip{skip->length + count};
    } else if (std::holds_alternative<Incomplete>(inner)) {
        return inner;
    }
    return count == 1 ? key(Key::of(KeyCode::Esc), 1)
                      : key(Key::of(KeyCode::Esc).with_alt(), count);
}

bool string_introducer(char c) {
    return c == 'P' || c == ']' || c == '_' || c == '^' || c == 'X';
}

Scan ss3(std::string_view bytes) {
    std::size_t i = 2;
    while (i < bytes.size() && i < 5 && bytes[i] >= '0' && bytes[i] <= '9')
        ++i;
    if (i == bytes.size()) return Incomplete{};
    if (i == 5) return Skip{4};  // a third digit
    auto modifiers = number(bytes.substr(2, i - 2)).value_or(0);
    unsigned char final = byte_at(bytes, i);
    if (final < 0x40 || final > 0x7E) return Skip{i};
    std::size_t length = i + 1;
    auto special = [&](KeyCode code) {
        return key(with_modifiers(Key::of(code), modifiers), length);
    };
    auto text = [&](char32_t c) { return key(with_modifiers(Key::of(c), modifiers), length); };
    switch (final) {
        case 'A':
            return special(KeyCode::Up);
        case 'B':
            return special(KeyCode::Down);
        case 'C':
            return special(KeyCode::Right);
        case 'D':
            return special(KeyCode::Left);
        case 'F':
            return special(KeyCode::End);
        case 'H':
            return special(KeyCode::Home);
        case 'M':
            return special(KeyCode::Enter);
        case 'X':
            return text('=');
    }
    constexpr std::string_view keypad = "*+,-./";
    if (final >= 'j' && final <= 'o') return text(keypad[final - 'j']);
    if (final >= 'p' && final <= 'y') return text(U'0' + (final - 'p'));
    return Skip{length};
}

Scan csi(std::string_view bytes) {
    std::size_t i = 2;
    for (;; ++i) {
        if (i == bytes.size()) return Incomplete{};
        unsigned char b = byte_at(bytes, i);
        if (b >= 0x20 && b <= 0x3F) {
            if (i - 2 == sequence_limit) return Drop{i + 1, Drop::Until::FinalByte};
            continue;
        }
        if (b >= 0x40 && b <= 0x7E) break;
        return Skip{i};
    }
    std::size_t length = i + 1;
    char final = bytes[i];
    std::string_view parameters = bytes.substr(2, i - 2);
    if (final == 'u' && parameters.starts_with('?')) {
        auto flags = parameters.substr(1);
        if (flags.starts_with('+')) flags.remove_prefix(1);
        auto value = number(flags);
        if (value && *value % 2 == 1) return KittyKeyboard{length};
        return Skip{length};
    }
    std::vector<std::optional<std::uint32_t>> params;
    for (std::size_t start = 0;;) {
        auto semicolon = parameters.find(';', start);
        params.push_back(number(parameters.substr(start, semicolon - start)));
        if (semicolon == std::string_view::npos) break;
        start = semicolon + 1;
    }
    std::uint32_t modifiers = params.size() > 1 ? params[1].value_or(0) : 0;
    auto special = [&](KeyCode code) {
        return key(with_modifiers(Key::of(code), modifiers), length);
    };
    switch (final) {
        case 'A':
            return special(KeyCode::Up);
        case 'B':
            return special(KeyCode::Down);
        case 'C':
            return special(KeyCode::Right);
        case 'D':
            return special(KeyCode::Left);
        case 'F':
            return special(KeyCode::End);
        case 'H':
            return special(KeyCode::Home);
        case 'Z':
            return key(Key::of(KeyCode::Tab).with_shift(), length);
        case 'R':
            if (params.size() != 2 || !params[0] || !params[1]) return Skip{length};
            return Decoded{Cursor{cap16(*params[0]), cap16(*params[1])}, length};
        case 't':  // the text area's size: 8 ; rows ; columns
            if (params.size() != 3 || params[0] != 8u || !params[1] || !params[2])
                return Skip{length};
            return Decoded{ScreenSize{cap16(*params[2]), cap16(*params[1])}, length};
        case 'n':  // "ready" or "malfunction": either way, all before the request was read
            if (params.size() == 1 && (params[0] == 0u || params[0] == 3u))
                return Decoded{Status{}, length};
            return Skip{length};
        case 'u': {
            if (!params[0]) return Skip{length};
            if (auto k = text_key(*params[0], modifiers)) return key(*k, length);
            return Skip{length};
        }
        case '~': {
            if (params.size() == 3 && params[0] == 27u && params[1] && params[2]) {
                if (auto k = text_key(*params[2], *params[1])) return key(*k, length);
                return Skip{length};
            }
            if (!params[0]) return Skip{length};
            switch (*params[0]) {
                case 1:
                case 7:
                    return special(KeyCode::Home);
                case 3:
                    return special(KeyCode::Delete);
                case 4:
                case 8:
                    return special(KeyCode::End);
                case 5:
                    return special(KeyCode::PageUp);
                case 6:
                    return special(KeyCode::PageDown);
            }
            return Skip{length};
        }
    }
    return Skip{length};
}

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::size_t boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    for (int back = 0; back < 3 && cut > 0 && (byte_at(text, cut) & 0xC0) == 0x80; ++back)
        --cut;
    return (byte_at(text, cut) & 0xC0) == 0x80 ? limit : cut;
}

// The text of a key taken as pasted: a character, a line break or a tab; none for other keys.
std::string pasted_text(Key k) {
    std::string text;
    bool plain = !k.ctrl && !k.alt && !k.super;
    if (k.code == KeyCode::Char && plain)
        tui::text::append(text, k.character);
    else if (k.code == KeyCode::Enter || (k.code == KeyCode::Char && k.ctrl && k.character == 'j'))
        text = "\r";
    else if (k.code == KeyCode::Tab && plain && !k.shift)
        text = "\t";
    return text;
}

// Whether a key in the read of a paste's end keeps its meaning though it was most likely pasted
// too: Ctrl+C and Esc, which only stop or clear.
bool stops(Key k) {
    return k.code == KeyCode::Esc || (k.code == KeyCode::Char && k.ctrl && k.character == U'c');
}

// How many bytes at the end of `text` may be the start of a paste marker or of a UTF-8
// character, and so wait for the next read.
std::size_t unfinished(std::string_view text) {
    for (std::size_t part = std::min(text.size(), paste_end.size() - 1); part > 0; --part)
        if (text.ends_with(paste_end.substr(0, part)) ||
            text.ends_with(paste_start.substr(0, part)))
            return part;
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
        unsigned char b = byte_at(text, text.size() - back);
        if ((b & 0xC0) == 0x80) continue;
        std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

}  // namespace

std::optional<Key> text_key(std::uint32_t number, std::uint32_t modifiers) {
    auto with = [&](Key k) { return with_modifiers(k, modifiers); };
    switch (number) {
        case 8:
        case 127:
            return with(Key::of(KeyCode::Backspace));
        case 9:
            return with(Key::of(KeyCode::Tab));
        case 13:
            return with(Key::of(KeyCode::Enter));
        case 27:
            return with(Key::of(KeyCode::Esc));
    }
    if (number >= 57399 && number <= 57408) return with(Key::of(U'0' + (number - 57399)));
    if (number >= 57409 && number <= 57426) {
        static const std::optional<Key> keypad[] = {
            Key::of(U'.'),
            Key::of(U'/'),
            Key::of(U'*'),
            Key::of(U'-'),
            Key::of(U'+'),
            Key::of(KeyCode::Enter),
            Key::of(U'='),
            Key::of(U','),
            Key::of(KeyCode::Left),
            Key::of(KeyCode::Right),
            Key::of(KeyCode::Up),
            Key::of(KeyCode::Down),
            Key::of(KeyCode::PageUp),
            Key::of(KeyCode::PageDown),
            Key::of(KeyCode::Home),
            Key::of(KeyCode::End),
            std::nullopt,
            Key::of(KeyCode::Delete),
        };
        auto k = keypad[number - 57409];
        if (!k) return std::nullopt;
        return with(*k);
    }
    if (number >= 57344 && number <= 63743) return std::nullopt;
    bool scalar = number <= 0x10FFFF && !(number >= 0xD800 && number <= 0xDFFF);
    if (number < 32 || (number >= 128 && number <= 159) || !scalar) return std::nullopt;
    Key k = with(Key::of(static_cast<char32_t>(number)));
    if (k.ctrl && k.character >= U'A' && k.character <= U'Z') k.character += U'a' - U'A';
    return k;
}

Scan token(std::string_view bytes) {
    unsigned char b = byte_at(bytes, 0);
    if (b == 0x00 || (b >= 0x1C && b <= 0x1E)) return Skip{1};
    if (b == 0x08 || b == 0x7F) return key(Key::of(KeyCode::Backspace), 1);
    if (b == 0x09) return key(Key::of(KeyCode::Tab), 1);
    if (b == 0x0D) return key(Key::of(KeyCode::Enter), 1);
    if (b == 0x1B) return escape(bytes);
    if (b == 0x1F) return key(Key::of(U'_').with_ctrl(), 1);
    if (b < 0x20) return key(Key::of(char32_t(b + 0x60)).with_ctrl(), 1);
    return character(bytes);
}

namespace {

// The scan of `bytes`, which start with ESC, of which the first `escapes` are known to be ESC.
Scan escape_run(std::string_view bytes, std::size_t escapes) {
    while (escapes < bytes.size() && bytes[escapes] == '\033')
        ++escapes;
    // Each ESC but the last stands before the scan of what follows it; one loop instead of a call
    // per ESC, as a run of them may be as long as the input.
    std::size_t last = escapes - 1;
    if (last > 0 && bytes.substr(last).starts_with(paste_start))
        return after_escapes(key(Key::of(KeyCode::Esc), 1), last - 1);
    auto single = bytes.substr(last);
    if (single.size() == 1) return Incomplete{};
    if (single[1] == 'O') return after_escapes(ss3(single), last);
    if (single[1] == '[') return after_escapes(csi(single), last);
    if (string_introducer(single[1]) && single.size() == 2) return Incomplete{};
    if (string_introducer(single[1])) return after_escapes(Drop{2, Drop::Until::StringEnd}, last);
    return after_escapes(token(single.substr(1)), escapes);
}

}  // namespace

Scan escape(std::string_view bytes) {
    return escape_run(bytes, 0);
}

std::size_t Decoder::drop(std::string_view rest) {
    auto end = [&](std::size_t length) {
        dropping_ = Dropping::Nothing;
        return length;
    };
    switch (dropping_) {
        case Dropping::String: {
            // ST (ESC "\\") or BEL ends a string; CAN and SUB cancel it; any other ESC ends it
            // and starts what comes next.
            auto at = rest.find_first_of(std::string_view("\a\x18\x1a\x1b", 4));
            if (at == std::string_view::npos) return rest.size();
            if (rest[at] != '\033') return end(at + 1);
            if (at + 1 == rest.size()) return at;  // the ESC waits for the byte after it
            return end(rest[at + 1] == '\\' ? at + 2 : at);
        }
        case Dropping::Sequence: {
            std::size_t at = 0;
            while (at < rest.size() && byte_at(rest, at) >= 0x20 && byte_at(rest, at) <= 0x3F)
                ++at;
            if (at == rest.size()) return at;
            return end(byte_at(rest, at) <= 0x7E && byte_at(rest, at) >= 0x40 ? at + 1 : at);
        }
        case Dropping::Paste: {
            auto at = rest.find(paste_end);
            // The last bytes may be the start of the end marker.
            if (at == std::string_view::npos)
                return rest.size() - std::min(rest.size(), paste_end.size() - 1);
            return end(at + paste_end.size());
        }
        case Dropping::Nothing:
            break;
    }
    return 0;
}

std::vector<Event> Decoder::feed(std::string_view bytes) {
    std::vector<Event> events;
    if (continuing_) {
        auto went = go_on(bytes, events);
        if (went == Continued::Open) return events;
        escapes_ = std::min(buffer_.find_first_not_of('\033'), buffer_.size());
        decode(events, went == Continued::AfterEnd);
        return events;
    }
    std::size_t kept = buffer_.size();
    buffer_.append(bytes);
    if (escapes_ == kept) escapes_ += std::min(bytes.find_first_not_of('\033'), bytes.size());
    decode(events, false);
    return events;
}

void Decoder::decode(std::vector<Event>& events, bool after_paste) {
    // Keys that come in the same read right after a paste's end marker were most likely pasted
    // too (a clipboard may hold the marker): they are text, never a submit or a choice. Ctrl+C
    // and Esc keep their meaning there, once a read, so that a paste can still be stopped.
    bool stopped = false;
    bool trailing = false;  // whether the last event is the paste that gathers their text
    auto follow = [&](Key k) {
        if (stops(k) && !stopped) {
            stopped = true;
            events.push_back(k);
            trailing = false;
            return;
        }
        auto typed = pasted_text(k);
        if (typed.empty()) return;
        if (!trailing) events.push_back(Paste{});
        trailing = true;
        std::get<Paste>(events.back()).text += typed;
    };
    std::string_view rest = buffer_;
    while (!rest.empty()) {
        if (dropping_ != Dropping::Nothing) {
            bool pasting = dropping_ == Dropping::Paste;
            auto dropped = drop(rest);
            rest.remove_prefix(dropped);
            if (dropping_ != Dropping::Nothing) break;
            after_paste = after_paste || pasting;
            continue;
        }
        if (rest.starts_with(paste_start)) {
            auto body = rest.substr(paste_start.size());
            auto end = body.find(paste_end, paste_scan_);
            if (end != std::string_view::npos && end <= paste_limit) {
                events.push_back(Paste{core::json::utf8::lossy(body.substr(0, end))});
                rest.remove_prefix(paste_start.size() + end + paste_end.size());
                paste_scan_ = 0;
                after_paste = true;
                trailing = false;
                continue;
            }
            if (body.size() < paste_limit) {
                paste_scan_ =
                    body.size() >= paste_end.size() - 1 ? body.size() - (paste_end.size() - 1) : 0;
                break;
            }
            // Too long to wait for its end: what came so far is the paste, and the rest of it is
            // dropped, never typed.
            auto cut = boundary(body, paste_limit);
            events.push_back(Paste{core::json::utf8::lossy(body.substr(0, cut)), true});
            rest.remove_prefix(paste_start.size() + cut);
            trailing = false;
            dropping_ = Dropping::Paste;
            paste_scan_ = 0;
            continue;
        }
        // Only the first scan starts where the buffer does, at the ESC bytes counted so far.
        bool at_start = rest.data() == buffer_.data();
        auto scan = rest[0] == '\033' ? escape_run(rest, at_start ? escapes_ : 0) : token(rest);
        if (auto* decoded = std::get_if<Decoded>(&scan)) {
            auto* k = std::get_if<Key>(&decoded->event);
            if (after_paste && k) {
                follow(*k);
            } else {
                events.push_back(std::move(decoded->event));
                trailing = false;
            }
            rest.remove_prefix(decoded->length);
        } else if (auto* kitty = std::get_if<KittyKeyboard>(&scan)) {
            kitty_ = true;
            rest.remove_prefix(kitty->length);
        } else if (auto* skip = std::get_if<Skip>(&scan)) {
            rest.remove_prefix(skip->length);
        } else if (auto* dropped = std::get_if<Drop>(&scan)) {
            dropping_ =
                dropped->until == Drop::Until::StringEnd ? Dropping::String : Dropping::Sequence;
            rest.remove_prefix(dropped->length);
        } else {
            break;
        }
    }
    if (rest.size() != buffer_.size()) {
        escapes_ = std::min(rest.find_first_not_of('\033'), rest.size());
        buffer_.erase(0, buffer_.size() - rest.size());
    }
}

Decoder::Continued Decoder::go_on(std::string_view bytes, std::vector<Event>& events) {
    bool quiet = std::exchange(quiet_, false);
    lone_escape_ = false;
    buffer_.append(bytes);
    // The paste's end closes it; a new paste's start means its end was lost.
    auto end = buffer_.find(paste_end);
    auto start = buffer_.find(paste_start);
    if (end != std::string::npos || start != std::string::npos) {
        bool ended = end < start;
        paste_on(std::string_view(buffer_).substr(0, ended ? end : start), events);
        buffer_.erase(0, ended ? end + paste_end.size() : start);
        continuing_ = false;
        pasted_ = 0;
        return ended ? Continued::AfterEnd : Continued::AtNewPaste;
    }
    // A read that is one key, and one without text, was typed: a paste's text comes in longer
    // reads. Enter has text; on its own after a further pause it was typed too.
    if (!bytes.empty()) {
        auto scan = token(bytes);
        auto* decoded = std::get_if<Decoded>(&scan);
        auto* k = decoded ? std::get_if<Key>(&decoded->event) : nullptr;
        if (k && decoded->length == bytes.size() &&
            (pasted_text(*k).empty() || (k->code == KeyCode::Enter && quiet))) {
            buffer_.resize(buffer_.size() - bytes.size());  // what waited before it still waits
            events.push_back(*k);
            return Continued::Open;
        }
    }
    // A lone ESC may be Esc: it waits for the escape timeout (`flush_escape`).
    if (bytes == "\033" && !kitty_) {
        paste_on(std::string_view(buffer_).substr(0, buffer_.size() - 1), events);
        buffer_ = "\033";
        lone_escape_ = true;
        return Continued::Open;
    }
    auto keep = unfinished(buffer_);
    paste_on(std::string_view(buffer_).substr(0, buffer_.size() - keep), events);
    buffer_.erase(0, buffer_.size() - keep);
    return Continued::Open;
}

void Decoder::paste_on(std::string_view text, std::vector<Event>& events) {
    if (text.empty() || pasted_ >= paste_limit) return;
    auto cut = boundary(text, paste_limit - pasted_);
    bool over = cut < text.size();
    pasted_ = over ? paste_limit : pasted_ + cut;
    if (cut > 0) events.push_back(Paste{core::json::utf8::lossy(text.substr(0, cut)), over});
}

bool Decoder::has_pending_escape() const {
    if (continuing_) return lone_escape_;
    if (kitty_ || dropping_ != Dropping::Nothing || escapes_ == 0) return false;
    if (escapes_ == buffer_.size()) return true;
    char last = buffer_.back();
    return escapes_ + 1 == buffer_.size() &&
           (last == 'O' || last == '[' || string_introducer(last));
}

bool Decoder::is_open() const {
    return dropping_ != Dropping::Nothing || buffer_.starts_with(paste_start);
}

std::vector<Event> Decoder::end_open() {
    std::vector<Event> events;
    if (continuing_) {
        quiet_ = true;
        return events;
    }
    if (!is_open()) return events;
    bool paste = dropping_ == Dropping::Paste;
    // What may be the start of the end marker (or of a character) waits for the rest of it.
    std::string held;
    if (dropping_ == Dropping::Nothing) {
        paste = true;
        std::string_view body = std::string_view(buffer_).substr(paste_start.size());
        held = body.substr(body.size() - unfinished(body));
        body.remove_suffix(held.size());
        events.push_back(Paste{core::json::utf8::lossy(body), true, true});
        pasted_ = body.size();
    } else if (paste) {
        held = buffer_.substr(buffer_.size() - unfinished(buffer_));
        pasted_ = paste_limit;
    }
    // What waits inside a string goes with it.
    buffer_ = paste ? std::move(held) : std::string();
    dropping_ = Dropping::Nothing;
    paste_scan_ = 0;
    escapes_ = 0;
    continuing_ = paste;
    quiet_ = false;
    lone_escape_ = false;
    return events;
}

std::vector<Event> Decoder::flush_escape() {
    std::vector<Event> events;
    if (!has_pending_escape()) return events;
    if (continuing_) {
        buffer_.clear();
        lone_escape_ = false;
        events.push_back(Key::of(KeyCode::Esc));
        return events;
    }
    bool introducer = buffer_.back() != '\033';
    std::size_t escapes = introducer ? buffer_.size() - 1 : buffer_.size();
    for (std::size_t i = 0; i + (introducer ? 1 : 0) < escapes; ++i)
        events.push_back(Key::of(KeyCode::Esc));
    if (introducer) events.push_back(Key::of(char32_t(buffer_.back())).with_alt());
    buffer_.clear();
    paste_scan_ = 0;
    escapes_ = 0;
    return events;
}

}  // namespace tui::event::decoder
