/*
 * Builds PDFs object by object and checks what `Document` reads from their structure: outline,
 * named destinations, metadata, form fields and attachments. A test collects objects in a
 * `Builder`, hangs them on the catalog or trailer, opens the file through `open` and compares
 * whole lists of results. Objects refer to each other by number, often before the target is added,
 * so the order of `add` calls is part of each test. Many trees contain loops, repeats or entries
 * of the wrong type, to pin down that walks end and what they leave out. The capped lists return a
 * flag that tells whether something was cut.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/tests/fixtures.hpp"

namespace pdf::document {

// GoogleTest finds this function through the namespace of `Heading`, so it has to stay outside the
// unnamed namespace below; otherwise failures would not print headings this way. A heading without
// a page shows a dash.
void PrintTo(const Heading& heading, std::ostream* out) {
    *out << "{" << heading.level << ", \"" << heading.title << "\", "
         << (heading.page ? std::to_string(*heading.page) : "-") << "}";
}

namespace {

using pdf::testing::Builder;
using pdf::testing::quoted;
using pdf::testing::run;
using pdf::testing::Workspace;

// A failed open is recorded with `EXPECT_TRUE`, since `ASSERT_TRUE` can't be used in a function
// that returns a value, and the caller gets an empty optional.
std::optional<Document> open(const Workspace& workspace, const Builder& builder) {
    workspace.write("doc.pdf", builder.build());
    auto document = Document::open(workspace.context(), "doc.pdf", std::nullopt);
    EXPECT_TRUE(document) << document.error();
    if (!document) return std::nullopt;
    return std::move(*document);
}

// Outline items as numbered objects: each body gets /Parent and, unless it names its own,
// /Next of the following item.
std::string outline_of(Builder& builder, const std::vector<std::string>& items) {
    // `next()` is the number that the coming `add` will use. The root takes it and the items
    // follow, so item i is object `first + i`. Adding anything between them would shift every
    // /Next and /Parent.
    int first = builder.next() + 1;
    int root = builder.add(fmt::format("<< /Type /Outlines /First {} 0 R >>", first));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An item that contains its own /Next keeps it, which lets a test build a loop; the last
        // item gets none. With `first` at 10, item 0 points to object 11.
        std::string next = i + 1 < items.size() && items[i].find("/Next") == std::string::npos
                               ? fmt::format("/Next {} 0 R", first + int(i) + 1)
                               : "";
        builder.add(fmt::format("<< /Parent {} 0 R {} {} >>", root, next, items[i]));
    }
    return fmt::format("/Outlines {} 0 R", root);
}

TEST(OutlineTest, TitlesLevelsAndDestinations) {
    Workspace workspace;
    Builder builder(5);
    // This is computed before `outline_of` adds its objects: if `next()` is N, the root is N, the
    // items are N+1 to N+8, and the chapter destination will be N+9.
    int chapter = builder.next() + 1 + 8;  // after the root and the eight items below
    builder.catalog = outline_of(
        builder,
        {
            fmt::format("/Title (One\\n  two) /Dest [{} 0 R /XYZ 0 792 0]", builder.page(1)),
            "/Dest [1 /Fit]",
            "/Title (far) /Dest [7 /Fit]",
            "/Title (chap) /A << /S /GoTo /D (chap1) >>",
            "/Title (web) /A << /S /URI /URI (http://x) >>",
            "/Title (dests) /Dest /both",
            "/Title (dead) /Dest 999 0 R /A << /S /GoTo /D [2 /Fit] >>",
            "/Title (nowhere) /Dest (none) /A << /S /GoTo /D [2 /Fit] >>",
        });
    // This must be the first object added after the outline, because it has to receive the number
    // stored in `chapter`.
    builder.add(fmt::format("<< /D [{} 0 R /Fit] >>", builder.page(2)));
    // The name `both` exists twice, with page index 4 in the /Dests dictionary and index 0 in the
    // name tree. `/Dest /both` is a name object, so it has to use the dictionary.
    builder.catalog += fmt::format(
        " /Dests << /both [{} 0 R /Fit] >> /Names << /Dests << /Names [(both) [0 /Fit] (chap1) "
        "{} 0 R] >> >>",
        builder.page(4), chapter);
    auto document = open(workspace, builder);
    ASSERT_TRUE(document);
    auto [headings, truncated] = document->outline(200);
    EXPECT_FALSE(truncated);
    // Pages in headings count from 1 while the destinations count from 0, so `[1 /Fit]` gives 2,
    // and index 7 of five pages gives none. A /Dest that refers to a nonexistent object falls back
    // to the action, hence 3 for `dead`, but a named /Dest that isn't found does not, hence no
    // page for `nowhere`.
    std::vector<Heading> expected = {
        {1, "One two", 2},        {1, "", 2},
        {1, "far", std::nullopt}, {1, "chap", 3},
        {1, "web", std::nullopt}, {1, "dests", 5},
        {1, "dead", 3},           {1, "nowhere", std::nullopt},
    };
    EXPECT_EQ(headings, expected);
}

TEST(OutlineTest, LimitLoopsAndDepth) {
    // 200 items fill the limit exactly and must not count as truncated; the 201st sets the flag
    // and is left out.
    auto flat = [](int count) {
        Builder builder(1);
        std::vector<std::string> items;
        for (int i = 0; i < count; ++i)
            items.push_back(fmt::format("/Title (item {})", i));
        builder.catalog = outline_of(builder, items);
        return builder;
    };
    {
        Workspace workspace;
        auto document = open(workspace, flat(200));
        auto [headings, truncated] = document->outline(200);
        EXPECT_EQ(headings.size(), 200u);
        EXPECT_FALSE(truncated);
    }
    {
        Workspace workspace;
        auto document = open(workspace, flat(201));
        auto [headings, truncated] = document->outline(200);
        EXPECT_EQ(headings.size(), 200u);
        EXPECT_TRUE(truncated);
    }
    {
        // The third item's /Next leads back to the first; its /First to the outline root,
        // which is walked as an item once.
        Workspace workspace;
        Builder builder(1);
        int first = builder.next() + 1;
        builder.catalog = outline_of(
            builder, {"/Title (a)", "/Title (b)",
                      fmt::format("/Title (c) /Next {} 0 R /First {} 0 R", first, first - 1)});
        auto document = open(workspace, builder);
        auto [headings, truncated] = document->outline(200);
        // The outline root has no title, so it appears as an empty heading one level below `c`.
        // Its own /First is `a`, which was already visited, so the walk ends there, and ending at
        // a loop does not count as truncation.
        EXPECT_EQ(headings,
                  (std::vector<Heading>{{1, "a", {}}, {1, "b", {}}, {1, "c", {}}, {2, "", {}}}));
        EXPECT_FALSE(truncated);
    }
    {
        // A chain of items, each the only child of the one before, 33 deep.
        Workspace workspace;
        Builder builder(1);
        // Level k is object `root + k`, so each item names its child as `root + level + 1`, and
        // level 33 has no child.
        int root = builder.next();
        builder.add(fmt::format("<< /First {} 0 R >>", root + 1));
        for (int level = 1; level <= 33; ++level) {
            builder.add(
                fmt::format("<< /Title (level {}) {} >>", level,
                            level < 33 ? fmt::format("/First {} 0 R", root + level + 1) : ""));
        }
        builder.catalog = fmt::format("/Outlines {} 0 R", root);
        auto document = open(workspace, builder);
        auto [headings, truncated] = document->outline(200);
        // The walk stops at a depth of 32 and drops level 33. The flag stays false, since it
        // reports the limit on the number of headings, not the one on depth.
        ASSERT_EQ(headings.size(), 32u);
        EXPECT_EQ(headings.back(), (Heading{32, "level 32", {}}));
        EXPECT_FALSE(truncated);
    }
    {
        Workspace workspace;
        auto document = open(workspace, Builder(1));
        EXPECT_EQ(document->outline(200), (std::pair<std::vector<Heading>, bool>{{}, false}));
    }
}

TEST(NamesTest, LookupHonoursLimitsAndLoops) {
    Workspace workspace;
    Builder builder(3);
    int root = builder.next();
    // Kid 1 claims b..d but holds e; kid 2 has no limits and holds e; kid 3 loops to the root.
    builder.add(fmt::format("<< /Kids [{} 0 R {} 0 R {} 0 R] >>", root + 1, root + 2, root));
    builder.add("<< /Limits [(b) (d)] /Names [(c) [0 /Fit] (e) [1 /Fit]] >>");
    builder.add("<< /Names [(e) [2 /Fit] (odd)] >>");
    builder.catalog = fmt::format("/Names << /Dests {} 0 R >>", root);
    auto document = open(workspace, builder);
    ASSERT_TRUE(document);
    auto pages = document->page_map();
    // An empty result stands for both a name that isn't found and a destination that leads to no
    // page. Pages count from 0 here, unlike those in headings.
    auto page = [&](std::string_view name) -> std::optional<std::size_t> {
        auto found = document->named(name);
        if (!found) return std::nullopt;
        return document->page_of(*found, pages, 0);
    };
    // `c` lies within the limits of kid 1. `e` does not, so the copy there with page 1 is passed
    // over and kid 2 answers with page 2. `odd` has no value after its key, and `zz` makes the
    // search pass the loop to the root and still end.
    EXPECT_EQ(page("c"), 0u);
    EXPECT_EQ(page("e"), 2u);
    EXPECT_EQ(page("odd"), std::nullopt);
    EXPECT_EQ(page("zz"), std::nullopt);
}

TEST(NamesTest, CollectionWalksEachNodeOnce) {
    Workspace workspace;
    Builder builder(1);
    int root = builder.next();
    // The root lists itself as a kid and its other kid points back to it, so a walk that forgot
    // its visited nodes would not end or would repeat names.
    builder.add(fmt::format("<< /Kids [{} 0 R {} 0 R] >>", root + 1, root));
    builder.add(fmt::format("<< /Names [(a) 1 (b) 2] /Kids [{} 0 R] >>", root));
    builder.catalog = fmt::format("/Names << /EmbeddedFiles {} 0 R >>", root);
    auto document = open(workspace, builder);
    ASSERT_TRUE(document);
    // The values 1 and 2 are no file specifications, so the keys serve as names, without size or
    // description.
    EXPECT_EQ(document->attachments(50).first,
              (std::vector<Attachment>{{"a", {}, {}}, {"b", {}, {}}}));
}

TEST(MetadataTest, InformationAndDates) {
    Workspace workspace;
    Builder builder(1);
    // The title is only white space and /Keywords is a number, so both are left unset in the
    // expected value. The author is UTF-16 with a byte order mark, and the line break and spaces
    // in the subject shrink to one space.
    int info = builder.add(
        "<< /Title ( \\n ) /Author <FEFF004100EF> /Subject (a\\r\\n  b) /Creator (TeX) "
        "/Producer (pdfTeX) /CreationDate (D:20240102030405-05'30') /ModDate (D:2024) "
        "/Keywords 12 >>");
    builder.trailer = fmt::format("/Info {} 0 R", info);
    auto document = open(workspace, builder);
    ASSERT_TRUE(document);
    Metadata expected;
    expected.author = "A\u00EF";
    expected.subject = "a b";
    expected.creator = "TeX";
    expected.producer = "pdfTeX";
    expected.created = "2024-01-02T03:04:05-05:30";
    expected.modified = "2024-01-01T00:00:00Z";
    EXPECT_EQ(document->metadata(), expected);

    // Parts left out of a date default to the first month or day and to zero time, and a missing
    // zone reads as UTC. The `D:` prefix and the apostrophes may be absent and a zero offset
    // becomes `Z`, but month 13 or a letter among the digits rejects the whole text.
    const std::pair<std::string, std::optional<std::string>> dates[] = {
        {"D:20240102030405Z", "2024-01-02T03:04:05Z"},
        {"D:20240102030405+01'00'", "2024-01-02T03:04:05+01:00"},
        {"D:20240102030405+00'00'", "2024-01-02T03:04:05Z"},
        {"20240102030405-0530", "2024-01-02T03:04:05-05:30"},
        {"D:202401", "2024-01-01T00:00:00Z"},
        {"D:2024130203", std::nullopt},
        {"D:20x4", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected_date] : dates) {
        auto parsed = parse_date(text);
        EXPECT_EQ(parsed ? std::optional(date(*parsed)) : std::nullopt, expected_date) << text;
    }
}

TEST(FieldsTest, FieldTreeToFields) {
    Workspace workspace;
    Builder builder(1);
    int person = builder.next();
    builder.add(fmt::format("<< /T (person) /Kids [{} 0 R {} 0 R] >>", person + 1, person + 2));
    builder.add("<< /T (name) /FT /Tx /V (Ann) >>");
    builder.add("<< /T (age) /FT /Tx /V 42 >>");
    // The group is object `person + 3` and refers ahead to its two widgets, `person + 4` and
    // `person + 5`, which must be added right after it. The number, the string and the repeated
    // reference among its kids yield no entries.
    int radio = builder.add(
        fmt::format("<< /T (choice) /FT /Btn /V /B /Kids [{0} 0 R {1} 0 R 5 (stop) {0} 0 R] >>",
                    person + 4, person + 5));
    builder.add("<< /Subtype /Widget >>");
    builder.add("<< /Subtype /Widget >>");
    // The last kid refers back to its own parent.
    int values = builder.next();
    builder.add(fmt::format(
        "<< /T (v) /FT /Btn /Kids [<< /T (box) /V /Off >> << /T (list) /FT /Ch /V [(a) 1 /b] >> "
        "<< /T (flag) /V true >> << /T (real) /V 2.5 >> << /T (tiny) /V 0.0000001 >> "
        "<< /T (none) /V [] >> << /T (foo) /FT /Foo >> << /T (loop) /Kids [{} 0 R] >>] >>",
        values));
    int anonymous = builder.add("<< /FT /Tx /V (lost) >>");
    // The first field is listed again at the end, and the nameless one is listed too; neither adds
    // an entry.
    builder.catalog =
        fmt::format("/AcroForm << /Fields [{0} 0 R {1} 0 R {2} 0 R {3} 0 R {0} 0 R] >>", person,
                    radio, values, anonymous);
    auto document = open(workspace, builder);
    ASSERT_TRUE(document);
    auto [fields, truncated] = document->fields(100);
    EXPECT_FALSE(truncated);
    // Names join with dots along the path. The widgets have no name, so they appear under the
    // group's name; they take its type but not its value /B. Kids of `v` are buttons unless they
    // set /FT themselves, and an unknown type such as /Foo is passed through. The number in the
    // list value is skipped, and the tiny real is written without an exponent.
    std::vector<Field> expected = {
        {"person.name", "text", "Ann"},
        {"person.age", "text", "42"},
        {"choice", "button", {}},
        {"choice", "button", {}},
        {"v.box", "button", "Off"},
        {"v.list", "choice", "a, b"},
        {"v.flag", "button", "true"},
        {"v.real", "button", "2.5"},
        {"v.tiny", "button", "0.0000001"},
        {"v.none", "button", {}},
        {"v.foo", "Foo", {}},
    };
    EXPECT_EQ(fields, expected);
}

TEST(FieldsTest, LimitAndMissingForm) {
    // The 101st field sets the flag, while exactly 100 do not. A field needs no more than a name
    // to be counted.
    for (int count : {100, 101}) {
        Workspace workspace;
        Builder builder(1);
        std::string list;
        for (int i = 0; i < count; ++i)
            list += fmt::format("<< /T (f{}) >> ", i);
        builder.catalog = "/AcroForm << /Fields [" + list + "] >>";
        auto document = open(workspace, builder);
        auto [fields, truncated] = document->fields(100);
        EXPECT_EQ(fields.size(), 100u);
        EXPECT_EQ(truncated, count == 101);
    }
    Workspace workspace;
    auto document = open(workspace, Builder(1));
    EXPECT_EQ(document->fields(100), (std::pair<std::vector<Field>, bool>{{}, false}));
    EXPECT_EQ(document->attachments(50), (std::pair<std::vector<Attachment>, bool>{{}, false}));
}

TEST(AttachmentsTest, FileSpecifications) {
    Workspace workspace;
    Builder builder(1);
    int stream = builder.next();
    builder.add(
        "<< /Type /EmbeddedFile /Params << /Size 1234 >> /Length 0 >>\nstream\n\nendstream");
    // `k1` has both file names and the Unicode one wins. The value of `k2` is no dictionary, so
    // its key becomes the name. The pair that starts with 9 has no string as key and is skipped.
    int root = builder.add(fmt::format(
        "<< /Names [(k1) << /F (a.txt) /UF <FEFF007200E90073> /EF << /F {} 0 R >> "
        "/Desc (Quarterly\\n report) >> (k2) 7 (k3) << /F (b.txt) /Desc ( ) >> 9 (x)] >>",
        stream));
    builder.catalog = fmt::format("/Names << /EmbeddedFiles {} 0 R >>", root);
    auto document = open(workspace, builder);
    ASSERT_TRUE(document);
    auto [attachments, truncated] = document->attachments(50);
    EXPECT_FALSE(truncated);
    // The size 1234 comes from /Params, not from the stream, which is empty. A blank description
    // is kept as an empty string, unlike the blank title in the metadata test, which is unset.
    std::vector<Attachment> expected = {
        {"r\u00E9s", 1234, "Quarterly report"}, {"k2", {}, {}}, {"b.txt", {}, ""}};
    EXPECT_EQ(attachments, expected);
}

TEST(AttachmentsTest, AddedByQpdfAndCapped) {
    if (!pdf::testing::available("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    Workspace workspace;
    auto plain = workspace.write("plain.pdf", Builder(1).build());
    std::string command = "qpdf " + quoted(plain) + " " + quoted(workspace.root() / "many.pdf");
    // File i holds i bytes, so sizes can be checked against names, and the two-digit numbers make
    // the order by name the order by number. Of f00 to f50, the cap of 50 drops the last.
    for (int i = 0; i < 51; ++i) {
        auto file = workspace.write(fmt::format("f{:02}.txt", i), std::string(i, 'x'));
        command += " --add-attachment " + quoted(file) + " --";
    }
    auto note = workspace.write("note.txt", "hello");
    run(command);
    // The single quotes carry a real line break into the description, which must be read back as a
    // space.
    run("qpdf " + quoted(plain) + " " + quoted(workspace.root() / "one.pdf") +
        " --add-attachment " + quoted(note) + " --description='A short\nnote' --");

    auto many = Document::open(workspace.context(), "many.pdf", std::nullopt);
    ASSERT_TRUE(many) << many.error();
    auto [listed, truncated] = many->attachments(50);
    ASSERT_EQ(listed.size(), 50u);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(listed.front(), (Attachment{"f00.txt", 0, {}}));
    EXPECT_EQ(listed.back(), (Attachment{"f49.txt", 49, {}}));

    auto one = Document::open(workspace.context(), "one.pdf", std::nullopt);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->attachments(50).first,
              (std::vector<Attachment>{{"note.txt", 5, "A short note"}}));
}

}  // namespace
}  // namespace pdf::document
