/*
 * Tests parseEnv and ConnectionSettings. parseEnv reads KEY=VALUE lines into settings.
 * ConnectionSettings keeps keys in insertion order and replaces a value in place on set.
 * persisted() drops the service keys, and managed() follows SERVICE_MODE. The stored form is a
 * JSON object of texts; anything else fails with FormatError.
 */
#include "core/errors.h"
#include "storage/connection_settings.h"

#include <gtest/gtest.h>

using namespace kelvora;

TEST(ParseEnv, ReadsKeyValueLines)
{
    const QString text = QStringLiteral("\uFEFFKEY = value\r\n#COMMENT=1\n\nNOEQUALS\rA=b=c\n  QUOTED=\"x\"  \n=empty key\nEMPTY=\nKEY=again");
    const ConnectionSettings parsed = parseEnv(text);
    // A repeated KEY takes the last value but keeps its first place. Keys and values are trimmed,
    // and "#" lines, blank lines and lines without "=" are skipped. A line splits at its first
    // "=", quotes stay, and an empty key is kept. A bare "\r" ends a line, so "A=b=c" is read on
    // its own.
    const QList<ConnectionSettings::Entry> expected = {
        {"KEY", "again"}, {"A", "b=c"}, {"QUOTED", "\"x\""}, {"", "empty key"}, {"EMPTY", ""}};
    EXPECT_EQ(parsed.entries(), expected);
}

TEST(ParseEnv, OnlyALeadingByteOrderMarkIsDropped)
{
    struct Case {
        QString text;
        QString value;
    };
    // Only a byte order mark at the very start of the text is dropped; one right after "=" is kept
    // in the value.
    const Case cases[] = {
        {QStringLiteral("KEY=\uFEFFvalue"), QStringLiteral("\uFEFFvalue")},
        {QStringLiteral("\uFEFFKEY=\uFEFFvalue"), QStringLiteral("\uFEFFvalue")},
        {QStringLiteral("\uFEFFKEY=value"), QStringLiteral("value")},
        {QStringLiteral("A=1\nKEY=\uFEFF"), QStringLiteral("\uFEFF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseEnv(c.text).value(QStringLiteral("KEY")), c.value);
    }
}

TEST(ConnectionSettings, SetKeepsPlacesAndPersistedDropsServiceKeys)
{
    ConnectionSettings settings{{"B", "1"}, {"SERVICE_TOKEN", "t"}, {"A", "2"}};
    // Setting an existing key keeps its place, and a new key goes at the end.
    settings.set("B", "3");
    settings.set("C", "4");
    EXPECT_EQ(settings.toJsonText(), R"({"B":"3","SERVICE_TOKEN":"t","A":"2","C":"4"})");
    EXPECT_EQ(settings.persisted().toJsonText(), R"({"B":"3","A":"2","C":"4"})");
    EXPECT_FALSE(settings.managed());
    settings.set(ConnectionSettings::serviceMode, "managed");
    // Only SERVICE_MODE set to "managed" makes the settings managed.
    EXPECT_TRUE(settings.managed());
}

TEST(ConnectionSettings, ReadsOnlyObjectsOfTexts)
{
    const ConnectionSettings read = ConnectionSettings::fromJsonText(R"({"z":"1","a":"密钥"})");
    EXPECT_EQ(read.toJsonText(), R"({"z":"1","a":"密钥"})");
    for (const char* bad : {R"(["a"])", R"({"a":1})", R"({"a":null})", "not json"}) {
        EXPECT_THROW(ConnectionSettings::fromJsonText(QString::fromUtf8(bad)), FormatError) << bad;
    }
}

TEST(ConnectionSettings, KeysAndValuesBeginningWithAByteOrderMarkSurviveTheStoredForm)
{
    const ConnectionSettings settings{{QStringLiteral("\uFEFF/A"), QStringLiteral("\uFEFFvalue")},
                                      {QStringLiteral("B"), QStringLiteral("\uFEFF")},
                                      {QStringLiteral("C"), QStringLiteral("\uFEFF\uFEFF\uFEFFv")}};
    // The round trip keeps byte order marks at the start of keys and values, even repeated ones.
    const ConnectionSettings back = ConnectionSettings::fromJsonText(settings.toJsonText());
    EXPECT_EQ(back.toJsonText(), settings.toJsonText());
    EXPECT_EQ(back.value(QStringLiteral("\uFEFF/A")), QStringLiteral("\uFEFFvalue"));
}
