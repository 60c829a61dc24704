#include "extensions/termemu/sequences.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace termemu::sequences {
namespace {

constexpr unsigned char esc = 0x1b;
constexpr unsigned char c1_lead = 0xc2;  // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F
constexpr std::string_view replacement = "\xef\xbf\xbd";

// The bytes of the UTF-8 character that `lead` begins, in the forms that libvterm's decoder
// takes (the old five- and six-byte ones too); 0 for a byte that begins none.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xfe) return 0;
    if (lead >= 0xfc) return 6;
    if (lead >= 0xf8) return 5;
    if (lead >= 0xf0) return 4;
    if (lead >= 0xe0) return 3;
    if (lead >= 0xc0) return 2;
    return lead >= 0x80 ? 0 : 1;
}

}  // namespace

void Filter::feed(std::string_view bytes, Sink& sink) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (stage_ == Stage::Ground && char_.empty()) {
            // A run of ASCII text goes over as it is.
            std::size_t next = i;
            while (next < bytes.size() && bytes[next] != static_cast<char>(esc) &&
                   static_cast<unsigned char>(bytes[next]) < 0x80)
                ++next;
            emit(bytes.substr(i, next - i), sink);
            if (next == bytes.size()) break;
            i = next;
        }
        byte(static_cast<unsigned char>(bytes[i++]), sink);
    }
    flush(sink);
}

// Every piece handed over leaves libvterm's parser in its ground state, so that it never joins
// bytes of two pieces into a sequence that was not checked here.
void Filter::byte(unsigned char c, Sink& sink) {
    switch (stage_) {
        case Stage::Ground:
            text(c, sink);
            return;
        default:
            break;
    }
    // Inside a sequence, the controls act as libvterm takes them in every state.
    bool skipping = stage_ == Stage::Skip || stage_ == Stage::SkipEscape;
    if (c == 0x18 || c == 0x1a) {  // CAN, SUB: the sequence is cancelled
        stage_ = Stage::Ground;
        return;
    }
    if (c == 0x00 || c == 0x7f) return;  // NUL, DEL: ignored
    if (c == esc) {
        if (stage_ == Stage::String)
            stage_ = Stage::StringEscape;
        else if (stage_ == Stage::Skip)
            stage_ = Stage::SkipEscape;
        else
            start_escape();  // what was open is dropped
        return;
    }
    if (c == 0x07 && stage_ == Stage::String) {  // BEL ends an OSC or DCS
        sequence_ += static_cast<char>(c);
        stage_ = Stage::Ground;
        emit_sequence(sink);
        return;
    }
    if (c < 0x20) {  // other C0 controls act at once; the sequence goes on
        char one = static_cast<char>(c);
        if (!skipping) emit(std::string_view(&one, 1), sink);
        return;
    }
    switch (stage_) {
        case Stage::Escape:
            escape(c, sink);
            break;
        case Stage::Csi:
            csi(c, sink);
            break;
        case Stage::String:
            if (string_bytes_ < string_limit) {
                sequence_ += static_cast<char>(c);
                ++string_bytes_;
            }
            break;
        case Stage::StringEscape:
            if (c == '\\') {
                sequence_ += "\x1b\\";
                stage_ = Stage::Ground;
                emit_sequence(sink);
                break;
            }
            start_escape();  // the string is dropped, as libvterm drops it
            escape(c, sink);
            break;
        case Stage::Skip:
            break;
        case Stage::SkipEscape:
            if (c == '\\') {
                stage_ = Stage::Ground;
                break;
            }
            start_escape();
            escape(c, sink);
            break;
        default:
            break;
    }
}

// libvterm's decoder reads a character cut between two writes, or cut short by a control,
// otherwise than one written whole, so text reaches it in whole characters only: a character
// waits here until it is finished, one cut short becomes U+FFFD, and so does a byte that begins
// none.
void Filter::text(unsigned char c, Sink& sink) {
    if (!char_.empty()) {
        if ((c & 0xc0) == 0x80) {
            char_ += static_cast<char>(c);
            if (char_.size() < char_length_) return;
            // A C1 control draws nothing.
            bool c1 =
                char_length_ == 2 && static_cast<unsigned char>(char_[0]) == c1_lead && c <= 0x9f;
            if (!c1) emit_character(char_, sink);
            char_.clear();
            return;
        }
        emit_character(replacement, sink);
        char_.clear();
    }
    if (c == esc) {
        start_escape();
        return;
    }
    std::size_t length = utf8_length(c);
    char one = static_cast<char>(c);
    if (length == 1) {
        emit(std::string_view(&one, 1), sink);
    } else if (length == 0) {
        emit_character(replacement, sink);
    } else {
        char_.assign(1, one);
        char_length_ = length;
    }
}

