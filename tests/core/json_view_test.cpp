/*
 * Tests that the view parser (JsonDocumentView and JsonView) reads the same values as the DOM
 * parser parseJson through the same field helpers. They also check that malformed text, nesting
 * that is too deep and invalid UTF-8 all fail with FormatError. The last test drives the streaming
 * writer and the DOM writer with one call sequence and requires byte-identical output.
 */
#include "core/errors.h"
#include "core/json_fields.h"
#include "core/json_view.h"
#include "core/json_writer.h"

#include <gtest/gtest.h>

using namespace kelvora;

TEST(JsonView, ReadsWhatTheDomReads)
{
    const QByteArray text =
        R"( {"t":"论语\n\"x\"\\/\u00e9\ud83d\ude00","i":4282541399,"n":-12,"d":4282541399.0,"e":1e3,)"
        R"("b":true,"f":false,"z":null,"a":[1,[2,{}],"s"],"o":{"k":{"deep":[]}}} )";
    const JsonDocumentView doc = JsonDocumentView::parse(text);
    const JsonView root = doc.root();
    EXPECT_EQ(requireText(root, "t"), QStringLiteral("论语\n\"x\"\\/é😀"));
    // Comparing with the DOM reader requires both parsers to decode strings identically.
    EXPECT_EQ(requireText(root, "t"), requireText(parseJson(text), "t"));
    EXPECT_EQ(requireInteger(root, "i"), 4282541399LL);
    EXPECT_EQ(requireInteger(root, "n"), -12);
    // "d" and "e" carry a fraction or an exponent, so requireInteger rejects them even though
    // their values are whole, while numberOrNull still reads 1e3 as 1000.
    EXPECT_THROW(requireInteger(root, "d"), FormatError);
    EXPECT_THROW(requireInteger(root, "e"), FormatError);
    EXPECT_EQ(numberOrNull(root, "e"), 1000.0);
    EXPECT_TRUE(isExactlyTrue(root, "b"));
    EXPECT_FALSE(optionalBool(root, "f", true));
    EXPECT_TRUE(isMissingOrNull(root, "z"));
    EXPECT_TRUE(isMissingOrNull(root, "missing"));
    const JsonView array = requireArray(root, "a");
    ASSERT_EQ(array.size(), 3u);
    std::vector<JsonView::Type> types;
    // Iterating an array view yields one element per item in order, and a nested array counts as a
    // single element.
    for (const JsonView element : array) types.push_back(element.type());
    EXPECT_EQ(types, (std::vector{JsonView::Type::Integer, JsonView::Type::Array, JsonView::Type::String}));
    // "k" holds one key, "deep", so its size is 1 even though that key's value is an empty array.
    EXPECT_EQ(requireObjectField(requireObjectField(root, "o"), "k").size(), 1u);
}

TEST(JsonView, RejectsWhatIsNotJson)
{
    // Each text breaks one rule: empty input, an unclosed object, trailing commas, missing
    // separators, a leading zero, a bare dot or sign, a cut-off literal or string, a bad escape, a
    // raw tab in a string, a second document, or single quotes.
    for (const char* text : {"", "{", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "01", "1.", "-", "tru", "\"abc",
                             "\"bad \\x escape\"", "\"\\u12G4\"", "\"tab\there\"", "{} {}", "{'a':1}", "[1,]"}) {
        EXPECT_THROW(JsonDocumentView::parse(text), FormatError) << text;
    }
    // 300 nested arrays are well formed, so the failure comes only from the nesting depth.
    const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
    EXPECT_THROW(JsonDocumentView::parse(deep), FormatError);
}

TEST(JsonView, InvalidUtf8AnywhereRejectsTheDocument)
{
    // A valid three-byte sequence parses, so the failures below come from the bytes alone.
    EXPECT_NO_THROW(JsonDocumentView::parse("{\"a\":\"\xe8\xae\xba\"}"));
    // Invalid bytes reject the whole parse whether they sit in a value or in a key.
    for (const char* bad : {"{\"a\":\"\xff\xfe\"}", "{\"a\":\"\xed\xa0\x80\"}" /* an encoded surrogate */,
                            "{\"a\":\"\xc0\xaf\"}" /* overlong */, "{\"\xe8\xae\":1}" /* cut short */}) {
        EXPECT_THROW(JsonDocumentView::parse(bad), FormatError) << bad;
    }
}

TEST(JsonStreamWriter, WritesTheSameBytesAsTheDom)
{
    // Quote, backslash, newline, tab and the controls 0x01 and 0x1f must be escaped by both
    // writers alike; the emoji and the slash cover a non-BMP character and '/'.
    const QString tricky = QStringLiteral("引号\"反斜杠\\换行\n制表\t\x01控制\x1f 😀 /");
    // The generic lambda runs the identical call sequence on both writer types; each comma
    // expression pairs a key with its value.
    auto describe = [&](auto& w) {
        w.beginObject();
        w.key("s"), w.value(tricky);
        w.key("empty"), w.value(QString());
        w.key("n"), w.value(qint64(-4282541399LL));
        w.key("b"), w.value(false);
        w.key("list"), w.beginArray();
        w.beginObject();
        w.endObject();
        w.beginArray();
        w.endArray();
        w.value(qint64(7));
        w.endArray();
        w.key("last"), w.beginObject();
        w.key("x"), w.value(true);
        w.endObject();
        w.endObject();
    };
    QByteArray streamed;
    JsonStreamWriter stream(streamed);
    describe(stream);
    JsonDomWriter dom;
    describe(dom);
    // The DOM result goes through dumpJson, so the streaming writer must match that serializer's
    // formatting and escaping exactly.
    EXPECT_EQ(streamed, dumpJson(dom.take()));
    const JsonDocumentView back = JsonDocumentView::parse(streamed);
    EXPECT_EQ(requireText(back.root(), "s"), tricky);
}
