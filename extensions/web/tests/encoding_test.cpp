/*
 * Checks the decoders against a reference: each case is a label and a byte string in hex, which
 * `compare` decodes here and also passes to text-encoding's TextDecoder in node, then compares the
 * two as lists of code points. Without node or the package `oracle` gives nothing and these
 * comparisons are skipped. What the reference cannot show, the lookup of labels and the search for
 * a meta charset are checked with fixed expectations and need no node.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "extensions/web/src/encoding/decode.hpp"
#include "extensions/web/src/encoding/encoding.hpp"
#include "extensions/web/src/encoding/prescan.hpp"
#include "extensions/web/tests/oracle.hpp"

namespace {

using web::encoding::decode;
using web::encoding::find;

// Takes two hex digits at a time, so "e282" gives the bytes 0xE2 and 0x82. The condition `i + 1 <
// size` leaves out a last digit that has no partner.
std::string bytes_of(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Expects well-formed UTF-8, since the first byte alone decides how many bytes are read. For E2 82
// AC, n is 3 and the mask 0xFF >> 4 keeps 2 of the first byte; the next two bytes make it 0x82 and
// then 0x20AC, the euro sign.
std::vector<std::uint32_t> code_points(const std::string& utf8) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k)
            c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// What text-encoding's TextDecoder makes of each (label, bytes) case, in node.
std::optional<nlohmann::json> oracle(const nlohmann::json& cases) {
    auto package = web_test::text_encoding();
    if (!package) return std::nullopt;
    auto input = web_test::scratch("cases.json");
    web_test::write_file(input, cases.dump());
    // With `node -e` there is no script path in `process.argv`, so the package is argv[1] and the
    // file of cases argv[2]. `Array.from` walks a string by code points, so a surrogate pair gives
    // one number, as it does in `code_points`.
    auto script = R"(
        const te = require(process.argv[1]);
        const cases = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
        const out = cases.map(([label, hex]) => {
            const text = new te.TextDecoder(label).decode(Buffer.from(hex, 'hex'));
            return Array.from(text).map((c) => c.codePointAt(0));
        });
        process.stdout.write(JSON.stringify(out));
    )";
    auto output = web_test::run("node", {"-e", script, package->string(), input.string()});
    if (!output) return std::nullopt;
    return nlohmann::json::parse(*output);
}

void compare(const nlohmann::json& cases) {
    auto expected = oracle(cases);
    // The skip returns from `compare` alone, not from the test that called it, so a test should
    // have nothing after the call that relies on the comparison.
    if (!expected)
        GTEST_SKIP() << "node with text-encoding@0.7.0 is missing; run scripts/install-deps";
    // Results are matched to cases by index, so the sizes must agree before the loop reads
    // `(*expected)[i]`.
    ASSERT_EQ(expected->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string label = cases[i][0];
        std::string hex = cases[i][1];
        const auto* encoding = find(label);
        ASSERT_NE(encoding, nullptr) << label;
        auto decoded = decode(*encoding, bytes_of(hex));
        EXPECT_EQ(code_points(decoded.text), (*expected)[i].get<std::vector<std::uint32_t>>())
            << label << " " << hex;
    }
}

TEST(Decoders, EveryByteOfEverySingleByteEncodingAsTheStandardSays) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        static const char* digits = "0123456789abcdef";
        // The high half of the byte comes first: 0xA7 adds "a" and then "7".
        all += digits[b >> 4];
        all += digits[b & 15];
    }
    nlohmann::json cases = nlohmann::json::array();
    for (const char* label :
         {"ibm866",       "iso-8859-2",     "iso-8859-3",    "iso-8859-4",   "iso-8859-5",
          "iso-8859-6",   "iso-8859-7",     "iso-8859-8",    "iso-8859-10",  "iso-8859-13",
          "iso-8859-14",  "iso-8859-15",    "iso-8859-16",   "koi8-r",       "koi8-u",
          "macintosh",    "windows-874",    "windows-1250",  "windows-1251", "windows-1252",
          "windows-1253", "windows-1254",   "windows-1255",  "windows-1256", "windows-1257",
          "windows-1258", "x-mac-cyrillic", "x-user-defined"})
        cases.push_back({label, all});
    compare(cases);
}

TEST(Decoders, MultiByteSequencesAsTheStandardSays) {
    // The explicit `array` matters: a braced list of pairs that each start with a string would
    // otherwise become a JSON object, with the labels as keys.
    compare(nlohmann::json::array({
        // UTF-8: maximal subparts, surrogates, overlong forms, a cut end
        {"utf-8", "e282ac41"},
        {"utf-8", "f09f9880"},
        {"utf-8", "eda080"},
        {"utf-8", "c0af"},
        {"utf-8", "e282"},
        {"utf-8", "f4908080"},
        {"utf-8", "80bf41"},
        // UTF-16 with lone and paired surrogates and an odd byte
        {"utf-16le", "3dd800de4100"},
        {"utf-16le", "00de41"},
        {"utf-16be", "d83dde00"},
        {"utf-16be", "d83d0041"},
        // the CJK encodings through ICU
        {"shift_jis", "82a082a282a4"},
        {"shift_jis", "88ea93f1"},
        {"shift_jis", "5c7e"},
        {"shift_jis", "b1"},
        {"euc-jp", "a4a2a4a4"},
        {"euc-jp", "c6fccbdc"},
        {"euc-jp", "8eb1"},
        {"iso-2022-jp", "1b2442242224241b2842"},
        {"iso-2022-jp", "41421b284a5c"},
        {"gbk", "c4e3bac3"},
        {"gb18030", "8139ef30"},
        {"gb18030", "d2bb"},
        {"big5", "a440a4a4"},
        {"big5", "a2cc"},
        {"euc-kr", "b0a1b3aa"},
        {"euc-kr", "8141"},
    }));
}

// Cases that TextDecoder cannot show: it refuses the replacement encoding, and text-encoding
// 0.7.0 looks for an index of ISO-8859-8-I that is the one of ISO-8859-8.
TEST(Decoders, ReplacementAndVisualHebrew) {
    // The replacement encoding gives a single U+FFFD (EF BF BD) for the whole of a non-empty
    // input, however long, and nothing for an empty one.
    auto replaced = decode(*find("iso-2022-kr"), "abc");
    EXPECT_EQ(replaced.text, "\xEF\xBF\xBD");
    EXPECT_TRUE(replaced.malformed);
    EXPECT_EQ(decode(*find("iso-2022-kr"), "").text, "");
    std::string high;
    for (int b = 0x80; b < 0x100; ++b)
        high.push_back(static_cast<char>(b));
    EXPECT_EQ(decode(*find("iso-8859-8-i"), high).text, decode(*find("iso-8859-8"), high).text);
    // ISO-8859-8 has no character for 0xFF, which makes it an error. The standard maps 0x81 of
    // windows-1252 to the control character U+0081, so that byte is no error.
    EXPECT_TRUE(decode(*find("iso-8859-8"), "\xFF").malformed);
    EXPECT_FALSE(decode(*find("windows-1252"), "\x81").malformed);
}

TEST(Labels, AreFoundInAnyCaseAroundWhiteSpace) {
    // Asserted first because the next line dereferences the result, which is null for an unknown
    // label.
    ASSERT_NE(find(" Latin1\t"), nullptr);
    EXPECT_EQ(find(" Latin1\t")->name, "windows-1252");
    EXPECT_EQ(find("utf8")->name, "UTF-8");
    EXPECT_EQ(find("x-sjis")->name, "Shift_JIS");
    EXPECT_EQ(find("no-such-label"), nullptr);
}

TEST(Prescan, FindsTheMetaCharsetInTheFirstKilobyteOnly) {
    using web::encoding::prescan;
    std::string early = "<html><head><META CHARSET=\"Shift_JIS\">";
    ASSERT_NE(prescan(early), nullptr);
    EXPECT_EQ(prescan(early)->name, "Shift_JIS");
    // The 1,024 spaces put the `<` of the tag at offset 1024, the first byte past the part that is
    // searched.
    std::string late = std::string(1024, ' ') + "<meta charset=shift_jis>";
    EXPECT_EQ(prescan(late), nullptr);
    EXPECT_EQ(
        prescan("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">")->name,
        "KOI8-R");
    // A tag that could be read byte by byte as ASCII cannot be in UTF-16, so the standard has such
    // a label taken as UTF-8.
    EXPECT_EQ(prescan("<meta charset=utf-16>")->name, "UTF-8");
    // A label that names nothing passes over the tag to the next one.
    EXPECT_EQ(prescan("<meta charset=bogus><meta charset=latin2>")->name, "ISO-8859-2");
    EXPECT_EQ(prescan("<meta><meta name=x>"), nullptr);
}

}  // namespace
