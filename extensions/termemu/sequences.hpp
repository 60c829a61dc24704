#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What reaches libvterm's parser of a program's output. libvterm 0.1.4 writes the 17th CSI
// parameter past its array, keeps a parameter in a `long` that its state layer adds to the cursor
// in `int`s, copies a string and every text run into arrays on the stack as long as the bytes
// handed to it in one call, loses a string split over two calls, loops for ever on a repeat
// (CSI b) of a character that takes no cell, moves the cursor left of the screen for a C1 control
// written in UTF-8, and prints the body of the strings it does not know (APC, PM, SOS). The
// filter here hands it only what it holds: sequences are read whole, cut to the limits below and
// handed over in one piece each, and no piece is longer than `write_limit` plus one sequence.
// Text goes over in whole UTF-8 characters, so that where the output was cut into reads makes
// no difference to the screen; C1 controls in UTF-8 are dropped.
namespace termemu::sequences {

// libvterm's own bounds (CSI_ARGS_MAX, CSI_LEADER_MAX - 1, INTERMED_MAX - 1): parameters past
// the 16th are dropped, as are leader and intermediate bytes past the 15th.
inline constexpr std::size_t parameter_limit = 16;
inline constexpr std::size_t leader_limit = 15;
inline constexpr std::size_t intermediate_limit = 15;
// A larger parameter value counts as this one: no count or position on a screen of at most
// 65535 rows and columns needs more.
inline constexpr std::uint32_t value_limit = 65535;
// The bytes kept of an OSC or DCS string; the rest are dropped up to its terminator.
inline constexpr std::size_t string_limit = 4096;
// Text is handed over in runs of at most this many bytes.
inline constexpr std::size_t write_limit = 4096;

// DECALN, which fills the screen with "E", goes over alone: libvterm draws it as it draws
// text, but REP still repeats the character drawn before it.
inline constexpr std::string_view alignment_test = "\x1b#8";

// Where the filtered bytes go.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(std::string_view bytes) = 0;
    // Whether a repeat of the last character drawn may pass: the character takes a cell (a
    // character of `alignment_test` is not drawn).
    virtual bool repeats() = 0;
    // Whether a character past ASCII that begins a write, or follows a sequence, a control or
    // ASCII, is dropped: libvterm joins a combining character to the one before it across
    // runs only while the cursor is right of that one, which it is not once that one has
    // filled the last column; there it wraps the line early instead.
    virtual bool drops(std::string_view character) {
        (void)character;
        return false;
    }
};

class Filter {
  public:
    // Complete sequences reach the sink before `feed` returns; a sequence that is still open,
    // and a UTF-8 character that is not yet finished, wait for the next call.
    void feed(std::string_view bytes, Sink& sink);

  private:
    enum class Stage {
        Ground,
        Escape,
        Csi,
        String,        // OSC or DCS
        StringEscape,  // an ESC inside one: ST when "\" follows
        Skip,          // APC, PM or SOS: dropped whole
        SkipEscape,
    };

    void byte(unsigned char c, Sink& sink);
    void text(unsigned char c, Sink& sink);
    void escape(unsigned char c, Sink& sink);
    void csi(unsigned char c, Sink& sink);
    void start_escape();
    void end_parameter();
    void emit(std::string_view bytes, Sink& sink);
    void emit_character(std::string_view bytes, Sink& sink);
    void emit_sequence(Sink& sink);
    void flush(Sink& sink);

    Stage stage_ = Stage::Ground;
    std::string char_;  // an unfinished UTF-8 character of the text
    std::size_t char_length_ = 0;
    bool past_ascii_ = false;  // the text of this write ends in a character past ASCII
    std::string out_;          // filtered bytes not yet handed over
    std::string sequence_;     // the sequence being read, as it will be handed over
    std::size_t intermediates_ = 0;
    // CSI
    bool leading_ = false;  // still at the leader bytes
    std::size_t leaders_ = 0;
    std::size_t separators_ = 0;
    bool cut_ = false;  // parameters past the limit are being dropped
    bool digits_ = false;
    std::uint32_t value_ = 0;
    bool final_part_ = false;  // at the intermediate bytes
    // OSC and DCS
    std::size_t string_bytes_ = 0;
};

}  // namespace termemu::sequences