void Filter::start_escape() {
    stage_ = Stage::Escape;
    sequence_ = "\x1b";
    intermediates_ = 0;
}

void Filter::escape(unsigned char c, Sink& sink) {
    // libvterm starts these whatever intermediate bytes came before.
    if (c == '[') {
        stage_ = Stage::Csi;
        sequence_ = "\x1b[";
        leading_ = true;
        leaders_ = separators_ = intermediates_ = 0;
        cut_ = digits_ = final_part_ = false;
        value_ = 0;
        return;
    }
    if (c == ']' || c == 'P') {
        stage_ = Stage::String;
        sequence_ = "\x1b";
        sequence_ += static_cast<char>(c);
        string_bytes_ = 0;
        return;
    }
    if (intermediates_ == 0 && (c == '_' || c == '^' || c == 'X')) {
        stage_ = Stage::Skip;
        return;
    }
    if (c >= 0x20 && c <= 0x2f) {
        if (intermediates_ < intermediate_limit) {
            sequence_ += static_cast<char>(c);
            ++intermediates_;
        }
        return;
    }
    if (c >= 0x30 && c <= 0x7e) {
        sequence_ += static_cast<char>(c);
        stage_ = Stage::Ground;
        if (sequence_ == alignment_test) {
            flush(sink);
            sink.write(sequence_);
            return;
        }
        emit_sequence(sink);
    }
    // any other byte is ignored inside an escape sequence, as libvterm ignores it
}

void Filter::csi(unsigned char c, Sink& sink) {
    if (leading_) {
        if (c >= 0x3c && c <= 0x3f) {
            if (leaders_ < leader_limit) {
                sequence_ += static_cast<char>(c);
                ++leaders_;
            }
            return;
        }
        leading_ = false;
    }
    if (!final_part_) {
        if (c >= '0' && c <= '9') {
            if (!cut_) {
                value_ = std::min<std::uint32_t>(value_ * 10 + (c - '0'), value_limit);
                digits_ = true;
            }
            return;
        }
        if (c == ';' || c == ':') {
            if (cut_) return;
            end_parameter();
            if (separators_ + 1 == parameter_limit) {
                cut_ = true;
                return;
            }
            sequence_ += static_cast<char>(c);
            ++separators_;
            return;
        }
        if (!cut_) end_parameter();
        final_part_ = true;
    }
    if (c >= 0x20 && c <= 0x2f) {
        if (intermediates_ < intermediate_limit) {
            sequence_ += static_cast<char>(c);
            ++intermediates_;
        }
        return;
    }
    stage_ = Stage::Ground;
    if (c < 0x40 || c > 0x7e) return;  // not a CSI: dropped, as libvterm drops it
    sequence_ += static_cast<char>(c);
    if (c == 'b' && leaders_ == 0 && intermediates_ == 0) {  // REP
        flush(sink);
        if (sink.repeats()) sink.write(sequence_);
        return;
    }
    emit_sequence(sink);
}

void Filter::end_parameter() {
    if (digits_) {
        std::array<char, 16> digits{};
        auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value_).ptr;
        sequence_.append(digits.data(), end);
    }
    digits_ = false;
    value_ = 0;
}

// libvterm decodes the ASCII that follows a character past ASCII in one write as UTF-8 too,
// past the character set that G0 holds (the DEC line-drawing set, say), so such ASCII starts
// a write of its own.
void Filter::emit(std::string_view bytes, Sink& sink) {
    if (bytes.empty()) return;
    if (past_ascii_ && static_cast<unsigned char>(bytes[0]) >= 0x20) flush(sink);
    past_ascii_ = false;
    while (!bytes.empty()) {
        if (out_.size() >= write_limit) flush(sink);
        auto room = std::min(write_limit - out_.size(), bytes.size());
        out_.append(bytes.substr(0, room));
        bytes.remove_prefix(room);
    }
}

// A character past ASCII after other text begins a write of its own: libvterm reads ASCII in
// G0's character set and the rest in UTF-8, in runs of their own once G0 holds another set
// than ASCII, and the sink is asked whether it drops such a character once what came before is
// drawn.
void Filter::emit_character(std::string_view bytes, Sink& sink) {
    if (out_.size() + bytes.size() > write_limit) flush(sink);
    if (!past_ascii_) {
        flush(sink);
        if (sink.drops(bytes)) return;
    }
    out_.append(bytes);
    past_ascii_ = true;
}

void Filter::emit_sequence(Sink& sink) {
    out_ += sequence_;
    past_ascii_ = false;
    if (out_.size() >= write_limit) flush(sink);
}

void Filter::flush(Sink& sink) {
    past_ascii_ = false;
    if (out_.empty()) return;
    sink.write(out_);
    out_.clear();
}

}  // namespace termemu::sequences
